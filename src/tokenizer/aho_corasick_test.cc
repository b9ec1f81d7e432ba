/*
 * Checks the matcher with small hand-computed cases and against a brute-force search that applies
 * the leftmost-longest rule directly. The random test compares the two for every start offset of
 * each haystack, which covers combinations of overlaps and failure links that the fixed cases do
 * not list.
 */
#include "tokenizer/aho_corasick.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarnel {
namespace {

// Leftmost-longest by definition: the smallest start, then the longest
// pattern there; the first index among equal patterns.
std::optional<AhoCorasick::Match> Reference(const std::vector<std::string>& patterns, std::string_view h,
                                            size_t from) {
  for (size_t start = from; start < h.size(); ++start) {
    std::optional<AhoCorasick::Match> best;
    for (size_t p = 0; p < patterns.size(); ++p) {
      const std::string& w = patterns[p];
      // The length is compared by subtraction, which cannot wrap because start < h.size().
      if (w.empty() || h.size() - start < w.size() || h.compare(start, w.size(), w) != 0) continue;
      // The strict comparison keeps the earlier index when two equal patterns match.
      if (!best || w.size() > best->end - best->start) best = AhoCorasick::Match{uint32_t(p), start, start + w.size()};
    }
    if (best) return best;
  }
  return std::nullopt;
}

TEST(AhoCorasickTest, LeftmostLongest) {
  const std::vector<std::string> patterns = {"he", "she", "his", "hers", "s"};
  auto ac = AhoCorasick::Build(patterns);
  ASSERT_TRUE(ac.ok());
  EXPECT_EQ(ac->find("ushers"), (AhoCorasick::Match{1, 1, 4}));  // "she" starts before "he"
  EXPECT_EQ(ac->find("ushers", 2), (AhoCorasick::Match{3, 2, 6}));  // "hers" is longer than "he"
  EXPECT_EQ(ac->find("xyz"), std::nullopt);
  // Starting at the end of the text is allowed and finds nothing.
  EXPECT_EQ(ac->find("ushers", 6), std::nullopt);
}

TEST(AhoCorasickTest, DuplicatePatternKeepsTheFirstIndex) {
  const std::vector<std::string> patterns = {"ab", "x", "ab"};
  auto ac = AhoCorasick::Build(patterns);
  ASSERT_TRUE(ac.ok());
  EXPECT_EQ(ac->find("zab"), (AhoCorasick::Match{0, 1, 3}));
}

TEST(AhoCorasickTest, AgreesWithBruteForceOnRandomInput) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(1234);
  auto random_string = [&](size_t max_len) {
    std::string s(rng() % (max_len + 1), 'a');
    // Three letters and short patterns make shared prefixes, overlaps and duplicates frequent;
    // empty patterns occur as well.
    for (char& c : s) c = static_cast<char>('a' + rng() % 3);
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns(1 + rng() % 8);
    for (auto& p : patterns) p = random_string(5);
    auto ac = AhoCorasick::Build(patterns);
    ASSERT_TRUE(ac.ok());
    const std::string h = random_string(30);
    // The bound is inclusive so that the empty remainder is searched too.
    for (size_t from = 0; from <= h.size(); ++from) {
      ASSERT_EQ(ac->find(h, from), Reference(patterns, h, from)) << "round " << round << " from " << from;
    }
  }
}

TEST(AhoCorasickTest, StateLimit) {
  const std::vector<std::string> patterns = {"abc", "abd"};  // root + a, b, c, d = 5 states
  EXPECT_TRUE(AhoCorasick::Build(patterns, 5).ok());
  // The fifth state, for the "d" of "abd", is refused because four already exist.
  auto too_small = AhoCorasick::Build(patterns, 4);
  ASSERT_FALSE(too_small.ok());
  EXPECT_NE(too_small.error().detail().find("more than 4 states"), std::string::npos) << too_small.error().detail();
}

}  // namespace
}  // namespace quarnel
