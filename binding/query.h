// The Query class's payload: one immutable engine query tree. Combining
// constructors share the trees they are given (never copy them), so
// argument queries stay usable and nesting costs the same at any depth; the
// writer's delete-by-query clones it.
#pragma once

#include <memory>
#include <string>

#include "lib.h"
#include "query/query.h"

namespace quarnel::js {

extern const ClassInfo kQueryClass;

struct QueryPayload {
  std::shared_ptr<const Query> query;
};
QUARNEL_PAYLOAD(QueryPayload, kQueryClass);

JsResult<napi_value> NewQuery(napi_env env, std::unique_ptr<Query> query);

// A boost factor: a number that stays finite as a 32-bit float (scores are
// 32-bit floats; NaN, infinities and numbers beyond the float range would
// make them NaN or infinite). InvalidArg naming `what` otherwise.
JsResult<float> ToBoost(napi_env env, napi_value v, const std::string& what);

}  // namespace quarnel::js
