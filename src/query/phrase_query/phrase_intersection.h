// The position intersections of phrase matching. Every list is ascending and
// without duplicates; positions are already shifted so that the terms of a
// true phrase occurrence report the same position.
//
// Exact (slop 0): equal positions.
//
// With a slop S the terms are intersected in phrase order.
//
// Two terms: SlopIntersectionCount walks both lists; a pair (c, r) matches
// when |c - r| <= S, and a match consumes r and every candidate up to r.
//
// Three or more terms: the carrying-slop walk. Every candidate p carries the
// slop s already spent on it. With i over the candidates and j over the
// right positions, e = s + |p - r|:
// - e > S: advance j when r <= p, else i;
// - otherwise, with lo = min(p, r), hi = max(p, r) and L the list holding lo
//   (the right list when r <= p): emit (lo, e); emit every following x of L
//   up to hi with s + (hi - x); emit (hi, t), t the slop of the last
//   emission before it; advance both; count one match.
// Once one list is exhausted, each remaining candidate p is emitted with
// s + |p - last right position|, and each remaining right position r with
// (last candidate's slop) + |r - last candidate|, when that is <= S.
// The emissions form the new candidates: ascending, each position once with
// the smallest slop emitted for it (an emission below an earlier one is
// merged into its place). The count is the number of matches; the tail
// emissions do not count. Slops are 32-bit values; sums are taken in 64 bits
// and never exceed S once kept, so nothing wraps.
//
// One token never fills both places of a pair the walk joins. A candidate is
// a bare position: at step k it may stand for the token of any earlier place
// j at that position, that is the token p - shift(j). A right position r of
// place k is the token r - shift(k); for a place j holding the same term
// they are one token when p - r = shift(j) - shift(k) = offset(k) - offset(j).
// Every pair the walk uses that is one token so is treated as beyond the
// slop: the tested pair advances as if e > S; a run element x paired with hi
// is not emitted (and hi takes t from the last x emitted); a tail pair is not
// emitted. For two terms this is exact: "x x"~1 never matches a single x.
// A phrase of one repeated term never matches a document holding that term
// once ("x x x"~2 and "x"). But the walk keeps positions, not the tokens that
// led to them: a token used away from the candidate's position is not seen,
// so "x x x"~2 still matches "a x b x c" (x at 1 and 3, one taken twice), and
// "x y x"~2 matches "y x".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quarnel {

// The earlier places of the term of the place being intersected (see above).
struct TokenReuse {
  // Ascending offsets of the same term at the places before this one.
  std::span<const uint32_t> earlier;
  // This place's offset.
  uint32_t offset = 0;

  // Whether candidate p and right position r are one token.
  bool refused(uint32_t p, uint32_t r) const;
};

// Keeps in `left` the positions also in `right`.
void IntersectExactInPlace(std::vector<uint32_t>& left, std::span<const uint32_t> right);
// Number of positions in both lists.
uint32_t CountExact(std::span<const uint32_t> left, std::span<const uint32_t> right);
// Whether the lists share a position.
bool AnyExact(std::span<const uint32_t> left, std::span<const uint32_t> right);
// Writes into `out` the positions in both lists.
void IntersectExactInto(std::span<const uint32_t> left, std::span<const uint32_t> right,
                        std::vector<uint32_t>& out);

// Two-term slop matches (see above); with `first_only` it stops at the first
// match, so the result is 0 or 1 and is non-zero exactly when the full count
// is.
uint32_t SlopIntersectionCount(std::span<const uint32_t> left, std::span<const uint32_t> right,
                               uint32_t slop, const TokenReuse& reuse = {},
                               bool first_only = false);

// Working buffers of the carrying-slop walk, reused from call to call.
struct CarryBuffers {
  // The elements [first, last] of one list emitted at slop `value` - x,
  // paired with `other` (the match's candidate or right position).
  struct Run {
    uint32_t first, last;
    uint64_t value;
    uint32_t other;
  };
  std::vector<uint64_t> candidate_slops;  // per candidate: smallest slop emitted, or none
  std::vector<uint64_t> right_slops;      // per right position
  std::vector<Run> candidate_runs, right_runs;
  std::vector<uint32_t> heap, aside;
  std::vector<uint32_t> out_positions;
  std::vector<uint32_t> out_slops;
};

// One step of the walk: replaces (positions, slops) by the emissions.
// `slops` has one entry per position.
void CarryingSlopIntersect(std::vector<uint32_t>& positions, std::vector<uint32_t>& slops,
                           std::span<const uint32_t> right, uint32_t slop,
                           const TokenReuse& reuse, CarryBuffers& buffers);
// The last step: the number of matches, the candidates unchanged;
// `first_only` as for SlopIntersectionCount.
uint32_t CarryingSlopCount(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                           std::span<const uint32_t> right, uint32_t slop,
                           const TokenReuse& reuse, bool first_only = false);

}  // namespace quarnel
