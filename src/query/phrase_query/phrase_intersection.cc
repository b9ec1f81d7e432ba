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

bool TokenReuse::refused(uint32_t p, uint32_t r) const {
  if (earlier.empty() || p < r || p - r > offset) return false;
  return std::binary_search(earlier.begin(), earlier.end(), offset - (p - r));
}

namespace {

inline uint64_t Dist(uint32_t a, uint32_t b) { return a < b ? uint64_t{b} - a : uint64_t{a} - b; }

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

inline void KeepSmaller(uint64_t& slot, uint64_t slop) { slot = std::min(slot, slop); }

}  // namespace

uint32_t SlopIntersectionCount(std::span<const uint32_t> left, std::span<const uint32_t> right,
                               uint32_t slop, const TokenReuse& reuse, bool first_only) {
  size_t i = 0, j = 0;
  uint32_t k = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t c = left[i], r = right[j];
    if (Dist(c, r) <= slop && !reuse.refused(c, r)) {
      if (first_only) return 1;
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

uint32_t CarryingSlopCount(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                           std::span<const uint32_t> right, uint32_t slop,
                           const TokenReuse& reuse, bool first_only) {
  size_t i = 0, j = 0;
  uint32_t n = 0;
  while (i < positions.size() && j < right.size()) {
    const uint32_t p = positions[i], r = right[j];
    if (slops[i] + Dist(p, r) > slop || reuse.refused(p, r)) {
      if (r <= p) {
        ++j;
      } else {
        ++i;
      }
      continue;
    }
    if (first_only) return 1;
    ++n;
    ++i;
    ++j;
  }
  return n;
}

namespace {

// Emits the runs of one list: each element x gets the smallest value - x of
// the runs holding it whose pair is not one token. The runs come in the
// order of the walk, so both their first and last elements ascend; a sweep
// over the list keeps the runs begun in a heap by value, dropping ended ones
// as they surface. Every element costs a heap look-up, plus one step for
// each run that holds it as one token (only with repeated terms).
void EmitRuns(std::span<const uint32_t> list, const std::vector<CarryBuffers::Run>& runs,
              bool runs_of_candidates, const TokenReuse& reuse, std::vector<uint64_t>& best,
              CarryBuffers& b) {
  if (runs.empty()) return;
  auto later = [&](uint32_t x, uint32_t y) { return runs[x].value > runs[y].value; };
  auto refused = [&](const CarryBuffers::Run& run, uint32_t value) {
    return runs_of_candidates ? reuse.refused(value, run.other) : reuse.refused(run.other, value);
  };
  std::vector<uint32_t>& heap = b.heap;
  heap.clear();
  size_t next = 0;
  for (uint32_t x = runs.front().first; x < list.size(); ++x) {
    while (next < runs.size() && runs[next].first <= x) {
      heap.push_back(static_cast<uint32_t>(next++));
      std::push_heap(heap.begin(), heap.end(), later);
    }
    b.aside.clear();
    while (!heap.empty()) {
      const CarryBuffers::Run& top = runs[heap.front()];
      const bool ended = top.last < x;
      if (!ended && !refused(top, list[x])) {
        KeepSmaller(best[x], top.value - list[x]);
        break;
      }
      std::pop_heap(heap.begin(), heap.end(), later);
      if (!ended) b.aside.push_back(heap.back());
      heap.pop_back();
    }
    for (uint32_t t : b.aside) {
      heap.push_back(t);
      std::push_heap(heap.begin(), heap.end(), later);
    }
    if (heap.empty() && next == runs.size()) break;
  }
}

}  // namespace

void CarryingSlopIntersect(std::vector<uint32_t>& positions, std::vector<uint32_t>& slops,
                           std::span<const uint32_t> right, uint32_t slop,
                           const TokenReuse& reuse, CarryBuffers& b) {
  const size_t nc = positions.size(), nr = right.size();
  if (nc == 0 || nr == 0) {
    positions.clear();
    slops.clear();
    return;
  }
  // Every emitted position is an element of one of the two lists, so the
  // emissions are kept per element, the smallest slop winning; merging both
  // lists at the end gives the ascending output without duplicates. The
  // elements a match emits between lo and hi (its run) are recorded as a
  // range and emitted afterwards in one sweep per list: runs of successive
  // matches overlap, and emitting them one element at a time would cost the
  // product of the list lengths.
  std::vector<uint64_t>& cand = b.candidate_slops;
  std::vector<uint64_t>& rig = b.right_slops;
  cand.assign(nc, kNone);
  rig.assign(nr, kNone);
  b.candidate_runs.clear();
  b.right_runs.clear();
  size_t i = 0, j = 0;
  // First elements above the current hi; hi never decreases.
  size_t cand_end = 0, right_end = 0;
  while (i < nc && j < nr) {
    const uint32_t p = positions[i], r = right[j];
    const uint64_t s = slops[i];
    const uint64_t e = s + Dist(p, r);
    if (e > slop || reuse.refused(p, r)) {
      if (r <= p) {
        ++j;
      } else {
        ++i;
      }
      continue;
    }
    // t: the slop of the last element emitted before hi.
    uint64_t t = e;
    if (r <= p) {
      // lo = r in the right list, hi = p: the right positions between are
      // paired with p.
      KeepSmaller(rig[j], e);
      while (right_end < nr && right[right_end] <= p) ++right_end;
      if (j + 1 < right_end) {
        b.right_runs.push_back({static_cast<uint32_t>(j + 1), static_cast<uint32_t>(right_end - 1), s + p, p});
        for (size_t x = right_end - 1; x > j; --x) {
          if (!reuse.refused(p, right[x])) {
            t = s + (p - right[x]);
            break;
          }
        }
      }
      KeepSmaller(cand[i], t);
    } else {
      // lo = p in the candidates, hi = r: the candidates between are paired
      // with r, at p's carried slop.
      KeepSmaller(cand[i], e);
      while (cand_end < nc && positions[cand_end] <= r) ++cand_end;
      if (i + 1 < cand_end) {
        b.candidate_runs.push_back({static_cast<uint32_t>(i + 1), static_cast<uint32_t>(cand_end - 1), s + r, r});
        for (size_t x = cand_end - 1; x > i; --x) {
          if (!reuse.refused(positions[x], r)) {
            t = s + (r - positions[x]);
            break;
          }
        }
      }
      KeepSmaller(rig[j], t);
    }
    ++i;
    ++j;
  }
  EmitRuns(positions, b.candidate_runs, true, reuse, cand, b);
  EmitRuns(right, b.right_runs, false, reuse, rig, b);
  if (i < nc) {
    const uint32_t r_last = right[nr - 1];
    for (; i < nc; ++i) {
      const uint64_t t = slops[i] + Dist(positions[i], r_last);
      if (t <= slop && !reuse.refused(positions[i], r_last)) KeepSmaller(cand[i], t);
    }
  } else if (j < nr) {
    const uint32_t p_last = positions[nc - 1];
    const uint64_t s_last = slops[nc - 1];
    for (; j < nr; ++j) {
      const uint64_t t = s_last + Dist(right[j], p_last);
      if (t <= slop && !reuse.refused(p_last, right[j])) KeepSmaller(rig[j], t);
    }
  }
  b.out_positions.clear();
  b.out_slops.clear();
  auto put = [&](uint32_t x, uint64_t t) {
    b.out_positions.push_back(x);
    b.out_slops.push_back(static_cast<uint32_t>(t));
  };
  i = 0;
  j = 0;
  while (i < nc || j < nr) {
    if (j == nr || (i < nc && positions[i] < right[j])) {
      if (cand[i] != kNone) put(positions[i], cand[i]);
      ++i;
    } else if (i == nc || right[j] < positions[i]) {
      if (rig[j] != kNone) put(right[j], rig[j]);
      ++j;
    } else {
      const uint64_t t = std::min(cand[i], rig[j]);
      if (t != kNone) put(right[j], t);
      ++i;
      ++j;
    }
  }
  positions.swap(b.out_positions);
  slops.swap(b.out_slops);
}

}  // namespace quarnel
