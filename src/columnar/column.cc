/*
 * Writes and reads typed columns laid out as a row index, the encoded values and the byte length
 * of the index. Opening a column splits these parts, opens the index and the value reader, and
 * checks that the two agree on the number of values before the column is handed out as const. A
 * range query turns its row range into value positions, lets the value reader pick the matching
 * ones and maps those back to rows. A U64Column can also report its values as another numerical
 * type, in which case the query compares converted values row by row.
 */
#include "columnar/column.h"

#include <cmath>

#include "schema/sortable.h"

namespace quarnel::columnar {

// Nothing here compares the length of rows with that of values; Open makes that check when the
// column has rows. The index goes through a buffer first because its byte length is needed for the
// trailer. On an error, out keeps whatever was already written.
Status SerializeU64Column(uint32_t num_rows, std::span<const uint32_t> rows,
                          std::span<const uint64_t> values, ByteWriter& out) {
  VecWriter index;
  auto card = SerializeColumnIndex(rows, num_rows, index);
  if (!card.ok()) return std::move(card).error();
  RETURN_IF_ERROR(out.write(index.data()));
  RETURN_IF_ERROR(column_values::SerializeU64Values(values, column_values::kColumnValueCodecs, out));
  return out.write_u32_le(static_cast<uint32_t>(index.written()));
}

Status SerializeIpColumn(uint32_t num_rows, std::span<const uint32_t> rows,
                         std::span<const u128> values, ByteWriter& out) {
  VecWriter index;
  auto card = SerializeColumnIndex(rows, num_rows, index);
  if (!card.ok()) return std::move(card).error();
  RETURN_IF_ERROR(out.write(index.data()));
  RETURN_IF_ERROR(column_values::SerializeU128Values(values, out));
  return out.write_u32_le(static_cast<uint32_t>(index.written()));
}

Result<std::pair<OwnedBytes, OwnedBytes>> SplitColumn(const OwnedBytes& bytes) {
  // Five bytes are the minimum: the four-byte length plus the cardinality byte that starts the
  // index. That byte is also why an index length of zero is refused below.
  if (bytes.size() < 5) return Error::DataCorruption("Failed to deserialize column: truncated");
  uint32_t index_len = LoadU32Le(bytes.data() + bytes.size() - 4);
  if (index_len == 0 || index_len > bytes.size() - 4) {
    return Error::DataCorruption("Failed to deserialize column: bad index length");
  }
  // With 20 bytes and a stored length of 3, the index is bytes 0 to 2 and the values are bytes 3
  // to 15.
  return std::make_pair(bytes.slice(0, index_len), bytes.slice(index_len, bytes.size() - 4));
}

Result<std::shared_ptr<const U64Column>> U64Column::Open(const OwnedBytes& bytes, uint32_t num_rows,
                                                         uint32_t version, ColumnType type) {
  ASSIGN_OR_RETURN(auto parts, SplitColumn(bytes));
  auto col = std::make_shared<U64Column>();
  col->type_ = type;
  col->as_type_ = type;
  ASSIGN_OR_RETURN(col->index_, ColumnIndex::Open(parts.first, num_rows, version));
  ASSIGN_OR_RETURN(col->values_, column_values::OpenU64Values(parts.second));
  auto [b, e] = col->index_.value_range_of_rows(0, num_rows);
  // Positions have to start at 0 and end at the value count, otherwise a row could point past the
  // stored values. With zero rows the range is {0, 0} whatever the index holds, so the comparison
  // is skipped.
  if (num_rows > 0 && (e != col->values_->num_vals() || b != 0)) {
    return Error::DataCorruption("Failed to deserialize column: value count does not match its index");
  }
  return std::shared_ptr<const U64Column>(std::move(col));
}

uint64_t U64Column::Convert(uint64_t v) const { return CoerceNumerical(v, type_, as_type_); }

std::shared_ptr<const U64Column> U64Column::coerced_to(ColumnType as) const {
  auto copy = std::make_shared<U64Column>(*this);
  // type_ keeps the stored type, so coercing an already coerced column converts from the stored
  // value again instead of stacking conversions.
  copy->as_type_ = as;
  return copy;
}

void U64Column::rows_in_value_range(uint64_t lo, uint64_t hi, uint32_t row_start, uint32_t row_end,
                                    std::vector<uint32_t>& out) const {
  if (lo > hi) return;
  if (as_type_ != type_) {
    // Bounds live in another numerical type: compare converted values row by row.
    row_end = std::min(row_end, num_rows());
    for (uint32_t row = row_start; row < row_end; ++row) {
      auto [b, e] = index_.value_range(row);
      for (uint32_t p = b; p < e; ++p) {
        uint64_t v = value_at(p);
        // Stopping at the first match keeps a row with several matching values from being appended
        // twice.
        if (v >= lo && v <= hi) { out.push_back(row); break; }
      }
    }
    return;
  }
  auto [b, e] = index_.value_range_of_rows(row_start, row_end);
  if (b >= e) return;
  // In a full column a position is its row number, so matches can go straight into out; the other
  // cardinalities need the translation below.
  if (index_.cardinality() == Cardinality::kFull) {
    values_->get_positions_for_value_range(lo, hi, b, e, out);
    return;
  }
  std::vector<uint32_t> positions;
  values_->get_positions_for_value_range(lo, hi, b, e, positions);
  index_.positions_to_rows(positions, out);
}

Result<std::shared_ptr<const IpColumn>> IpColumn::Open(const OwnedBytes& bytes, uint32_t num_rows,
                                                       uint32_t version) {
  ASSIGN_OR_RETURN(auto parts, SplitColumn(bytes));
  auto col = std::make_shared<IpColumn>();
  ASSIGN_OR_RETURN(col->index_, ColumnIndex::Open(parts.first, num_rows, version));
  ASSIGN_OR_RETURN(col->values_, column_values::CompactSpaceReader::Open(parts.second));
  auto [b, e] = col->index_.value_range_of_rows(0, num_rows);
  if (num_rows > 0 && (e != col->values_->num_vals() || b != 0)) {
    return Error::DataCorruption("Failed to deserialize column: value count does not match its index");
  }
  return std::shared_ptr<const IpColumn>(std::move(col));
}

void IpColumn::rows_in_value_range(u128 lo, u128 hi, uint32_t row_start, uint32_t row_end,
                                   std::vector<uint32_t>& out) const {
  if (lo > hi) return;
  auto [b, e] = index_.value_range_of_rows(row_start, row_end);
  if (b >= e) return;
  std::vector<uint32_t> positions;
  values_->get_positions_for_value_range(lo, hi, b, e, positions);
  // For a full column this copies the positions unchanged, so no separate branch is needed here.
  index_.positions_to_rows(positions, out);
}

uint64_t CoerceNumerical(uint64_t mapped, ColumnType from, ColumnType to) {
  if (from == to) return mapped;
  // A source type other than kI64 or kU64 is decoded as F64, so callers must pass numerical types.
  NumericalValue v = from == ColumnType::kI64   ? NumericalValue::I64(SortableToI64(mapped))
                     : from == ColumnType::kU64 ? NumericalValue::U64(mapped)
                                                : NumericalValue::F64(SortableToF64(mapped));
  // The cast relies on ColumnType and NumericalType giving the numerical types the same numbers.
  NumericalType target = static_cast<NumericalType>(to);
  if (auto c = v.convert_to(target)) return c->to_sortable_u64();
  // Not exactly representable: saturate / truncate toward the target's range.
  switch (to) {
    case ColumnType::kI64: {
      double d = from == ColumnType::kU64 ? static_cast<double>(v.u64) : v.f64;
      if (std::isnan(d)) return I64ToSortable(0);
      // As a double this literal is 2^63, so a value that passes both bounds fits int64_t; casting
      // one that does not fit is undefined behaviour. A u64 of 2^63 ends here as INT64_MAX, while
      // a double of -2.7 passes and is cut to -2.
      if (d >= 9223372036854775807.0) return I64ToSortable(INT64_MAX);
      if (d <= -9223372036854775808.0) return I64ToSortable(INT64_MIN);
      return I64ToSortable(static_cast<int64_t>(d));
    }
    case ColumnType::kU64: {
      double d = from == ColumnType::kI64 ? static_cast<double>(v.i64) : v.f64;
      // Negative input clamps to the bottom of the range: an i64 of -5 becomes 0. The upper
      // literal below is 2^64 as a double and guards the cast in the same way.
      if (std::isnan(d) || d <= 0) return 0;
      if (d >= 18446744073709551615.0) return UINT64_MAX;
      return static_cast<uint64_t>(d);
    }
    default:
      return mapped;
  }
}

}  // namespace quarnel::columnar
