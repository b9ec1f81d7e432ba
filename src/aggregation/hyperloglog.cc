/*
 * Estimates how many distinct hashes were added, starting with an exact-looking sorted list and
 * moving to fixed registers once the list grows too long. New hashes are encoded into buffer_,
 * flush_buffer folds them into sparse_, and to_dense replays the entries into registers_, after
 * which both lists stay empty. A non-empty registers_ is the sole mark of the dense state.
 * Read-only calls may still flush, so sparse_ is complete only after flush_buffer.
 */
#include "aggregation/hyperloglog.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace quarnel::aggregation {

namespace {

constexpr uint64_t kSalt = 0x6a09e667f3bcc909ull;

// Each step can be undone, so different inputs always give different outputs. Zero maps to zero,
// which is why callers mix in the salt first.
inline uint64_t Mix(uint64_t x) {
  // The splitmix64 finaliser: every input bit reaches every output bit.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

constexpr uint32_t kSparseRegisters = 1u << HyperLogLog::kSparsePrecision;
constexpr int kIndexGap = HyperLogLog::kSparsePrecision - HyperLogLog::kPrecision;  // 11
constexpr double kLinearCountingThreshold = 11500.0;  // for precision 14

}  // namespace

uint64_t HashU64(uint64_t value) { return Mix(value ^ kSalt); }

uint64_t HashBytes(std::string_view bytes) {
  // The length goes into the seed, so strings that differ only in trailing zero bytes start from
  // different states although their padded tails look alike.
  uint64_t h = kSalt ^ (bytes.size() * 0x9e3779b97f4a7c15ull);
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n >= 8) {
    uint64_t w;
    // memcpy reads the word without needing alignment. It takes the machine's byte order, so
    // hashes agree only between machines of the same order.
    std::memcpy(&w, p, 8);
    h = Mix(h ^ w) + 0x9e3779b97f4a7c15ull;
    p += 8;
    n -= 8;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, p, n);
  return Mix(h ^ tail ^ (uint64_t{n} << 56));
}

uint32_t HyperLogLog::EncodeSparse(uint64_t hash) {
  // The top 25 bits form the index; their first 14 are the dense register number and the other 11
  // belong to the dense rank.
  const uint32_t idx = static_cast<uint32_t>(hash >> (64 - kSparsePrecision));
  // A set bit among those 11 already fixes the dense rank, so no rank is stored.
  if ((idx & ((1u << kIndexGap) - 1)) != 0) return idx << 7;
  const uint64_t w = hash << kSparsePrecision;
  // With no bit left to find, the rank is 64 - 25 + 1 = 40, which fits the 6 bits below the flag.
  const uint32_t rank = w == 0 ? 64 - kSparsePrecision + 1 : std::countl_zero(w) + 1;
  return (idx << 7) | (1u << 6) | rank;
}

void HyperLogLog::DecodeSparse(uint32_t entry, uint32_t* index, uint8_t* rank) {
  const uint32_t idx = entry >> 7;
  *index = idx >> kIndexGap;
  // The 11 index bits were all zero, so they count as leading zeros on top of the stored rank: 40
  // becomes 51, the same maximum add_hash reaches in dense mode.
  if (entry & (1u << 6)) {
    *rank = static_cast<uint8_t>((entry & 63) + kIndexGap);
  } else {
    // The first set bit of the 11 gives the rank: low = 1024 has 21 leading zeros and gives 1, low
    // = 1 has 31 and gives 11.
    const uint32_t low = idx & ((1u << kIndexGap) - 1);
    *rank = static_cast<uint8_t>(std::countl_zero(low) - (32 - kIndexGap) + 1);
  }
}

void HyperLogLog::add_dense(uint32_t index, uint8_t rank) {
  uint8_t& r = registers_[index];
  if (rank > r) r = rank;
}

void HyperLogLog::add_hash(uint64_t hash) {
  if (is_dense()) {
    const uint32_t index = static_cast<uint32_t>(hash >> (64 - kPrecision));
    const uint64_t w = hash << kPrecision;
    const uint8_t rank = w == 0 ? 64 - kPrecision + 1 : static_cast<uint8_t>(std::countl_zero(w) + 1);
    add_dense(index, rank);
    return;
  }
  buffer_.push_back(EncodeSparse(hash));
  // Sorting in batches of 1024 spreads the cost of the merge. The size check follows the flush
  // because duplicates are gone only then.
  if (buffer_.size() >= kSparseMaxEntries / 4) {
    flush_buffer();
    if (sparse_.size() > kSparseMaxEntries) to_dense();
  }
}

void HyperLogLog::flush_buffer() const {
  if (buffer_.empty()) return;
  std::sort(buffer_.begin(), buffer_.end());
  std::vector<uint32_t> merged;
  merged.reserve(sparse_.size() + buffer_.size());
  std::merge(sparse_.begin(), sparse_.end(), buffer_.begin(), buffer_.end(), std::back_inserter(merged));
  // Entries of one sparse index sort together, the highest rank last: keep it.
  size_t out = 0;
  for (size_t i = 0; i < merged.size(); ++i) {
    // Shifting out the low 7 bits leaves the index; an entry is dropped when the next one has the
    // same index.
    if (i + 1 < merged.size() && (merged[i + 1] >> 7) == (merged[i] >> 7)) continue;
    merged[out++] = merged[i];
  }
  merged.resize(out);
  sparse_ = std::move(merged);
  buffer_.clear();
}

void HyperLogLog::to_dense() {
  // Entries still in the buffer would be lost without this, as only sparse_ is replayed.
  flush_buffer();
  registers_.assign(kRegisters, 0);
  for (uint32_t e : sparse_) {
    uint32_t index;
    uint8_t rank;
    DecodeSparse(e, &index, &rank);
    add_dense(index, rank);
  }
  // Swapping with an empty vector frees the storage, which clear() would keep and memory_bytes
  // would go on counting.
  std::vector<uint32_t>().swap(sparse_);
  std::vector<uint32_t>().swap(buffer_);
}

void HyperLogLog::merge(const HyperLogLog& other) {
  if (!other.is_dense()) {
    // Reorders the other sketch's mutable lists although it is const, so no other thread may use
    // it meanwhile.
    other.flush_buffer();
    if (is_dense()) {
      for (uint32_t e : other.sparse_) {
        uint32_t index;
        uint8_t rank;
        DecodeSparse(e, &index, &rank);
        add_dense(index, rank);
      }
      return;
    }
    // The other list goes in as if newly added, and the flush sorts it and removes indexes both
    // sketches hold.
    buffer_.insert(buffer_.end(), other.sparse_.begin(), other.sparse_.end());
    flush_buffer();
    if (sparse_.size() > kSparseMaxEntries) to_dense();
    return;
  }
  if (!is_dense()) to_dense();
  // Taking the larger rank per register gives the same registers as adding both sets of hashes to
  // one sketch.
  for (uint32_t i = 0; i < kRegisters; ++i) add_dense(i, other.registers_[i]);
}

double HyperLogLog::raw_dense_estimate() {
  if (!is_dense()) to_dense();
  double sum = 0;
  for (uint8_t r : registers_) sum += std::ldexp(1.0, -static_cast<int>(r));
  const double m = kRegisters;
  const double alpha = 0.7213 / (1.0 + 1.079 / m);
  return alpha * m * m / sum;
}

uint64_t HyperLogLog::estimate() const {
  if (!is_dense()) {
    flush_buffer();
    const double m = kSparseRegisters;
    const double empty = m - static_cast<double>(sparse_.size());
    // Each distinct index fills one of 2^25 buckets. For 1000 entries the formula gives about
    // 1000.015, which rounds to 1000.
    return static_cast<uint64_t>(std::llround(m * std::log(m / empty)));
  }
  double sum = 0;
  uint32_t zeros = 0;
  for (uint8_t r : registers_) {
    sum += std::ldexp(1.0, -static_cast<int>(r));
    zeros += r == 0;
  }
  const double m = kRegisters;
  const double alpha = 0.7213 / (1.0 + 1.079 / m);
  double e = alpha * m * m / sum;
  if (e <= 5 * m) {
    // Linear interpolation in the bias table.
    const auto raw = HllBiasRawEstimates();
    const auto bias = HllBiasValues();
    // Finds the first table entry not below e. Between the ends raw[hi - 1] < e <= raw[hi] holds,
    // so the division below has a positive divisor; outside the table the nearest end's bias is
    // used.
    size_t hi = static_cast<size_t>(std::lower_bound(raw.begin(), raw.end(), e) - raw.begin());
    double b;
    if (hi == 0) {
      b = bias[0];
    } else if (hi >= raw.size()) {
      b = bias[raw.size() - 1];
    } else {
      const double t = (e - raw[hi - 1]) / (raw[hi] - raw[hi - 1]);
      b = bias[hi - 1] + t * (bias[hi] - bias[hi - 1]);
    }
    e -= b;
  }
  if (zeros > 0) {
    // Replaces the corrected estimate while about half the registers or more are empty. With 8192
    // zeros h is 16384 * ln 2, about 11357, which is under the threshold. The zeros check above
    // avoids dividing by zero.
    const double h = m * std::log(m / zeros);
    if (h <= kLinearCountingThreshold) e = h;
  }
  return e < 0 ? 0 : static_cast<uint64_t>(std::llround(e));
}

size_t HyperLogLog::memory_bytes() const {
  return sizeof(*this) + registers_.capacity() + 4 * (sparse_.capacity() + buffer_.capacity());
}

}  // namespace quarnel::aggregation
