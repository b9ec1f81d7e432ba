// DDSketch: a mergeable quantile sketch with relative accuracy.
//
// Settings: relative accuracy 1 % (gamma = 1.01 / 0.99); a positive value v
// falls into bin ceil(log_gamma(v)) and a quantile is read back as the bin's
// middle 2 gamma^i / (gamma + 1), within 1 % of the exact quantile's value.
// Negative values use a mirrored store, values of magnitude below 1e-9 count
// as zero. Each store keeps at most 2048 bins of 8 bytes (so at most 32 KiB
// for both); past that the lowest bins collapse into one, which can only
// lose accuracy for the smallest values (it takes a spread of values
// beyond 1e17 to reach it). memory_bytes() tells the footprint.
//
// Quantiles follow the lower rank: the quantile q of n values is the value
// of rank floor(q * (n - 1)) in ascending order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarnel::aggregation {

class DDSketch {
 public:
  static constexpr double kRelativeAccuracy = 0.01;
  static constexpr size_t kMaxBins = 2048;

  void add(double value);
  void merge(const DDSketch& other);
  uint64_t count() const { return count_; }
  // The value at quantile q in [0, 1]; nothing when the sketch is empty.
  std::optional<double> quantile(double q) const;
  size_t memory_bytes() const;

 private:
  friend class IntermediateCodec;  // bytes of a partial result (intermediate_codec.h)
  // A contiguous run of bins counting values by bin index.
  struct Store {
    int32_t offset = 0;  // index of bins[0]
    std::vector<uint64_t> bins;
    uint64_t total = 0;
    void add(int32_t index, uint64_t n);
    void merge(const Store& other);
  };

  static int32_t Index(double magnitude);
  static double Value(int32_t index);

  Store positive_;
  Store negative_;  // by magnitude
  uint64_t zeros_ = 0;
  uint64_t count_ = 0;
  double min_ = 0, max_ = 0;
};

}  // namespace quarnel::aggregation
