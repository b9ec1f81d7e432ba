// Explanation class: the score explanation tree of one document.
#include "explanation.h"

#include <memory>
#include <utility>

namespace quarnel::js {

// Lets JavaScript read an engine score explanation, as a number or as two text forms. The
// constructor slot of the class table is nullptr, so instances come from native code through
// NewExplanation, which moves the tree into the payload that the methods then read.
const ClassInfo kExplanationClass = MakeClassInfo("Explanation");

JsResult<napi_value> NewExplanation(napi_env env, Explanation explanation) {
  return NewInstance(env, std::make_unique<ExplanationPayload>(ExplanationPayload{std::move(explanation)}));
}

namespace {

JsResult<napi_value> Value(napi_env env, ExplanationPayload& self, CallArgs&) {
  return MakeDouble(env, static_cast<double>(self.explanation.value()));
}

// Text, not an object: the pretty-printed engine JSON form.
JsResult<napi_value> ToJSON(napi_env env, ExplanationPayload& self, CallArgs&) {
  // JSON.stringify calls toJSON and encodes what it returns, so an Explanation ends up there as
  // one quoted, escaped string.
  return MakeString(env, self.explanation.ToPrettyJson());
}

// The suffix keeps this apart from the ToString conversion helper; scripts still see it as
// toString.
JsResult<napi_value> ToStringMethod(napi_env env, ExplanationPayload& self, CallArgs&) {
  return MakeString(env, self.explanation.DebugString());
}

ClassDef MakeExplanationClass() {
  using P = ExplanationPayload;
  return {&kExplanationClass,
          nullptr,
          {
              {"toJSON", MemberDef::kMethod, InstanceCallback<P, ToJSON, 0>},
              {"toString", MemberDef::kMethod, InstanceCallback<P, ToStringMethod, 0>},
              {"value", MemberDef::kMethod, InstanceCallback<P, Value, 0>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeExplanationClass);

}  // namespace
}  // namespace quarnel::js
