// The Facet class's payload, shared with the classes that take or return a
// facet (Document.addFacet, stored documents).
#pragma once

#include <memory>

#include "lib.h"
#include "schema/facet.h"

namespace quarnel::js {

extern const ClassInfo kFacetClass;

struct FacetPayload {
  Facet facet;
};
QUARNEL_PAYLOAD(FacetPayload, kFacetClass);

// A new JavaScript Facet holding `facet`.
JsResult<napi_value> NewFacet(napi_env env, Facet facet);

}  // namespace quarnel::js
