// Typed columns of a columnar: a ColumnIndex (rows -> value positions) over
// the encoded values. U64Column serves every u64-mapped type (numerical,
// Bool, DateTime) with the values in their order-preserving u64 form;
// IpColumn serves IpAddr (128-bit). Immutable; shared by concurrent readers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "columnar/column_index.h"
#include "columnar/column_type.h"
#include "columnar/column_values/compact_space.h"
#include "columnar/column_values/u64_codecs.h"

namespace quarnel::columnar {

using u128 = unsigned __int128;

// Writes a u64-mapped column: the index of the values' rows (non-decreasing,
// one entry per value), the values (codecs bitpacked or blockwise linear)
// and the u32 LE index length.
Status SerializeU64Column(uint32_t num_rows, std::span<const uint32_t> rows,
                          std::span<const uint64_t> values, ByteWriter& out);
// The same for 128-bit values with the compact-space codec.
Status SerializeIpColumn(uint32_t num_rows, std::span<const uint32_t> rows,
                         std::span<const u128> values, ByteWriter& out);

// Splits a serialized column [index][values][u32 LE index length].
Result<std::pair<OwnedBytes, OwnedBytes>> SplitColumn(const OwnedBytes& bytes);

class U64Column {
 public:
  static Result<std::shared_ptr<const U64Column>> Open(const OwnedBytes& bytes, uint32_t num_rows,
                                                       uint32_t version, ColumnType type);

  // The type values are reported in (the stored type unless the column was
  // opened as another numerical type; values then convert as they are read).
  ColumnType type() const { return as_type_; }
  ColumnType stored_type() const { return type_; }
  // A view of this column reporting its values as numerical type `as`.
  std::shared_ptr<const U64Column> coerced_to(ColumnType as) const;
  Cardinality cardinality() const { return index_.cardinality(); }
  uint32_t num_rows() const { return index_.num_rows(); }
  const ColumnIndex& index() const { return index_; }
  const column_values::ColumnValues& values() const { return *values_; }

  // The row's first value (mapped u64), if any.
  std::optional<uint64_t> first(uint32_t row) const {
    auto [b, e] = index_.value_range(row);
    if (b >= e) return std::nullopt;
    return value_at(b);
  }
  // Appends the row's values in recorded order.
  void row_values(uint32_t row, std::vector<uint64_t>& out) const {
    auto [b, e] = index_.value_range(row);
    for (uint32_t p = b; p < e; ++p) out.push_back(value_at(p));
  }
  // The value at a position of the values list.
  uint64_t value_at(uint32_t pos) const {
    uint64_t v = values_->get_val(pos);
    return as_type_ == type_ ? v : Convert(v);
  }
  // Appends, in increasing order and each once, the rows of [row_start,
  // row_end) holding a value v with lo <= v <= hi (mapped u64 space).
  void rows_in_value_range(uint64_t lo, uint64_t hi, uint32_t row_start, uint32_t row_end,
                           std::vector<uint32_t>& out) const;
  uint64_t min_value() const { return as_type_ == type_ ? values_->min_value() : Convert(values_->min_value()); }
  uint64_t max_value() const { return as_type_ == type_ ? values_->max_value() : Convert(values_->max_value()); }

 private:
  uint64_t Convert(uint64_t v) const;

  ColumnType type_ = ColumnType::kU64;
  ColumnType as_type_ = ColumnType::kU64;
  ColumnIndex index_;
  std::shared_ptr<const column_values::ColumnValues> values_;
};

class IpColumn {
 public:
  static Result<std::shared_ptr<const IpColumn>> Open(const OwnedBytes& bytes, uint32_t num_rows,
                                                      uint32_t version);
  Cardinality cardinality() const { return index_.cardinality(); }
  uint32_t num_rows() const { return index_.num_rows(); }
  const ColumnIndex& index() const { return index_; }

  std::optional<u128> first(uint32_t row) const {
    auto [b, e] = index_.value_range(row);
    if (b >= e) return std::nullopt;
    return values_->get_val(b);
  }
  void row_values(uint32_t row, std::vector<u128>& out) const {
    auto [b, e] = index_.value_range(row);
    for (uint32_t p = b; p < e; ++p) out.push_back(values_->get_val(p));
  }
  // The value at a position of the values list.
  u128 value_at(uint32_t pos) const { return values_->get_val(pos); }
  void rows_in_value_range(u128 lo, u128 hi, uint32_t row_start, uint32_t row_end,
                           std::vector<uint32_t>& out) const;
  u128 min_value() const { return values_->min_value(); }
  u128 max_value() const { return values_->max_value(); }

 private:
  ColumnIndex index_;
  std::shared_ptr<const column_values::CompactSpaceReader> values_;
};

// Converts a mapped u64 of a numerical column of type `from` to the mapped
// u64 of `to` (I64 -> F64 and so on). Values that do not fit saturate.
uint64_t CoerceNumerical(uint64_t mapped, ColumnType from, ColumnType to);

}  // namespace quarnel::columnar
