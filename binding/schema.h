// The Schema class's payload, shared with the classes that take a schema
// (Index, Document conversions, Query constructors).
#pragma once

#include <memory>

#include "lib.h"
#include "schema/schema.h"

namespace quarnel::js {

extern const ClassInfo kSchemaClass;

struct SchemaPayload {
  std::shared_ptr<const Schema> schema;
};
QUARNEL_PAYLOAD(SchemaPayload, kSchemaClass);

// A new JavaScript Schema sharing `schema`.
JsResult<napi_value> NewSchema(napi_env env, std::shared_ptr<const Schema> schema);

}  // namespace quarnel::js
