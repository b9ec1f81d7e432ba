// Merging columnars: the merged segment's columnar is rebuilt from the source
// columnars in the merged document order, so rows are remapped and string
// dictionaries merged by construction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "columnar/columnar_reader.h"
#include "common/io.h"
#include "common/result.h"

namespace quarnel::columnar {

// The row of a merged columnar: which source and which row of it.
struct SourceRow {
  uint32_t source;
  uint32_t row;
};

// Writes the columnar of `new_rows` (one entry per merged row, in merged
// order) taken from `sources`.
Status MergeColumnars(const std::vector<std::shared_ptr<const ColumnarReader>>& sources,
                      const std::vector<SourceRow>& new_rows, ByteWriter& out);

}  // namespace quarnel::columnar
