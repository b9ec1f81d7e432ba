// The .fast file: the columnar directory (a sorted string table of column
// names) and every column in it, opened as its own type.
#include <vector>

#include "columnar/columnar_reader.h"
#include "fuzz/fuzz_util.h"

using namespace quarnel;
using namespace quarnel::columnar;

namespace {

// Reads the column one row at a time, up to kMaxWalk rows, then runs a range lookup from the
// column's own minimum to its maximum over the same rows. The results are dropped; only the
// decoding matters.
void WalkU64(const U64Column& column) {
  std::vector<uint64_t> values;
  uint32_t rows = std::min(column.num_rows(), fuzz::kMaxWalk);
  for (uint32_t row = 0; row < rows; ++row) column.row_values(row, values);
  (void)column.min_value();
  (void)column.max_value();
  std::vector<uint32_t> hits;
  column.rows_in_value_range(column.min_value(), column.max_value(), 0, rows, hits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = ColumnarReader::Open(fuzz::Bytes(data, size));
  if (!reader.ok()) return 0;
  auto handles = (*reader)->list_columns();
  if (!handles.ok()) return 0;
  // A column that fails to open is skipped and the walk goes on, because the breaks below leave
  // the switch and not this loop.
  for (const ColumnHandle& handle : *handles) {
    switch (handle.type) {
      case ColumnType::kStr:
      case ColumnType::kBytes: {
        auto column = handle.open_str();
        if (!column.ok()) break;
        uint32_t rows = std::min((*column)->ordinals().num_rows(), fuzz::kMaxWalk);
        for (uint32_t row = 0; row < rows; ++row) {
          // Ends only the row loop, so the ordinals are still walked after a term fails to read.
          if (!(*column)->first_term(row).ok()) break;
        }
        WalkU64((*column)->ordinals());
        break;
      }
      case ColumnType::kIpAddr: {
        auto column = handle.open_ip();
        if (!column.ok()) break;
        std::vector<u128> values;
        uint32_t rows = std::min((*column)->num_rows(), fuzz::kMaxWalk);
        for (uint32_t row = 0; row < rows; ++row) (*column)->row_values(row, values);
        break;
      }
      default: {
        auto column = handle.open_u64();
        if (column.ok()) WalkU64(**column);
        // Opens the same column again with kF64 requested, whatever type the handle lists. Either
        // open may fail without stopping the other.
        auto as_f64 = handle.open_u64(ColumnType::kF64);
        if (as_f64.ok()) WalkU64(**as_f64);
      }
    }
  }
  return 0;
}
