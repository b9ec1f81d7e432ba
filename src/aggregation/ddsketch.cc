/*
 * Counts values in logarithmic bins and reads quantiles back by walking the counts. Adding a value
 * routes it by sign and magnitude to the positive store, the negative store or the zero counter,
 * and merging adds up the same parts of two sketches. The quantile walk visits negatives, zeros
 * and positives in ascending order. It relies on count_ being the sum of both stores and zeros_,
 * so each path that adds values has to update both sides.
 */
#include "aggregation/ddsketch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarnel::aggregation {

namespace {

constexpr double kGamma = (1.0 + DDSketch::kRelativeAccuracy) / (1.0 - DDSketch::kRelativeAccuracy);
const double kLogGamma = std::log(kGamma);
// Values this close to zero bypass the stores, so Index never takes the logarithm of 0 and indexes
// start at about -1036.
constexpr double kMinMagnitude = 1e-9;

}  // namespace

// Bin i holds magnitudes above gamma^(i-1) up to and including gamma^i. For 100, log(100) /
// log(gamma) is about 230.25, so it goes to bin 231, which Value reads back as about 100.49.
int32_t DDSketch::Index(double magnitude) {
  const double i = std::ceil(std::log(magnitude) / kLogGamma);
  // Magnitudes of doubles give indexes within +-36000; clamp for infinities.
  return static_cast<int32_t>(std::clamp(i, -1e6, 1e6));
}

// The result is 1.01 times the bin's lower edge and 0.99 times its upper edge, so the relative
// error is at most 1 % at either end.
double DDSketch::Value(int32_t index) { return 2.0 * std::pow(kGamma, index) / (kGamma + 1.0); }

void DDSketch::Store::add(int32_t index, uint64_t n) {
  total += n;
  if (bins.empty()) {
    offset = index;
    bins.assign(1, n);
    return;
  }
  if (index < offset) {
    // The width needed if the run grew down to `index`: offset 10 with 5 bins and index 7 gives 10
    // + 5 - 7 = 8, for bins 7 to 14. 64-bit arithmetic keeps the subtraction from overflowing.
    const int64_t span = int64_t{offset} + static_cast<int64_t>(bins.size()) - index;
    if (span > static_cast<int64_t>(kMaxBins)) {
      // Too wide: the lowest bin takes the value.
      const int32_t lowest = offset + static_cast<int32_t>(bins.size()) - static_cast<int32_t>(kMaxBins);
      if (lowest > offset) {
        // Collapse the existing bins below `lowest` first.
        uint64_t folded = 0;
        const size_t cut = static_cast<size_t>(lowest - offset);
        for (size_t i = 0; i < cut; ++i) folded += bins[i];
        bins.erase(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(cut));
        offset = lowest;
        bins[0] += folded;
      } else {
        // Grows downwards to exactly kMaxBins and no further. One bin at 3000 and a new index 0
        // give lowest = 953, so 2047 empty bins are put in front and the value is counted at 953.
        bins.insert(bins.begin(), static_cast<size_t>(offset - lowest), 0);
        offset = lowest;
      }
      bins[0] += n;
      return;
    }
    bins.insert(bins.begin(), static_cast<size_t>(offset - index), 0);
    offset = index;
  } else if (index >= offset + static_cast<int64_t>(bins.size())) {
    const int64_t span = int64_t{index} - offset + 1;
    if (span > static_cast<int64_t>(kMaxBins)) {
      // Keep the highest bins: fold the lowest into the new lowest.
      const int32_t lowest = index - static_cast<int32_t>(kMaxBins) + 1;
      uint64_t folded = 0;
      // The new lowest bin may lie above all existing ones, in which case everything is folded.
      // With one bin at 0 and index 3000, lowest is 953 and cut is 1; the old count ends up in bin
      // 953.
      const size_t cut = std::min(bins.size(), static_cast<size_t>(lowest - offset));
      for (size_t i = 0; i < cut; ++i) folded += bins[i];
      bins.erase(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(cut));
      offset = lowest;
      if (bins.empty()) bins.push_back(0);
      bins.resize(static_cast<size_t>(index - offset + 1), 0);
      bins[0] += folded;
    } else {
      bins.resize(static_cast<size_t>(span), 0);
    }
  }
  // By now the run has been widened or moved to include `index`, so the subscript is in range.
  bins[static_cast<size_t>(index - offset)] += n;
}

// Going through add() lines up different offsets and applies the bin cap. Empty bins are skipped,
// since adding them would only widen the run.
void DDSketch::Store::merge(const Store& other) {
  for (size_t i = 0; i < other.bins.size(); ++i) {
    if (other.bins[i] != 0) {
      add(other.offset + static_cast<int32_t>(i), other.bins[i]);
      total -= other.bins[i];  // add() counted it
    }
  }
  total += other.total;
}

void DDSketch::add(double value) {
  if (std::isnan(value)) return;
  // min_ and max_ start at 0, which is not a value seen, so the first value has to replace both.
  if (count_ == 0) {
    min_ = max_ = value;
  } else {
    min_ = std::min(min_, value);
    max_ = std::max(max_, value);
  }
  ++count_;
  if (value > kMinMagnitude) {
    positive_.add(Index(value), 1);
  } else if (value < -kMinMagnitude) {
    negative_.add(Index(-value), 1);
  } else {
    ++zeros_;
  }
}

void DDSketch::merge(const DDSketch& other) {
  // An empty sketch still has 0 in min_ and max_; merging those would distort the range.
  if (other.count_ == 0) return;
  if (count_ == 0) {
    min_ = other.min_;
    max_ = other.max_;
  } else {
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
  }
  count_ += other.count_;
  zeros_ += other.zeros_;
  positive_.merge(other.positive_);
  negative_.merge(other.negative_);
}

std::optional<double> DDSketch::quantile(double q) const {
  if (count_ == 0) return std::nullopt;
  q = std::clamp(q, 0.0, 1.0);
  // The rank is zero-based, hence `seen > rank` below. For -5, 0, 3, 8 and q = 0.5 it is
  // floor(1.5) = 1: the negatives bring seen to 1, the zero brings it to 2, and the answer is 0.
  const uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(count_ - 1));
  double v;
  uint64_t seen = 0;
  bool found = false;
  // Negative values, most negative (largest magnitude) first.
  for (size_t i = negative_.bins.size(); i-- > 0 && !found;) {
    seen += negative_.bins[i];
    if (seen > rank) {
      v = -Value(negative_.offset + static_cast<int32_t>(i));
      found = true;
    }
  }
  if (!found) {
    seen += zeros_;
    if (seen > rank) {
      v = 0;
      found = true;
    }
  }
  for (size_t i = 0; i < positive_.bins.size() && !found; ++i) {
    seen += positive_.bins[i];
    if (seen > rank) {
      v = Value(positive_.offset + static_cast<int32_t>(i));
      found = true;
    }
  }
  if (!found) v = max_;
  // The bin's middle may lie just outside the values seen.
  return std::clamp(v, min_, max_);
}

size_t DDSketch::memory_bytes() const {
  // Capacity is counted, not size, because reserved space takes up memory as well.
  return sizeof(*this) + 8 * (positive_.bins.capacity() + negative_.bins.capacity());
}

}  // namespace quarnel::aggregation
