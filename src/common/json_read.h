// Error texts of strict JSON readers (schema, meta.json, ...): how an
// unexpected value, a missing key and an unknown variant are reported.
#pragma once

#include <initializer_list>
#include <string>

#include "common/error.h"
#include "common/json.h"

namespace quarnel {

// How a value that was not expected is named: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string JsonUnexpected(const Json& v);
// Deserialize error "invalid type: <unexpected>, expected <expected>".
Error JsonInvalidType(const Json& v, const std::string& expected);
// Deserialize error "missing field `key`".
Error JsonMissingField(const char* key);
// Deserialize error "unknown variant `got`, expected one of `a`, `b`".
Error JsonUnknownVariant(const std::string& got, std::initializer_list<const char*> variants);

}  // namespace quarnel
