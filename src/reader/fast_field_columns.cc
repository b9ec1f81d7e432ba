/*
 * Checks a column name against the schema before asking the segment for columns, so an unknown
 * name fails the same way in each segment, whatever values that segment holds.
 */
#include "reader/fast_field_columns.h"

#include <string>

#include "schema/json_path.h"

namespace quarnel {

Error FastFieldNotAvailable(std::string_view name) {
  return Error::Schema("Fast field not available: '" + std::string(name) + "'");
}

bool IsFastFieldColumnName(const Schema& schema, std::string_view column_name) {
  // Only the first separator counts: "attrs", separator, "price" is looked up as "attrs".
  const size_t sep = column_name.find(kJsonPathSegmentSep);
  const std::string_view field_name =
      sep == std::string_view::npos ? column_name : column_name.substr(0, sep);
  const auto field = schema.find_field(field_name);
  if (!field) return false;
  const FieldType& type = schema.entry(*field).type;
  if (!type.is_fast()) return false;
  // A path needs a JSON field: "rank" plus separator and "x" is refused even when "rank" is a fast
  // u64 field.
  return sep == std::string_view::npos || type.kind() == FieldKind::kJsonObject;
}

Result<std::vector<columnar::ColumnHandle>> FastFieldColumns(const Schema& schema,
                                                             const columnar::ColumnarReader& columns,
                                                             std::string_view column_name) {
  if (!IsFastFieldColumnName(schema, column_name)) return FastFieldNotAvailable(column_name);
  return columns.columns_by_name(column_name);
}

}  // namespace quarnel
