// The position intersections of phrase matching. Every list is ascending and
// without duplicates; positions are already shifted so that the terms of a
// true phrase occurrence report the same position.
//
// Exact (slop 0): equal positions.
//
// Two terms with slop S: a pair (c, r) matches when |c - r| <= S.
// SlopIntersectionCount counts a matching in which each position of either
// list is used at most once, pairing greedily in ascending order.
//
// Three or more terms with slop S: the terms are joined one after the other
// (in the order the scorer intersects them). Each position of the running
// candidate list carries the slop already spent to reach it. Joining a term
// with positions R: a candidate (p, s) and r in R form a pair of cost
// e = s + |p - r|; when e <= S both p and r survive with cost e. The new
// candidate list holds every surviving position once, with the least cost
// of all the pairs it belongs to, ascending. A document matches when joining
// the last term leaves a survivor; the phrase count is the number of the
// last term's positions that survive. Costs are 64-bit sums of 32-bit
// values, so no slop wraps around.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quarnel {

// Keeps in `left` the positions also in `right`.
void IntersectExactInPlace(std::vector<uint32_t>& left, std::span<const uint32_t> right);
// Number of positions in both lists.
uint32_t CountExact(std::span<const uint32_t> left, std::span<const uint32_t> right);
// Whether the lists share a position.
bool AnyExact(std::span<const uint32_t> left, std::span<const uint32_t> right);
// Writes into `out` the positions in both lists.
void IntersectExactInto(std::span<const uint32_t> left, std::span<const uint32_t> right,
                        std::vector<uint32_t>& out);

// Two-term slop matching (see above).
uint32_t SlopIntersectionCount(std::span<const uint32_t> left, std::span<const uint32_t> right,
                               uint32_t slop);
// Whether some pair is within the slop.
bool AnyWithinSlop(std::span<const uint32_t> left, std::span<const uint32_t> right, uint32_t slop);

// Working buffers of the carrying-slop join, reused from call to call.
struct CarryBuffers {
  std::vector<uint32_t> out_positions;
  std::vector<uint32_t> out_slops;
  std::vector<uint64_t> right_costs;
};

// Joins one term: replaces (positions, slops) by the survivors and their
// costs. `slops` has one entry per position.
void CarryingSlopIntersect(std::vector<uint32_t>& positions, std::vector<uint32_t>& slops,
                           std::span<const uint32_t> right, uint32_t slop, CarryBuffers& buffers);
// Joins the last term without changing the candidates: the number of
// right positions that survive.
uint32_t CarryingSlopCount(std::span<const uint32_t> positions, std::span<const uint32_t> slops,
                           std::span<const uint32_t> right, uint32_t slop, CarryBuffers& buffers);

}  // namespace quarnel
