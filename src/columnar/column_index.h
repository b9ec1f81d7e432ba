// ColumnIndex: maps the rows of a column to the positions of their values.
// Full columns have one value per row (position = row); optional columns keep
// an OptionalIndex of the rows with a value; multivalued columns keep the
// rows with values plus start offsets: the values of the k-th such row are
// the positions [start[k], start[k+1]).
//
// Serialized as one cardinality byte and a body:
//   full: empty; optional: the optional index;
//   multivalued: optional index, start offsets (u64 column values),
//                u32 LE length of the optional index.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "columnar/column_index/optional_index.h"
#include "columnar/column_type.h"
#include "columnar/column_values/u64_codecs.h"
#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel::columnar {

// Writes the index for values whose rows are `value_rows` (non-decreasing,
// one entry per value) over `num_rows` rows. Returns the cardinality used.
Result<Cardinality> SerializeColumnIndex(std::span<const uint32_t> value_rows, uint32_t num_rows,
                                         ByteWriter& out);
// The cardinality of a column whose values sit on `value_rows`.
Cardinality CardinalityOf(std::span<const uint32_t> value_rows, uint32_t num_rows);

class ColumnIndex {
 public:
  // Opens an index (cardinality byte first). `version` is the columnar format
  // version (1 stores multivalued start offsets for every row).
  static Result<ColumnIndex> Open(OwnedBytes bytes, uint32_t num_rows, uint32_t version);

  Cardinality cardinality() const { return cardinality_; }
  uint32_t num_rows() const { return num_rows_; }

  // Positions [first, second) of the row's values.
  std::pair<uint32_t, uint32_t> value_range(uint32_t row) const;
  // Positions of the values of rows [row_start, row_end).
  std::pair<uint32_t, uint32_t> value_range_of_rows(uint32_t row_start, uint32_t row_end) const;
  // Turns increasing value positions (all within value_range_of_rows of some
  // row range) into the increasing rows holding them, each row once.
  void positions_to_rows(std::span<const uint32_t> positions, std::vector<uint32_t>& rows) const;

 private:
  Cardinality cardinality_ = Cardinality::kFull;
  uint32_t num_rows_ = 0;
  OptionalIndex optional_;  // optional and multivalued (version 2)
  std::shared_ptr<const column_values::ColumnValues> starts_;  // multivalued
  bool starts_per_row_ = false;  // version-1 multivalued layout
};

}  // namespace quarnel::columnar
