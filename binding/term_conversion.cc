// The term conversion (term_conversion.h).
#include "term_conversion.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "lib.h"
#include "schema/datetime.h"
#include "schema/facet.h"
#include "schema/ip_addr.h"

namespace quarnel::js {

namespace {

// A date term's value as a number of seconds: a JavaScript Date stands for
// its instant (its milliseconds / 1000), anything else is coerced.
JsResult<napi_value> DateSeconds(napi_env env, napi_value v) {
  // Empty when the value is not a Date; it is then coerced and taken as seconds already. A Date at
  // 1500 ms gives 1.5, and the plain number 1.5 gives the same.
  JS_ASSIGN(std::optional<double> millis, DateMillis(env, v));
  if (millis) return MakeDouble(env, *millis / 1000.0);
  JS_ASSIGN(double secs, CoerceToNumber(env, v));
  return MakeDouble(env, secs);
}

}  // namespace

// Checks run from the field to the value: an unknown field is reported first, then an absent
// value, then whatever the field type's own conversion refuses. The field type alone picks the
// conversion; the JavaScript type of the value does not change which case runs.
JsResult<Term> ConvertTerm(napi_env env, const Schema& schema, const std::string& field_name,
                           napi_value value) {
  auto field = schema.find_field(field_name);
  if (!field) return JsError::InvalidArg("Field '" + field_name + "' is not defined in the schema.");
  // Coerced, they would become the terms "null" and "undefined" or 0.
  if (IsAbsent(env, value)) {
    return JsError::InvalidArg("A term value for field '" + field_name + "' must not be " + RenderValue(env, value));
  }
  const Field f = *field;
  // Each case returns its term or an error, so nothing falls through to the next one.
  switch (schema.entry(f).type.kind()) {
    case FieldKind::kStr: {
      JS_ASSIGN(std::string s, CoerceToString(env, value));
      return Term::FromFieldText(f, s);
    }
    case FieldKind::kU64: {
      // Kept apart from the kF64 case, which goes through a double: 64-bit integers above 2^53
      // would lose their low digits that way.
      JS_ASSIGN(uint64_t v, ToExactU64(env, value, /*coerce=*/true));
      return Term::FromFieldU64(f, v);
    }
    case FieldKind::kI64: {
      JS_ASSIGN(int64_t v, ToExactI64(env, value, /*coerce=*/true));
      return Term::FromFieldI64(f, v);
    }
    case FieldKind::kF64: {
      JS_ASSIGN(double v, CoerceToNumber(env, value));
      return Term::FromFieldF64(f, v);
    }
    case FieldKind::kBool: {
      JS_ASSIGN(bool v, CoerceToBool(env, value));
      return Term::FromFieldBool(f, v);
    }
    case FieldKind::kDate: {
      // DateSeconds hands back a JavaScript number rather than a double because ToInt64 takes a
      // napi_value. Both steps can fail, and either error ends the conversion.
      JS_ASSIGN(napi_value n, DateSeconds(env, value));
      JS_ASSIGN(int64_t secs, ToInt64(env, n));
      return Term::FromFieldDate(f, DateTime::FromTimestampSecs(secs));
    }
    case FieldKind::kFacet: {
      JS_ASSIGN(std::string s, CoerceToString(env, value));
      auto facet = Facet::Parse(s);
      if (!facet) return JsError::InvalidArg("Failed to parse the facet string: '" + s + "'");
      return Term::FromFacet(f, *facet);
    }
    case FieldKind::kBytes: {
      JS_ASSIGN(std::string s, CoerceToString(env, value));
      // The span only views the bytes of `s`, so `s` has to stay alive until the term has been
      // built.
      return Term::FromFieldBytes(
          f, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    case FieldKind::kJsonObject: {
      JS_ASSIGN(std::string s, CoerceToString(env, value));
      // The whole string is passed as the path, with dot expansion switched off.
      auto term = Term::FromFieldJsonPath(f, s, /*expand_dots=*/false);
      // Both the engine's message and its error kind are carried over, so callers can still tell
      // the kinds apart.
      if (!term.ok()) return JsError::InvalidArg(term.error().message()).WithKindOf(term.error());
      return std::move(term).value();
    }
    case FieldKind::kIpAddr: {
      JS_ASSIGN(std::string s, CoerceToString(env, value));
      auto ip = ParseIpAddr(s);
      if (!ip) return JsError::InvalidArg(std::string("Invalid IP address: ") + kInvalidIpSyntax);
      return Term::FromFieldIpAddr(f, *ip);
    }
  }
  // Reached only by a field kind that has no case above.
  return JsError::InvalidArg("Unsupported field type");
}


}  // namespace quarnel::js
