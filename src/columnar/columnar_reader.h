// ColumnarReader: opens a columnar file body (what ColumnarWriter wrote) and
// hands out its columns by name. Columns are opened lazily and immutable; a
// reader may be shared by concurrent searches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/column.h"
#include "columnar/column_type.h"
#include "common/owned_bytes.h"
#include "common/result.h"
#include "sstable/dictionary.h"

namespace quarnel::columnar {

// A string or bytes column: ordinals into a sorted dictionary.
class StrColumn {
 public:
  static Result<std::shared_ptr<const StrColumn>> Open(const OwnedBytes& bytes, uint32_t num_rows,
                                                       uint32_t version, ColumnType type);
  ColumnType type() const { return type_; }
  const sstable::Dictionary& dictionary() const { return dictionary_; }
  // The ordinal column (values are dictionary ordinals).
  const U64Column& ordinals() const { return *ordinals_; }
  // The row's first term, if any.
  Result<std::optional<std::string>> first_term(uint32_t row) const;

 private:
  ColumnType type_ = ColumnType::kStr;
  sstable::Dictionary dictionary_;
  std::shared_ptr<const U64Column> ordinals_;
};

// One column of the directory, not yet opened.
struct ColumnHandle {
  std::string name;
  ColumnType type;
  OwnedBytes bytes;
  uint32_t num_rows;
  uint32_t version;

  // Opens a u64-mapped column as `as` (numerical columns convert between
  // numerical types; any other mismatch fails with "Cannot coerce column of
  // type `A` to `B`").
  Result<std::shared_ptr<const U64Column>> open_u64(ColumnType as) const;
  Result<std::shared_ptr<const U64Column>> open_u64() const { return open_u64(type); }
  Result<std::shared_ptr<const IpColumn>> open_ip() const;
  Result<std::shared_ptr<const StrColumn>> open_str() const;
};

class ColumnarReader {
 public:
  static Result<std::shared_ptr<const ColumnarReader>> Open(OwnedBytes bytes);

  uint32_t num_rows() const { return num_rows_; }
  uint32_t version() const { return version_; }

  // Every column in key order.
  Result<std::vector<ColumnHandle>> list_columns() const;
  // The columns named exactly `name` (one per type), in type-code order.
  Result<std::vector<ColumnHandle>> columns_by_name(std::string_view name) const;

 private:
  Result<ColumnHandle> handle(const std::string& key, sstable::ByteRange range) const;

  OwnedBytes data_;  // column data
  sstable::Dictionary directory_;
  uint32_t num_rows_ = 0;
  uint32_t version_ = 0;
};

}  // namespace quarnel::columnar
