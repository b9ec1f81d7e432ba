// The columns of a fast field in one segment, for every reader of columns
// (ordering, aggregations, fast-field ranges).
//
// A segment writes a column only for values it holds: a segment where no
// document has a value for a fast field has no column for it, and its
// documents simply have no value. That is not an error. A name that is not a
// fast field of the schema is one.
#pragma once

#include <string_view>
#include <vector>

#include "columnar/columnar_reader.h"
#include "common/result.h"
#include "schema/schema.h"

namespace quarnel {

// The error of a name that no fast field stands for:
// Schema error "Fast field not available: 'NAME'".
Error FastFieldNotAvailable(std::string_view name);

// Whether `column_name` belongs to a fast field of `schema`: the name of a
// fast field, or (for JSON fields) a fast JSON field's name followed by
// kJsonPathSegmentSep and a path.
bool IsFastFieldColumnName(const Schema& schema, std::string_view column_name);

// The segment's columns named `column_name` (one per column type, in type
// order; empty when the segment holds no value for it). Fails with
// FastFieldNotAvailable when the name belongs to no fast field.
Result<std::vector<columnar::ColumnHandle>> FastFieldColumns(const Schema& schema,
                                                             const columnar::ColumnarReader& columns,
                                                             std::string_view column_name);

}  // namespace quarnel
