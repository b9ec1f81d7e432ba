// The seventeen query parser error classes. Each wraps one parser error of
// its kind; toString() gives the error's display text, and the getters and
// methods expose the kind's data. parseQuery throws plain errors and
// parseQueryLenient returns strings, so nothing in the module creates
// instances; the classes are part of the exported surface.
#include <string>

#include "lib.h"
#include "query/query_parser/query_parser_error.h"

namespace quarnel::js {
namespace {

using Kind = QueryParserError::Kind;

// Defines the JavaScript classes for query parser errors from one payload template, with the error
// kind as its parameter. The kind, cast to an integer, picks the class's entry in this array, so
// the entries must stand in the order of the Kind values: "SyntaxError" is at index 0, so
// kSyntaxError must be 0. The member functions read the wrapped error, and the helper templates
// Plain, WithTextGetter and WithFieldMethod build the common class shapes. A new kind needs an
// entry here, a Make function and a registration at the end.
constexpr ClassInfo kParserErrorClasses[] = {
    MakeClassInfo("SyntaxError"),
    MakeClassInfo("UnsupportedQueryError"),
    MakeClassInfo("FieldDoesNotExistError"),
    MakeClassInfo("ExpectedIntError"),
    MakeClassInfo("ExpectedBase64Error"),
    MakeClassInfo("ExpectedFloatError"),
    MakeClassInfo("ExpectedBoolError"),
    MakeClassInfo("AllButQueryForbiddenError"),
    MakeClassInfo("NoDefaultFieldDeclaredError"),
    MakeClassInfo("FieldNotIndexedError"),
    MakeClassInfo("FieldDoesNotHavePositionsIndexedError"),
    MakeClassInfo("PhrasePrefixRequiresAtLeastTwoTermsError"),
    MakeClassInfo("UnknownTokenizerError"),
    MakeClassInfo("RangeMustNotHavePhraseError"),
    MakeClassInfo("DateFormatError"),
    MakeClassInfo("FacetFormatError"),
    MakeClassInfo("IpFormatError"),
};

// One payload type per class, so that each class keeps its own identity.
template <Kind K>
struct ParserErrorPayload {
  // Held by value, so an instance does not depend on the lifetime of the error it was made from.
  QueryParserError error;
};

}  // namespace

// Links a payload type to its class entry for the whole template family at once. It sits between
// the two anonymous namespaces because a specialization must be declared in a scope that encloses
// the primary template. The entry returned is the very one whose address the ClassDef carries, so
// both sides agree on the class.
template <Kind K>
struct PayloadTraits<ParserErrorPayload<K>> {
  static const ClassInfo& info() { return kParserErrorClasses[static_cast<int>(K)]; }
};

namespace {

// Takes the kind as a parameter only to get the matching payload type; the message itself comes
// from the error.
template <Kind K>
JsResult<napi_value> ToStringFn(napi_env env, ParserErrorPayload<K>& self, CallArgs&) {
  return MakeString(env, self.error.message());
}

// One accessor serves several script names: text() is shown as innerMessage, field or phrase,
// depending on the class that binds it.
template <Kind K>
JsResult<napi_value> TextFn(napi_env env, ParserErrorPayload<K>& self, CallArgs&) {
  return MakeString(env, self.error.text());
}

// Bound only by the two classes that carry a tokenizer name next to their text.
template <Kind K>
JsResult<napi_value> TokenizerFn(napi_env env, ParserErrorPayload<K>& self, CallArgs&) {
  return MakeString(env, self.error.tokenizer());
}

// The cause is a template argument, so each causedBy method is its own instantiation of this one
// comparison. For an error whose cause is kEmpty, causedByEmpty gives true and the other three
// give false.
template <IntParseError::Kind I>
JsResult<napi_value> IntCause(napi_env env, ParserErrorPayload<Kind::kExpectedInt>& self, CallArgs&) {
  return MakeBool(env, self.error.int_error() == I);
}

// Works like IntCause, but for the Base64 payload: the stored cause is compared with the one fixed
// at compile time.
template <Base64Error::Kind B>
JsResult<napi_value> Base64Cause(napi_env env, ParserErrorPayload<Kind::kExpectedBase64>& self, CallArgs&) {
  return MakeBool(env, self.error.base64_error() == B);
}

// Serves both info methods and gives null whatever the error holds; the cause itself is read
// through the causedBy methods.
JsResult<napi_value> NullInfo(napi_env env, ParserErrorPayload<Kind::kExpectedBase64>&, CallArgs&) {
  return Null(env);
}

// Shared by all the class definitions below, so toString has the same binding for every kind.
template <Kind K>
MemberDef ToStringMember() {
  return {"toString", MemberDef::kMethod, InstanceCallback<ParserErrorPayload<K>, ToStringFn<K>, 0>};
}

// For kinds that expose nothing beyond the message. The null entry means no constructor callback
// is given.
template <Kind K>
ClassDef Plain() {
  return {&kParserErrorClasses[static_cast<int>(K)], nullptr, {ToStringMember<K>()}};
}

// Classes whose one text is read through a getter (innerMessage, field).
template <Kind K>
ClassDef WithTextGetter(const char* name) {
  using P = ParserErrorPayload<K>;
  // As a getter, the text is read in script without a call, as in error.field.
  return {&kParserErrorClasses[static_cast<int>(K)],
          nullptr,
          {ToStringMember<K>(), {name, MemberDef::kGetter, InstanceCallback<P, TextFn<K>, 0>}}};
}

// Classes whose field name is read through a method.
template <Kind K>
ClassDef WithFieldMethod() {
  using P = ParserErrorPayload<K>;
  // Here the same text is bound as a method, so script must write error.field(). Moving a class
  // between this helper and WithTextGetter changes how scripts have to use it.
  return {&kParserErrorClasses[static_cast<int>(K)],
          nullptr,
          {{"field", MemberDef::kMethod, InstanceCallback<P, TextFn<K>, 0>}, ToStringMember<K>()}};
}

// These named functions exist so that the registrations below can refer to each class by a plain
// identifier.
ClassDef MakeSyntaxError() { return WithTextGetter<Kind::kSyntaxError>("innerMessage"); }
ClassDef MakeUnsupportedQueryError() { return WithTextGetter<Kind::kUnsupportedQuery>("innerMessage"); }
ClassDef MakeFieldDoesNotExistError() { return WithTextGetter<Kind::kFieldDoesNotExist>("field"); }

ClassDef MakeExpectedIntError() {
  using P = ParserErrorPayload<Kind::kExpectedInt>;
  using I = IntParseError::Kind;
  // Written out by hand because the four cause checks fit none of the helpers. IntCause accepts
  // only the kExpectedInt payload, so these bindings do not compile for another kind.
  return {&kParserErrorClasses[static_cast<int>(Kind::kExpectedInt)],
          nullptr,
          {
              {"causedByEmpty", MemberDef::kMethod, InstanceCallback<P, IntCause<I::kEmpty>, 0>},
              {"causedByInvalidDigit", MemberDef::kMethod, InstanceCallback<P, IntCause<I::kInvalidDigit>, 0>},
              {"causedByNegOverflow", MemberDef::kMethod, InstanceCallback<P, IntCause<I::kNegOverflow>, 0>},
              {"causedByPosOverflow", MemberDef::kMethod, InstanceCallback<P, IntCause<I::kPosOverflow>, 0>},
              ToStringMember<Kind::kExpectedInt>(),
          }};
}

ClassDef MakeExpectedBase64Error() {
  using P = ParserErrorPayload<Kind::kExpectedBase64>;
  using B = Base64Error::Kind;
  // The four causes each get a check, and both info names share NullInfo.
  return {&kParserErrorClasses[static_cast<int>(Kind::kExpectedBase64)],
          nullptr,
          {
              {"causedByInvalidByte", MemberDef::kMethod, InstanceCallback<P, Base64Cause<B::kInvalidByte>, 0>},
              {"causedByInvalidLastSymbol", MemberDef::kMethod,
               InstanceCallback<P, Base64Cause<B::kInvalidLastSymbol>, 0>},
              {"causedByInvalidLength", MemberDef::kMethod, InstanceCallback<P, Base64Cause<B::kInvalidLength>, 0>},
              {"causedByInvalidPadding", MemberDef::kMethod,
               InstanceCallback<P, Base64Cause<B::kInvalidPadding>, 0>},
              {"invalidByteInfo", MemberDef::kMethod, InstanceCallback<P, NullInfo, 0>},
              {"invalidLastSymbolInfo", MemberDef::kMethod, InstanceCallback<P, NullInfo, 0>},
              ToStringMember<Kind::kExpectedBase64>(),
          }};
}

ClassDef MakeExpectedFloatError() { return Plain<Kind::kExpectedFloat>(); }
ClassDef MakeExpectedBoolError() { return Plain<Kind::kExpectedBool>(); }
ClassDef MakeAllButQueryForbiddenError() { return Plain<Kind::kAllButQueryForbidden>(); }
ClassDef MakeNoDefaultFieldDeclaredError() { return Plain<Kind::kNoDefaultFieldDeclared>(); }
ClassDef MakeFieldNotIndexedError() { return WithFieldMethod<Kind::kFieldNotIndexed>(); }
ClassDef MakeFieldDoesNotHavePositionsIndexedError() {
  return WithFieldMethod<Kind::kFieldDoesNotHavePositionsIndexed>();
}

ClassDef MakePhrasePrefixRequiresAtLeastTwoTermsError() {
  // Must be constexpr, since it is used as a template argument below.
  constexpr Kind K = Kind::kPhrasePrefixRequiresAtLeastTwoTerms;
  using P = ParserErrorPayload<K>;
  return {&kParserErrorClasses[static_cast<int>(K)],
          nullptr,
          {
              {"phrase", MemberDef::kMethod, InstanceCallback<P, TextFn<K>, 0>},
              {"tokenizer", MemberDef::kMethod, InstanceCallback<P, TokenizerFn<K>, 0>},
              ToStringMember<K>(),
          }};
}

ClassDef MakeUnknownTokenizerError() {
  constexpr Kind K = Kind::kUnknownTokenizer;
  using P = ParserErrorPayload<K>;
  // Same pair of accessors as the class above, but here the text is a field name and not a phrase.
  return {&kParserErrorClasses[static_cast<int>(K)],
          nullptr,
          {
              {"field", MemberDef::kMethod, InstanceCallback<P, TextFn<K>, 0>},
              {"tokenizer", MemberDef::kMethod, InstanceCallback<P, TokenizerFn<K>, 0>},
              ToStringMember<K>(),
          }};
}

ClassDef MakeRangeMustNotHavePhraseError() { return Plain<Kind::kRangeMustNotHavePhrase>(); }
ClassDef MakeDateFormatError() { return Plain<Kind::kDateFormatError>(); }
ClassDef MakeFacetFormatError() { return Plain<Kind::kFacetFormatError>(); }
ClassDef MakeIpFormatError() { return Plain<Kind::kIpFormatError>(); }

// One registration per Make function. A function left out of this list would compile into a class
// definition that is not registered here.
QUARNEL_REGISTER_CLASS(MakeSyntaxError);
QUARNEL_REGISTER_CLASS(MakeUnsupportedQueryError);
QUARNEL_REGISTER_CLASS(MakeFieldDoesNotExistError);
QUARNEL_REGISTER_CLASS(MakeExpectedIntError);
QUARNEL_REGISTER_CLASS(MakeExpectedBase64Error);
QUARNEL_REGISTER_CLASS(MakeExpectedFloatError);
QUARNEL_REGISTER_CLASS(MakeExpectedBoolError);
QUARNEL_REGISTER_CLASS(MakeAllButQueryForbiddenError);
QUARNEL_REGISTER_CLASS(MakeNoDefaultFieldDeclaredError);
QUARNEL_REGISTER_CLASS(MakeFieldNotIndexedError);
QUARNEL_REGISTER_CLASS(MakeFieldDoesNotHavePositionsIndexedError);
QUARNEL_REGISTER_CLASS(MakePhrasePrefixRequiresAtLeastTwoTermsError);
QUARNEL_REGISTER_CLASS(MakeUnknownTokenizerError);
QUARNEL_REGISTER_CLASS(MakeRangeMustNotHavePhraseError);
QUARNEL_REGISTER_CLASS(MakeDateFormatError);
QUARNEL_REGISTER_CLASS(MakeFacetFormatError);
QUARNEL_REGISTER_CLASS(MakeIpFormatError);

}  // namespace
}  // namespace quarnel::js
