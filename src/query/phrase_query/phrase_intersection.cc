#include "query/phrase_query/phrase_intersection.h"

#include <algorithm>
#include <limits>

namespace quarnel {

void IntersectExactInPlace(std::vector<uint32_t>& left, std::span<const uint32_t> right) {
  size_t i = 0, j = 0, k = 0;
  const size_t nl = left.size(), nr = right.size();
  while (i < nl && j < nr) {
    const uint32_t a = left[i], b = right[j];
    if (a < b) {
      ++i;
    } else if (b < a) {
      ++j;
    } else {
      left[k++] = a;
      ++i;
      ++j;
    }
  }
  left.resize(k);
}

uint32_t CountExact(std::span<const uint32_t> left, std::span<const uint32_t> right) {
  size_t i = 0, j = 0;
  uint32_t n = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t a = left[i], b = right[j];
    i += a <= b;
    j += b <= a;
    n += a == b;
  }
  return n;
}

bool AnyExact(std::span<const uint32_t> left, std::span<const uint32_t> right) {
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t a = left[i], b = right[j];
    if (a == b) return true;
    i += a < b;
    j += b < a;
  }
  return false;
}

void IntersectExactInto(std::span<const uint32_t> left, std::span<const uint32_t> right,
                        std::vector<uint32_t>& out) {
  out.clear();
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t a = left[i], b = right[j];
    if (a == b) out.push_back(a);
    i += a <= b;
    j += b <= a;
  }
}

namespace {
inline uint64_t Dist(uint32_t a, uint32_t b) { return a < b ? uint64_t{b} - a : uint64_t{a} - b; }
}  // namespace

uint32_t SlopIntersectionCount(std::span<const uint32_t> left, std::span<const uint32_t> right,
                               uint32_t slop) {
  size_t i = 0, j = 0;
  uint32_t k = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t c = left[i], r = right[j];
    if (Dist(c, r) <= slop) {
      // Every candidate up to r is used by this match (at least one).
      ++i;
      while (i < left.size() && left[i] <= r) ++i;
      ++k;
      ++j;
    } else if (c < r) {
      ++i;
    } else {
      ++j;
    }
  }
  return k;
}

bool AnyWithinSlop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop) {
  // The closest pair is adjacent in the merged order, which this walk visits.
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t c = left[i], r = right[j];
    if (Dist(c, r) <= slop) return true;
    if (c >= r) {
      ++j;
    } else {
      ++i;
    }
  }
  return false;
}

namespace {

// right_costs[j] = min over candidates of s + |p - right[j]|: the least cost
// of a pair holding right[j]. Two linear passes: candidates at or below r
// (min of s - p, plus r) and candidates at or above r (min of s + p, minus r).
void RightCosts(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                std::span<const uint32_t> right, std::vector<uint64_t>& costs) {
  constexpr int64_t kInf = std::numeric_limits<int64_t>::max() / 4;
  costs.assign(right.size(), static_cast<uint64_t>(kInf));
  int64_t best = kInf;
  size_t i = 0;
  for (size_t j = 0; j < right.size(); ++j) {
    const uint32_t r = right[j];
    for (; i < positions.size() && positions[i] <= r; ++i) {
      best = std::min(best, static_cast<int64_t>(slops[i]) - static_cast<int64_t>(positions[i]));
    }
    if (best != kInf) costs[j] = static_cast<uint64_t>(best + static_cast<int64_t>(r));
  }
  best = kInf;
  size_t k = positions.size();
  for (size_t j = right.size(); j-- > 0;) {
    const uint32_t r = right[j];
    for (; k > 0 && positions[k - 1] >= r; --k) {
      best = std::min(best, static_cast<int64_t>(slops[k - 1]) + static_cast<int64_t>(positions[k - 1]));
    }
    if (best != kInf) {
      costs[j] = std::min(costs[j], static_cast<uint64_t>(best - static_cast<int64_t>(r)));
    }
  }
}

}  // namespace

void CarryingSlopIntersect(std::vector<uint32_t>& positions, std::vector<uint32_t>& slops,
                           std::span<const uint32_t> right, uint32_t slop, CarryBuffers& b) {
  b.out_positions.clear();
  b.out_slops.clear();
  if (positions.empty() || right.empty()) {
    positions.clear();
    slops.clear();
    return;
  }
  RightCosts(positions, slops, right, b.right_costs);
  // Merge the surviving candidates (cost: own slop + distance to the nearest
  // right position) with the surviving right positions, ascending; a
  // position in both lists keeps its lesser cost.
  auto emit = [&](uint32_t x, uint64_t cost) {
    if (cost > slop) return;
    const uint32_t c = static_cast<uint32_t>(cost);
    if (!b.out_positions.empty() && b.out_positions.back() == x) {
      b.out_slops.back() = std::min(b.out_slops.back(), c);
    } else {
      b.out_positions.push_back(x);
      b.out_slops.push_back(c);
    }
  };
  size_t i = 0, j = 0;
  size_t near = 0;  // first right position >= positions[i]
  while (i < positions.size() || j < right.size()) {
    if (j >= right.size() || (i < positions.size() && positions[i] <= right[j])) {
      const uint32_t p = positions[i];
      while (near < right.size() && right[near] < p) ++near;
      uint64_t d = std::numeric_limits<uint64_t>::max();
      if (near < right.size()) d = Dist(p, right[near]);
      if (near > 0) d = std::min(d, Dist(p, right[near - 1]));
      emit(p, uint64_t{slops[i]} + d);
      ++i;
    } else {
      emit(right[j], b.right_costs[j]);
      ++j;
    }
  }
  positions.swap(b.out_positions);
  slops.swap(b.out_slops);
}

uint32_t CarryingSlopCount(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                           std::span<const uint32_t> right, uint32_t slop, CarryBuffers& b) {
  if (positions.empty() || right.empty()) return 0;
  RightCosts(positions, slops, right, b.right_costs);
  uint32_t n = 0;
  for (uint64_t c : b.right_costs) n += c <= slop;
  return n;
}

}  // namespace quarnel
