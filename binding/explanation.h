// The Explanation class's payload: one engine explanation tree, returned by
// Query.explain.
#pragma once

#include "lib.h"
#include "query/explanation.h"

namespace quarnel::js {

extern const ClassInfo kExplanationClass;

struct ExplanationPayload {
  Explanation explanation;
};
QUARNEL_PAYLOAD(ExplanationPayload, kExplanationClass);

JsResult<napi_value> NewExplanation(napi_env env, Explanation explanation);

}  // namespace quarnel::js
