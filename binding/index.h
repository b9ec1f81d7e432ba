// The Index class's payload, and the term conversion (a field name and a
// JavaScript value to an engine term) shared by IndexWriter, Searcher and
// the Query constructors.
#pragma once

#include <memory>
#include <string>

#include "index/index.h"
#include "lib.h"
#include "reader/index_reader.h"
#include "schema/schema.h"
#include "schema/term.h"

namespace quarnel::js {

extern const ClassInfo kIndexClass;

struct IndexPayload {
  Index index;
  // The reader searchers come from; configReader replaces it.
  std::shared_ptr<IndexReader> reader;
};
QUARNEL_PAYLOAD(IndexPayload, kIndexClass);

// The field must exist ("Field 'NAME' is not defined in the schema.",
// InvalidArg); the value is coerced by the field's type: text, facet, bytes,
// JSON paths and IP addresses from a string; unsigned and signed as exact
// 64-bit integers (a safe-integer number or a BigInt; fractions, NaN,
// negative unsigned and out-of-range values refused), float as a number, boolean as a
// boolean, date as whole seconds since the epoch. Text is not analysed.
JsResult<Term> ConvertTerm(napi_env env, const Schema& schema, const std::string& field_name,
                           napi_value value);

}  // namespace quarnel::js
