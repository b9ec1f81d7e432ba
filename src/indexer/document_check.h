// The schema check of a document before it is indexed. The index writer runs
// it on the caller's thread so that a document the segment writer would
// refuse is rejected up front, with the same error, instead of failing on an
// indexing thread; the segment writer runs it first thing too, so a refused
// document leaves the segment writer untouched.
#pragma once

#include "common/result.h"
#include "schema/document.h"
#include "schema/schema.h"

namespace quarnel {

// Checks every value of `doc` against its field in `schema`:
// - a field number the schema does not have: FieldNotFound with the number;
// - text fields that are indexed or fast need a text (or pre-tokenized text);
//   u64, i64, f64, bool, date, bytes and IP address fields that are indexed or
//   fast need a value of their own kind, facet fields a facet, indexed or fast
//   JSON fields an object (or an array of values): otherwise the DocParsing
//   error "Expected a " + type name + " for field " + field name, the type
//   name being Str, U64, I64, F64, Bool, Date, Facet, Bytes, Json or IpAddr;
// - indexed or fast JSON values must not hold facet, bytes, IP address or
//   pre-tokenized leaves (the "not implemented: ..." errors of the JSON walk).
// Fields that are only stored take any value.
Status CheckDocumentAgainstSchema(const Schema& schema, const Document& doc);

}  // namespace quarnel
