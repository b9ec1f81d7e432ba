#include "query/phrase_query/phrase_intersection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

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
      {{0}, {300}, 299, 0},           // slops above 255 hold their value
      {{0}, {300}, 300, 1},
      {{0}, {0xFFFFFFFFu}, 0xFFFFFFFEu, 0},
      {{0}, {0xFFFFFFFFu}, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slop " << c.slop);
    EXPECT_EQ(SlopIntersectionCount(c.left, c.right, c.slop), c.count);
    EXPECT_EQ(AnyWithinSlop(c.left, c.right, c.slop), c.count > 0);
  }
}

TEST(PhraseIntersection, CarryingSlopOutputIsAscendingUniqueWithOwnSlops) {
  struct Case {
    V positions, slops, right;
    uint32_t slop;
    V want_positions, want_slops;
    uint32_t count;
  };
  const Case cases[] = {
      // Both ends of a pair survive; the candidate between them keeps its own cost.
      {{1, 2}, {0, 0}, {3}, 5, {1, 2, 3}, {2, 1, 1}, 1},
      // A candidate reached cheaply keeps its own (smaller) carried slop.
      {{5, 6}, {3, 0}, {4}, 2, {4, 6}, {2, 2}, 1},
      {{1, 2}, {2, 0}, {3}, 1, {2, 3}, {1, 1}, 1},
      // Equal positions merge, keeping the lesser cost.
      {{3}, {1}, {3, 4}, 2, {3, 4}, {1, 2}, 2},
      // Nothing within the slop; empty sides.
      {{1}, {0}, {9}, 3, {}, {}, 0},
      {{}, {}, {1}, 3, {}, {}, 0},
      {{1}, {0}, {}, 3, {}, {}, 0},
      // Carried slops above 255 do not wrap.
      {{0}, {200}, {100}, 299, {}, {}, 0},
      {{0}, {200}, {100}, 300, {0, 100}, {300, 300}, 1},
  };
  CarryBuffers buffers;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "slop " << c.slop);
    EXPECT_EQ(CarryingSlopCount(c.positions, c.slops, c.right, c.slop, buffers), c.count);
    V p = c.positions, s = c.slops;
    CarryingSlopIntersect(p, s, c.right, c.slop, buffers);
    EXPECT_EQ(p, c.want_positions);
    EXPECT_EQ(s, c.want_slops);
  }
}

// Against the definition: every pair within the slop keeps both ends at the
// pair's cost; each position keeps its least cost.
TEST(PhraseIntersection, CarryingSlopMatchesAllPairsOnRandomLists) {
  std::mt19937 rng(7);
  CarryBuffers buffers;
  auto sorted_unique = [&](size_t n, uint32_t range) {
    V v;
    for (size_t i = 0; i < n; ++i) v.push_back(rng() % range);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  for (int iter = 0; iter < 3000; ++iter) {
    const uint32_t range = iter % 2 ? 30 : 3000;
    V p = sorted_unique(rng() % 6, range), r = sorted_unique(rng() % 6, range);
    V s;
    for (size_t i = 0; i < p.size(); ++i) s.push_back(rng() % 4);
    const uint32_t slop = iter % 3 == 0 ? 300 + rng() % 300 : rng() % 5;
    std::map<uint32_t, uint64_t> best;
    std::set<uint32_t> right_hit;
    for (size_t i = 0; i < p.size(); ++i) {
      for (uint32_t x : r) {
        const uint64_t e = s[i] + (p[i] > x ? p[i] - x : x - p[i]);
        if (e > slop) continue;
        for (uint32_t y : {p[i], x}) {
          auto it = best.find(y);
          if (it == best.end() || e < it->second) best[y] = e;
        }
        right_hit.insert(x);
      }
    }
    V want_p, want_s;
    for (auto [pos, cost] : best) {
      want_p.push_back(pos);
      want_s.push_back(static_cast<uint32_t>(cost));
    }
    EXPECT_EQ(CarryingSlopCount(p, s, r, slop, buffers), right_hit.size());
    CarryingSlopIntersect(p, s, r, slop, buffers);
    ASSERT_EQ(p, want_p) << "iteration " << iter;
    ASSERT_EQ(s, want_s) << "iteration " << iter;
  }
}

}  // namespace
}  // namespace quarnel
