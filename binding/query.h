// The Query class's payload: one immutable engine query tree. Combining
// constructors clone the trees they are given, so argument queries stay
// usable; the writer's delete-by-query clones it too.
#pragma once

#include <memory>

#include "lib.h"
#include "query/query.h"

namespace quarnel::js {

extern const ClassInfo kQueryClass;

struct QueryPayload {
  std::shared_ptr<const Query> query;
};
QUARNEL_PAYLOAD(QueryPayload, kQueryClass);

JsResult<napi_value> NewQuery(napi_env env, std::unique_ptr<Query> query);

}  // namespace quarnel::js
