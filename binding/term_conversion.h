// The term conversion: a field name and a JavaScript value to an engine
// term, shared by IndexWriter, Searcher, MultiSearcher and the Query
// constructors.
#pragma once

#include <string>

#include "lib.h"
#include "schema/schema.h"
#include "schema/term.h"

namespace quarnel::js {

// The field must exist ("Field 'NAME' is not defined in the schema.",
// InvalidArg); the value is coerced by the field's type: text, facet, bytes,
// JSON paths and IP addresses from a string; unsigned and signed as exact
// 64-bit integers (a safe-integer number or a BigInt; fractions, NaN,
// negative unsigned and out-of-range values refused), float as a number, boolean as a
// boolean, date as whole seconds since the epoch. Text is not analysed.
JsResult<Term> ConvertTerm(napi_env env, const Schema& schema, const std::string& field_name,
                           napi_value value);

}  // namespace quarnel::js
