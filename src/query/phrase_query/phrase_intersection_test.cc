#include "query/phrase_query/phrase_intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "query/phrase_query/phrase_test_util.h"

namespace quarnel {
namespace {

using V = std::vector<uint32_t>;

TEST(PhraseIntersection, ExactAndTwoTermSlop) {
  V left = {1, 3, 5, 9};
  IntersectExactInPlace(left, V{3, 4, 9, 10});
  EXPECT_EQ(left, (V{3, 9}));
  EXPECT_EQ(CountExact(V{1, 2, 3}, V{2, 3, 4}), 2u);
  EXPECT_FALSE(AnyExact(V{1, 3}, V{2, 4}));
  V out;
  IntersectExactInto(V{1, 2, 3}, V{3}, out);
  EXPECT_EQ(out, (V{3}));

  struct Case {
    V left, right;
    uint32_t slop, count;
  };
  const Case cases[] = {
      {{5}, {4, 6}, 1, 1},            // one candidate serves one match
      {{1, 2}, {2}, 0, 1},
      {{1, 10}, {3, 12}, 2, 2},
      {{1}, {4}, 2, 0},
      {{4}, {1}, 3, 1},               // symmetric distance
      {{1, 2, 3}, {3}, 2, 1},         // a match uses every candidate up to r
      {{0}, {300}, 299, 0},           // slops above 255 hold their value
      {{0}, {300}, 300, 1},
      {{0}, {0xFFFFFFFFu}, 0xFFFFFFFEu, 0},
      {{0}, {0xFFFFFFFFu}, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slop " << c.slop);
    EXPECT_EQ(SlopIntersectionCount(c.left, c.right, c.slop), c.count);
    EXPECT_EQ(SlopIntersectionCount(c.left, c.right, c.slop, {}, true), c.count > 0 ? 1u : 0u);
  }
}

// "x x" (offsets 0, 1): shifted positions are token + 1 on the left and
// token on the right, so a pair at distance 1 with the right one below is
// one token.
TEST(PhraseIntersection, TwoTermsNeverUseOneTokenTwice) {
  const uint32_t earlier[] = {0};
  const TokenReuse reuse{earlier, 1};
  EXPECT_TRUE(reuse.refused(1, 0));
  EXPECT_FALSE(reuse.refused(0, 1));
  EXPECT_FALSE(reuse.refused(2, 0));
  EXPECT_FALSE(reuse.refused(1, 1));
  EXPECT_FALSE(TokenReuse{}.refused(1, 0));
  struct Case {
    V left, right;
    uint32_t slop, count;
  };
  const Case cases[] = {
      {{1}, {0}, 1, 0},                 // "x": one token
      {{1}, {0}, 5, 0},
      {{1, 2}, {0, 1}, 1, 1},           // "x x": once
      {{1, 3}, {0, 2}, 1, 1},           // "x y x": tokens 0 and 2
      {{1, 4}, {0, 3}, 1, 0},           // "x y y x": tokens 0 and 3
      {{1, 4}, {0, 3}, 2, 1},
      {{1, 2, 3}, {0, 1, 2}, 1, 2},     // "x x x": 0-1, then 1-2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slop " << c.slop << " left " << c.left.size());
    EXPECT_EQ(SlopIntersectionCount(c.left, c.right, c.slop, reuse), c.count);
    EXPECT_EQ(SlopIntersectionCount(c.left, c.right, c.slop, reuse, true), c.count > 0 ? 1u : 0u);
  }
}

TEST(PhraseIntersection, CarryingSlopWalkEmissions) {
  struct Case {
    V positions, slops, right;
    uint32_t slop;
    V want_positions, want_slops;
    uint32_t count;
  };
  const Case cases[] = {
      // p < r: the candidates up to r are emitted at p's carried slop.
      {{1, 2}, {0, 0}, {3}, 5, {1, 2, 3}, {2, 1, 1}, 1},
      {{1, 2}, {0, 3}, {3}, 5, {1, 2, 3}, {2, 1, 1}, 1},
      // r <= p: the right positions up to p are paired with p; p keeps the
      // slop of the last of them.
      {{5}, {0}, {2, 4}, 3, {2, 4, 5}, {3, 1, 1}, 1},
      // Equal positions of both lists are emitted once, the smaller slop
      // kept; the tail right position at the last candidate's slop.
      {{3}, {1}, {3, 4}, 2, {3, 4}, {1, 2}, 1},
      // (5, 4) is beyond the slop at 3 + 1 and 4 <= 5 moves the right list
      // on: (6, 4) is never tested, 6 only comes out of the tail.
      {{5, 6}, {3, 0}, {4}, 2, {6}, {2}, 0},
      // An emission below an earlier one merges into its place: the pair
      // (1, 5) emits 1..5 at slop 0 + (5 - x); the next pair (2, 6) emits 2
      // again at 2 + 4 (kept 3), 3 at 2 + 3 (kept 2) and 6 at 5; the tail
      // emits 3 once more at 0 + 3 (kept 2).
      {{1, 2, 3}, {0, 2, 0}, {5, 6}, 9, {1, 2, 3, 5, 6}, {4, 3, 2, 2, 5}, 2},
      // Tail emissions: candidates left after the right list.
      {{1, 2, 9}, {0, 0, 0}, {2}, 3, {1, 2}, {1, 0}, 1},
      // Tail emissions: right positions left, at the last candidate's slop.
      {{4}, {1}, {4, 5, 6, 9}, 3, {4, 5, 6}, {1, 2, 3}, 1},
      // Nothing within the slop; empty sides.
      {{1}, {0}, {9}, 3, {}, {}, 0},
      {{}, {}, {1}, 3, {}, {}, 0},
      {{1}, {0}, {}, 3, {}, {}, 0},
      // Carried slops above 255 do not wrap.
      {{0}, {200}, {100}, 299, {}, {}, 0},
      {{0}, {200}, {100}, 300, {0, 100}, {300, 300}, 1},
      {{0}, {0xFFFFFFF0u}, {0xF}, 0xFFFFFFFFu, {0, 0xF}, {0xFFFFFFFFu, 0xFFFFFFFFu}, 1},
  };
  CarryBuffers buffers;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slop " << c.slop << " positions " << c.positions.size());
    EXPECT_EQ(CarryingSlopCount(c.positions, c.slops, c.right, c.slop, {}), c.count);
    EXPECT_EQ(CarryingSlopCount(c.positions, c.slops, c.right, c.slop, {}, true), c.count > 0 ? 1u : 0u);
    V p = c.positions, s = c.slops;
    CarryingSlopIntersect(p, s, c.right, c.slop, {}, buffers);
    EXPECT_EQ(p, c.want_positions);
    EXPECT_EQ(s, c.want_slops);
  }
}

// Against the plain model: random lists, random repeated-word places.
TEST(PhraseIntersection, CarryingSlopWalkAgreesWithModelOnRandomLists) {
  std::mt19937 rng(7);
  CarryBuffers buffers;
  auto sorted_unique = [&](size_t n, uint32_t range) {
    V v;
    for (size_t i = 0; i < n; ++i) v.push_back(rng() % range);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  for (int iter = 0; iter < 4000; ++iter) {
    const uint32_t range = iter % 2 ? 30 : 3000;
    // Place k = 2 of a phrase whose earlier places (offsets 0 and 1 or 0
    // and 2) may hold the same word.
    std::vector<phrase_model::Place> places(3);
    places[0].word = "x";
    places[1].word = rng() % 2 ? "x" : "y";
    places[2].word = "x";
    places[0].offset = 0;
    places[1].offset = 1 + rng() % 2;
    places[2].offset = places[1].offset + rng() % 2;
    // Long lists give long overlapping runs.
    const size_t len = iter % 5 == 0 ? 40 : 7;
    places[2].shifted = sorted_unique(rng() % len, range);
    V p = sorted_unique(rng() % len, range);
    V s;
    std::map<uint32_t, uint64_t> c;
    for (uint32_t x : p) {
      s.push_back(rng() % 4 == 0 ? 0 : rng() % 6);
      c.emplace(x, s.back());
    }
    const uint32_t slop = iter % 3 == 0 ? 300 + rng() % 300 : 1 + rng() % 5;
    std::vector<uint32_t> earlier;
    for (int j = 0; j < 2; ++j) {
      if (places[j].word == "x") earlier.push_back(static_cast<uint32_t>(places[j].offset));
    }
    const TokenReuse reuse{earlier, static_cast<uint32_t>(places[2].offset)};
    const phrase_model::Step want = phrase_model::Walk(places, 2, places[2].offset, c, slop);
    const std::span<const uint32_t> right = places[2].shifted;
    ASSERT_EQ(CarryingSlopCount(p, s, right, slop, reuse), want.count) << "iteration " << iter;
    ASSERT_EQ(CarryingSlopCount(p, s, right, slop, reuse, true), want.count > 0 ? 1u : 0u);
    CarryingSlopIntersect(p, s, right, slop, reuse, buffers);
    V want_p, want_s;
    for (auto [pos, t] : want.next) {
      want_p.push_back(pos);
      want_s.push_back(static_cast<uint32_t>(t));
    }
    ASSERT_EQ(p, want_p) << "iteration " << iter;
    ASSERT_EQ(s, want_s) << "iteration " << iter;
  }
}

}  // namespace
}  // namespace quarnel
