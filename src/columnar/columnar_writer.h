// ColumnarWriter: records the fast-field values of one segment, row by row,
// into named typed columns, and serializes them as a columnar file body:
//   column data | column directory (sorted string table: key -> byte range) |
//   u64 directory length | u32 row count | u32 version (2) | magic 02 71 77 42.
// A column key is the name, a 0x00 byte and the column type code.
//
// Rows must be recorded in non-decreasing order. Single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "columnar/column_type.h"
#include "common/io.h"
#include "common/result.h"

namespace quarnel::columnar {

using u128 = unsigned __int128;

inline constexpr size_t kMaxColumnNameLen = 65535;
// Dictionaries of string and bytes columns use blocks of this many bytes.
inline constexpr size_t kDictionaryBlockLen = 4000;

class ColumnarWriter {
 public:
  ColumnarWriter();
  ~ColumnarWriter();
  ColumnarWriter(ColumnarWriter&&) noexcept;
  ColumnarWriter& operator=(ColumnarWriter&&) noexcept;

  // Fixes the type of a numerical column; later values are converted to it.
  void force_numerical_type(std::string_view name, NumericalType type);

  // Fails only for a forced column given a value its type cannot hold:
  // "Input type forbidden. This column has been forced to type T, received V".
  Status record_numerical(uint32_t row, std::string_view name, NumericalValue value);
  void record_bool(uint32_t row, std::string_view name, bool value);
  // A date-time as signed nanoseconds, already truncated to its precision.
  void record_datetime(uint32_t row, std::string_view name, int64_t nanos);
  void record_ip(uint32_t row, std::string_view name, u128 value);
  void record_str(uint32_t row, std::string_view name, std::string_view value);
  void record_bytes(uint32_t row, std::string_view name, std::span<const uint8_t> value);

  // Bytes held by the recorded logs and dictionaries.
  size_t memory_usage() const;

  // Writes the columnar for `num_rows` rows (every recorded row must be below).
  Status serialize(uint32_t num_rows, ByteWriter& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a sorted string table with byte-range values (the column directory).
// Keys must be strictly increasing.
Status WriteByteRangeTable(const std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>>& entries,
                           ByteWriter& out);
// Writes a sorted string table of keys only (a dictionary: key i has ordinal i).
Status WriteDictionaryTable(const std::vector<std::string_view>& sorted_keys, ByteWriter& out);

}  // namespace quarnel::columnar
