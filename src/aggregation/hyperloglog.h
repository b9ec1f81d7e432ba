// HyperLogLog++: a mergeable estimate of the number of distinct 64-bit
// hashes added to it.
//
// Settings: precision 14 (16384 six-bit registers held one per byte: 16 KiB
// once dense; standard error about 1.04 / sqrt(16384) = 0.81 %). Small sets
// stay sparse: the distinct (index, rank) pairs of a 25-bit sparse precision,
// four bytes each, kept as a sorted list plus an unsorted buffer, and counted
// by linear counting over 2^25 buckets, which is exact in practice for a few
// thousand values. The sketch turns dense when the sparse list would pass
// 4096 entries (16 KiB, the dense size). Dense estimates below 5 * 16384
// subtract an empirical bias (the table in hyperloglog_bias.cc) and small
// dense estimates switch to linear counting over the registers.
//
// memory_bytes() tells the current footprint, for the aggregation memory
// limit. Not thread-safe; one sketch per segment collector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarnel::aggregation {

// The salted 64-bit hashes fed to the sketch (the salt keeps one process's
// sketches comparable and spreads small integers over the whole range).
uint64_t HashU64(uint64_t value);
uint64_t HashBytes(std::string_view bytes);

class HyperLogLog {
 public:
  static constexpr int kPrecision = 14;
  static constexpr uint32_t kRegisters = 1u << kPrecision;
  static constexpr int kSparsePrecision = 25;
  static constexpr size_t kSparseMaxEntries = kRegisters / 4;

  void add_hash(uint64_t hash);
  void merge(const HyperLogLog& other);
  // The estimated number of distinct hashes added.
  uint64_t estimate() const;
  bool is_dense() const { return !registers_.empty(); }
  size_t memory_bytes() const;

  // Raw dense estimate without bias correction (for the bias table generator
  // and tests); the sketch is made dense first.
  double raw_dense_estimate();

 private:
  friend class IntermediateCodec;  // bytes of a partial result (intermediate_codec.h)
  // Sparse entry: the 25-bit index in the high bits, the rank (when the
  // index alone does not determine it) in the low 6 bits, flag in bit 6.
  static uint32_t EncodeSparse(uint64_t hash);
  static void DecodeSparse(uint32_t entry, uint32_t* index, uint8_t* rank);
  void flush_buffer() const;
  void to_dense();
  void add_dense(uint32_t index, uint8_t rank);

  mutable std::vector<uint32_t> sparse_;  // sorted, distinct
  mutable std::vector<uint32_t> buffer_;  // unsorted additions
  std::vector<uint8_t> registers_;        // dense: kRegisters ranks
};

// The empirical bias of the raw dense estimate at precision 14: pairs of
// (mean raw estimate, mean raw estimate - true cardinality), raw ascending.
std::span<const double> HllBiasRawEstimates();
std::span<const double> HllBiasValues();

}  // namespace quarnel::aggregation
