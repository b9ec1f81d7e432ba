/*
 * Translates between the rows of a column and the positions of their values, in both directions,
 * for full, optional and multivalued columns. Writing derives the cardinality from the row list
 * and stores just the structures that case needs. Opening checks row counts and start offsets up
 * front, and the lookups rely on those checks instead of repeating them. For multivalued columns a
 * lookup takes two steps: the optional index turns a row into its rank among the rows with values,
 * and the start offsets turn that rank into a position range. The version 1 layout skips the first
 * step because it has an offset for each row.
 */
#include "columnar/column_index.h"

namespace quarnel::columnar {

// Duplicates are found by comparing neighbours, which works because value_rows is non-decreasing.
// Over 3 rows, {0, 1, 2} is full, {0, 2} is optional and {0, 0, 2} is multivalued even though its
// length equals the row count, so a duplicate has to win over the length test. No values over zero
// rows counts as full.
Cardinality CardinalityOf(std::span<const uint32_t> value_rows, uint32_t num_rows) {
  bool every_row_once = value_rows.size() == num_rows;
  for (size_t i = 1; i < value_rows.size(); ++i) {
    if (value_rows[i] == value_rows[i - 1]) return Cardinality::kMultivalued;
  }
  return every_row_once ? Cardinality::kFull : Cardinality::kOptional;
}

Result<Cardinality> SerializeColumnIndex(std::span<const uint32_t> value_rows, uint32_t num_rows,
                                         ByteWriter& out) {
  Cardinality card = CardinalityOf(value_rows, num_rows);
  RETURN_IF_ERROR(out.write_u8(static_cast<uint8_t>(card)));
  if (card == Cardinality::kFull) return card;
  if (card == Cardinality::kOptional) {
    RETURN_IF_ERROR(OptionalIndex::Serialize(value_rows, num_rows, out));
    return card;
  }
  // Collapses the list into distinct rows and the position where each one's values begin. For {0,
  // 0, 2}, rows becomes {0, 2} and starts becomes {0, 2, 3}.
  std::vector<uint32_t> rows;
  std::vector<uint64_t> starts;
  for (size_t i = 0; i < value_rows.size(); ++i) {
    if (i == 0 || value_rows[i] != value_rows[i - 1]) {
      rows.push_back(value_rows[i]);
      starts.push_back(i);
    }
  }
  // The closing offset gives the last row an end, so lookups can read start[k + 1] without a
  // special case.
  starts.push_back(value_rows.size());
  VecWriter optional;
  RETURN_IF_ERROR(OptionalIndex::Serialize(rows, num_rows, optional));
  RETURN_IF_ERROR(out.write(optional.data()));
  RETURN_IF_ERROR(column_values::SerializeU64Values(starts, column_values::kStartOffsetCodecs, out));
  // The length goes last, where Open can find it from the end of the buffer and use it to separate
  // the optional index from the offsets.
  RETURN_IF_ERROR(out.write_u32_le(static_cast<uint32_t>(optional.written())));
  return card;
}

Result<ColumnIndex> ColumnIndex::Open(OwnedBytes bytes, uint32_t num_rows, uint32_t version) {
  if (bytes.empty()) {
    return Error::DataCorruption("Failed to deserialize column index. Empty buffer.");
  }
  ColumnIndex idx;
  idx.num_rows_ = num_rows;
  uint8_t code = bytes[0];
  if (code > 2) {
    return Error::DataCorruption("Failed to deserialize column index. Unknown cardinality code " +
                                 std::to_string(code) + ".");
  }
  idx.cardinality_ = static_cast<Cardinality>(code);
  OwnedBytes body = bytes.slice_from(1);
  switch (idx.cardinality_) {
    case Cardinality::kFull:
      return idx;
    case Cardinality::kOptional: {
      ASSIGN_OR_RETURN(idx.optional_, OptionalIndex::Open(body));
      if (idx.optional_.num_rows() != num_rows) {
        return Error::DataCorruption("Failed to deserialize column index. Row count mismatch.");
      }
      return idx;
    }
    case Cardinality::kMultivalued: {
      if (version == 1) {
        ASSIGN_OR_RETURN(idx.starts_, column_values::OpenU64Values(body));
        idx.starts_per_row_ = true;
        // The sum is taken in 64 bits so that it cannot wrap to 0 at the largest row count.
        if (idx.starts_->num_vals() != uint64_t{num_rows} + 1) {
          return Error::DataCorruption("Failed to deserialize column index. Bad start offsets.");
        }
      } else {
        if (body.size() < 4) {
          return Error::DataCorruption("Failed to deserialize column index. Truncated buffer.");
        }
        uint32_t opt_len = LoadU32Le(body.data() + body.size() - 4);
        // The size test above keeps this subtraction from wrapping below zero.
        if (opt_len > body.size() - 4) {
          return Error::DataCorruption("Failed to deserialize column index. Bad length.");
        }
        ASSIGN_OR_RETURN(idx.optional_, OptionalIndex::Open(body.slice(0, opt_len)));
        ASSIGN_OR_RETURN(idx.starts_, column_values::OpenU64Values(body.slice(opt_len, body.size() - 4)));
        if (idx.optional_.num_rows() != num_rows ||
            idx.starts_->num_vals() != uint64_t{idx.optional_.num_non_nulls()} + 1) {
          return Error::DataCorruption("Failed to deserialize column index. Bad start offsets.");
        }
      }
      // Start offsets must not decrease, so that value ranges stay ordered.
      uint64_t prev = 0;
      for (uint32_t k = 0; k < idx.starts_->num_vals(); ++k) {
        uint64_t s = idx.starts_->get_val(k);
        // The upper bound lets the lookups narrow offsets to uint32_t without losing bits.
        if (s < prev || s > UINT32_MAX) {
          return Error::DataCorruption("Failed to deserialize column index. Bad start offsets.");
        }
        prev = s;
      }
      return idx;
    }
  }
  return idx;
}

// The row must be below num_rows; it is not checked here. A row without values gives the empty
// range {0, 0}, so callers test for first >= second and not for a particular position.
std::pair<uint32_t, uint32_t> ColumnIndex::value_range(uint32_t row) const {
  switch (cardinality_) {
    case Cardinality::kFull:
      return {row, row + 1};
    case Cardinality::kOptional: {
      auto r = optional_.rank_if_exists(row);
      if (!r) return {0, 0};
      return {*r, *r + 1};
    }
    case Cardinality::kMultivalued: {
      uint32_t k;
      if (starts_per_row_) {
        k = row;
      } else {
        auto r = optional_.rank_if_exists(row);
        if (!r) return {0, 0};
        k = *r;
      }
      return {static_cast<uint32_t>(starts_->get_val(k)), static_cast<uint32_t>(starts_->get_val(k + 1))};
    }
  }
  return {0, 0};
}

// Works on ranks at the two ends, without visiting the rows between them. If rows 1, 4 and 5 of 8
// have one value each, the range [2, 5) gives rank(2) = 1 and rank(5) = 2, so just position 1,
// held by row 4.
std::pair<uint32_t, uint32_t> ColumnIndex::value_range_of_rows(uint32_t row_start,
                                                                uint32_t row_end) const {
  row_end = std::min(row_end, num_rows_);
  if (row_start >= row_end) return {0, 0};
  switch (cardinality_) {
    case Cardinality::kFull:
      return {row_start, row_end};
    case Cardinality::kOptional:
      return {optional_.rank(row_start), optional_.rank(row_end)};
    case Cardinality::kMultivalued: {
      uint32_t k0 = starts_per_row_ ? row_start : optional_.rank(row_start);
      // When no row with values follows the range, this rank equals the number of such rows and
      // selects the closing offset.
      uint32_t k1 = starts_per_row_ ? row_end : optional_.rank(row_end);
      return {static_cast<uint32_t>(starts_->get_val(k0)), static_cast<uint32_t>(starts_->get_val(k1))};
    }
  }
  return {0, 0};
}

void ColumnIndex::positions_to_rows(std::span<const uint32_t> positions,
                                    std::vector<uint32_t>& rows) const {
  switch (cardinality_) {
    case Cardinality::kFull:
      rows.insert(rows.end(), positions.begin(), positions.end());
      return;
    case Cardinality::kOptional:
      // An optional column has one value per listed row, so distinct positions cannot repeat a
      // row.
      for (uint32_t p : positions) rows.push_back(optional_.select(p));
      return;
    case Cardinality::kMultivalued: {
      if (positions.empty()) return;
      // Find the first holder by binary search, then walk forward.
      uint32_t n = starts_->num_vals() - 1;  // rows with values (or all rows in v1)
      uint32_t lo = 0, hi = n;
      // Finds the smallest k whose end offset lies beyond the first position. With starts {0, 2,
      // 3} and first position 1, that is k = 0.
      while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (starts_->get_val(mid + 1) <= positions[0]) lo = mid + 1; else hi = mid;
      }
      uint32_t k = lo;
      bool have_last = false;
      uint32_t last = 0;
      // Because positions increase, k only moves forward. With starts {0, 2, 3} for rows {0, 2},
      // positions {0, 1, 2} give rows 0 and 2. In the version 1 layout, rows without values have
      // equal start and end offsets and are stepped over.
      for (uint32_t p : positions) {
        while (k + 1 < n && starts_->get_val(k + 1) <= p) ++k;
        uint32_t row = starts_per_row_ ? k : optional_.select(k);
        // Row 0 is a real row, so last cannot signal by itself that nothing has been appended yet.
        if (!have_last || row != last) {
          rows.push_back(row);
          last = row;
          have_last = true;
        }
      }
      return;
    }
  }
}

}  // namespace quarnel::columnar
