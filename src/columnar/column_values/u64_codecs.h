// Encodings of a block of u64 column values and their random-access readers.
//
// A block is one codec byte followed by the codec's encoding. Every codec
// starts with the statistics header (min, gcd, (max - min) / gcd, row count)
// and works on normalized values n = (v - min) / gcd:
//   bitpacked (0):        n packed with the width of the largest n;
//   linear (1):           one line over all positions plus packed residuals;
//   blockwise linear (2): one line per block of 512 positions.
// The writer estimates every allowed codec and keeps the smallest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "columnar/column_values/bit_packing.h"
#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel::column_values {

enum class CodecType : uint8_t { kBitpacked = 0, kLinear = 1, kBlockwiseLinear = 2 };

// Allowed codecs, in order of preference on equal sizes.
inline constexpr CodecType kColumnValueCodecs[] = {CodecType::kBitpacked,
                                                   CodecType::kBlockwiseLinear};
inline constexpr CodecType kStartOffsetCodecs[] = {CodecType::kBitpacked, CodecType::kLinear};

inline constexpr uint32_t kBlockwiseLinearBlockLen = 512;

struct ColumnStats {
  uint64_t min_value = 0;
  uint64_t gcd = 1;
  uint64_t max_value = 0;
  uint64_t num_rows = 0;

  static ColumnStats Compute(std::span<const uint64_t> values);
  uint64_t normalized_max() const { return (max_value - min_value) / gcd; }
  void serialize(std::vector<uint8_t>& out) const;
  // Reads the header from the front of `data` and advances past it.
  static Result<ColumnStats> Deserialize(std::span<const uint8_t>& data);
};

// Encoded size of `values` with `codec`, or nullopt when the codec cannot
// encode them. `normalized` holds (v - min) / gcd for every value.
std::optional<uint64_t> EstimateEncodedSize(CodecType codec, const ColumnStats& stats,
                                            std::span<const uint64_t> normalized);

// Encodes `values` with the smallest of `codecs` (earlier wins on ties).
// Fails with "No available applicable codec." when none applies.
Result<std::vector<uint8_t>> EncodeU64Values(std::span<const uint64_t> values,
                                             std::span<const CodecType> codecs);
// Same as EncodeU64Values, written to `out`.
Status SerializeU64Values(std::span<const uint64_t> values, std::span<const CodecType> codecs,
                          ByteWriter& out);

// Read access to a block of u64 values. Positions are below num_vals();
// passing a larger position is a programming error. Immutable and safe to
// share between threads.
class ColumnValues {
 public:
  virtual ~ColumnValues() = default;

  virtual CodecType codec() const = 0;
  // Bitpacked values are decoded inline here; other codecs go through
  // decode().
  uint64_t get_val(uint32_t pos) const {
    if (direct_) return unpacker_.get(pos, packed_, packed_len_) * stats_.gcd + stats_.min_value;
    return decode(pos);
  }

  // out[i] = get_val(positions[i]); out.size() == positions.size().
  virtual void get_vals(std::span<const uint32_t> positions, std::span<uint64_t> out) const;
  // out[i] = get_val(start + i).
  virtual void get_range(uint32_t start, std::span<uint64_t> out) const;

  // Appends to `out`, in increasing order, every position p in
  // [pos_start, pos_end) whose value v satisfies lo <= v <= hi.
  void get_positions_for_value_range(uint64_t lo, uint64_t hi, uint32_t pos_start,
                                     uint32_t pos_end, std::vector<uint32_t>& out) const;

  uint64_t min_value() const { return stats_.min_value; }
  uint64_t max_value() const { return stats_.max_value; }
  uint32_t num_vals() const { return static_cast<uint32_t>(stats_.num_rows); }
  const ColumnStats& stats() const { return stats_; }

 protected:
  explicit ColumnValues(const ColumnStats& stats) : stats_(stats) {}
  // Appends the positions in [start, end) whose normalized value lies in
  // [lo_n, hi_n] (already clipped to the stored range).
  virtual uint64_t decode(uint32_t pos) const = 0;
  virtual void scan_normalized(uint64_t lo_n, uint64_t hi_n, uint32_t start, uint32_t end,
                               std::vector<uint32_t>& out) const = 0;

  ColumnStats stats_;
  // Set by the bitpacked codec: the packed values and their width.
  bool direct_ = false;
  const uint8_t* packed_ = nullptr;
  size_t packed_len_ = 0;
  BitUnpacker unpacker_;
};

// Opens an encoded block (codec byte first). Corrupt input gives an error.
Result<std::shared_ptr<const ColumnValues>> OpenU64Values(OwnedBytes bytes);

}  // namespace quarnel::column_values
