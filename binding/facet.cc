// Facet class: a hierarchical category path, built by static factories.
#include "facet.h"

#include <string>
#include <vector>

#include "lib.h"
#include "schema/utf8.h"

namespace quarnel::js {

// Makes engine facets available to JavaScript as objects that own one Facet each. The static
// factories check or convert their argument, build the engine value and hand it to NewFacet, which
// moves it into a new payload; the instance members then read that payload without changing it.
// Bad input ends a factory with an error before any object exists.
const ClassInfo kFacetClass = MakeClassInfo("Facet");

JsResult<napi_value> NewFacet(napi_env env, Facet facet) {
  return NewInstance(env, std::make_unique<FacetPayload>(FacetPayload{std::move(facet)}));
}

namespace {

JsResult<napi_value> Root(napi_env env, CallArgs&) { return NewFacet(env, Facet::Root()); }

JsResult<napi_value> FromString(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string text, ToString(env, args[0]));
  FacetParseError err;
  // On failure the result is empty and the parser's message from err becomes the InvalidArg text,
  // so the facet is dereferenced only after the check.
  auto facet = Facet::Parse(text, &err);
  if (!facet) return JsError::InvalidArg(err.message());
  return NewFacet(env, std::move(*facet));
}

JsResult<napi_value> FromPath(napi_env env, CallArgs& args) {
  // Segments go to the engine as separate strings, without the Facet::Parse step that fromString
  // uses.
  JS_ASSIGN(std::vector<std::string> segments,
            ConvertArray<std::string>(env, args[0], [&](napi_value item) { return ToString(env, item); }));
  return NewFacet(env, Facet::FromPath(segments));
}

JsResult<napi_value> FromEncoded(napi_env env, CallArgs& args) {
  // Array items are byte values, not characters: [97, 98] gives the two-byte string "ab".
  JS_ASSIGN(std::vector<uint8_t> items,
            ConvertArray<uint8_t>(env, args[0], [&](napi_value item) { return ToUint8(env, item); }));
  std::string bytes(items.begin(), items.end());
  // FromEncoded reports no error here, so the bytes are checked first; [255] is rejected because
  // 0xFF never occurs in UTF-8.
  if (auto bad = ValidateUtf8(bytes)) {
    return JsError::InvalidArg("Invalid encoded facet: " + bad->message());
  }
  return NewFacet(env, Facet::FromEncoded(std::move(bytes)));
}

JsResult<napi_value> IsRoot(napi_env env, FacetPayload& self, CallArgs&) {
  return MakeBool(env, self.facet.is_root());
}

JsResult<napi_value> IsPrefixOf(napi_env env, FacetPayload& self, CallArgs& args) {
  // The argument must be a Facet object; a path string is not parsed here.
  JS_ASSIGN(FacetPayload* other, ToPayload<FacetPayload>(env, args[0]));
  return MakeBool(env, self.facet.is_prefix_of(other->facet));
}

JsResult<napi_value> ToPath(napi_env env, FacetPayload& self, CallArgs&) {
  std::vector<napi_value> out;
  for (std::string_view segment : self.facet.segments()) out.push_back(MakeString(env, segment));
  return MakeArray(env, out);
}

JsResult<napi_value> ToPathStr(napi_env env, FacetPayload& self, CallArgs&) {
  return MakeString(env, self.facet.ToString());
}

// toPathStr and toString share one callback, so a facet in a template literal prints its path.
ClassDef MakeFacetClass() {
  using P = FacetPayload;
  return {&kFacetClass,
          nullptr,
          {
              {"isPrefixOf", MemberDef::kMethod, InstanceCallback<P, IsPrefixOf, 1>},
              {"toPath", MemberDef::kMethod, InstanceCallback<P, ToPath, 0>},
              {"toPathStr", MemberDef::kMethod, InstanceCallback<P, ToPathStr, 0>},
              {"toString", MemberDef::kMethod, InstanceCallback<P, ToPathStr, 0>},
              {"fromEncoded", MemberDef::kStatic, StaticCallback<FromEncoded, 1>},
              {"fromPath", MemberDef::kStatic, StaticCallback<FromPath, 1>},
              {"fromString", MemberDef::kStatic, StaticCallback<FromString, 1>},
              {"root", MemberDef::kStatic, StaticCallback<Root, 0>},
              {"isRoot", MemberDef::kGetter, InstanceCallback<P, IsRoot, 0>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeFacetClass);

}  // namespace
}  // namespace quarnel::js
