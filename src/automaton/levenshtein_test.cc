// Levenshtein automata against a brute-force edit distance.
#include "automaton/levenshtein.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarnel::automaton {
namespace {

// Get is called twice for one (d, t) pair and must hand back the same object, so building many
// automata shares one set of tables. The state bound guards against table growth when the
// construction changes.
TEST(Levenshtein, ParametricTablesAreSmallAndComplete) {
  for (uint8_t d = 0; d <= 2; ++d) {
    for (bool t : {false, true}) {
      const LevenshteinBuilder& b = LevenshteinBuilder::Get(d, t);
      EXPECT_FALSE(b.window_overflowed()) << int(d) << t;
      EXPECT_LT(b.num_parametric_states(), 2000u);
      EXPECT_EQ(&b, &LevenshteinBuilder::Get(d, t));
    }
  }
}

// The "hlelo" rows separate the two distance kinds: swapping the adjacent "e" and "l" of "hello"
// costs one edit with t set, but two without it. The accented and Japanese rows show that edits
// count code points, not bytes: "naïve" to "naive" is one substitution although the byte lengths
// differ.
TEST(Levenshtein, Examples) {
  struct Case {
    const char* word;
    uint8_t d;
    bool t;
    bool prefix;
    const char* term;
    bool match;
  } cases[] = {
      {"helo", 1, true, false, "hello", true},    {"helo", 1, true, false, "help", true},
      {"helo", 0, true, false, "hello", false},   {"helo", 0, true, false, "helo", true},
      {"hello", 1, false, false, "hlelo", false}, {"hello", 2, false, false, "hlelo", true},
      {"hello", 1, true, false, "hlelo", true},   {"helo", 1, true, true, "helios", true},
      {"helo", 1, true, false, "helios", false},  {"", 1, true, false, "a", true},
      {"", 1, true, false, "ab", false},          {"ab", 2, true, false, "", true},
      {"naïve", 1, true, false, "naive", true},   {"日本語", 1, true, false, "日本", true},
      {"日本語", 1, true, false, "本日語", true},    {"日本語", 1, false, false, "本日語", false},
      {"abc", 1, true, false, "ab\xff", false},
  };
  for (const Case& c : cases) {
    auto dfa = LevenshteinBuilder::Get(c.d, c.t).Build(c.word, c.prefix);
    EXPECT_EQ(dfa->Matches(c.term), c.match) << c.word << " ~" << int(c.d) << " " << c.term;
  }
}

std::string RandomWord(std::mt19937& rng, int max_len) {
  // A small alphabet (with a two- and a three-byte character) so that
  // near misses are frequent.
  static const char* kChars[] = {"a", "b", "c", "d", "é", "語"};
  std::uniform_int_distribution<int> len(0, max_len);
  std::uniform_int_distribution<int> ch(0, 5);
  std::string s;
  // The length counts characters, so the string can hold up to three times as many bytes. A drawn
  // length of zero gives the empty word, which is a case worth covering.
  for (int i = len(rng); i > 0; --i) s += kChars[ch(rng)];
  return s;
}

TEST(Levenshtein, AgreesWithBruteForce) {
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    const std::string word = RandomWord(rng, 9);
    for (uint8_t d = 0; d <= 2; ++d) {
      for (bool t : {false, true}) {
        auto plain = LevenshteinBuilder::Get(d, t).Build(word, false);
        auto prefix = LevenshteinBuilder::Get(d, t).Build(word, true);
        for (int k = 0; k < 40; ++k) {
          std::string term = RandomWord(rng, 11);
          if (k % 2 == 0) {
            // A mutation of the word: closer on average.
            term = word;
            std::uniform_int_distribution<int> edits(0, 3);
            for (int e = edits(rng); e > 0 && !term.empty(); --e) {
              // The distribution is rebuilt for each edit because the term has just shrunk. The
              // loop condition rules out an empty term, for which size() - 1 would wrap around.
              std::uniform_int_distribution<size_t> at(0, term.size() - 1);
              term.erase(at(rng), 1);  // may break UTF-8: the automaton must refuse it then
            }
            term += RandomWord(rng, 2);
          }
          // Expected: brute force over code points, and no match on malformed UTF-8.
          bool well_formed = true;
          {
            uint64_t st = 0;
            for (char ch : term) {
              bool complete;
              uint32_t cp;
              st = Utf8Step::Feed(st, static_cast<uint8_t>(ch), &complete, &cp);
              if (st == Utf8Step::kInvalid) break;
            }
            // A term that ends in the middle of a character never reaches kInvalid, so the pending
            // check is needed to reject it as well.
            well_formed = st != Utf8Step::kInvalid && !Utf8Step::Pending(st);
          }
          // The short circuit keeps malformed terms away from EditDistance.
          const bool want = well_formed && EditDistance(word, term, t) <= d;
          ASSERT_EQ(plain->Matches(term), want) << word << " ~" << int(d) << " t=" << t << " " << term;
          bool want_prefix = false;
          if (well_formed) {
            const std::vector<uint32_t> cps = DecodeUtf8(term);
            std::string p;
            size_t pos = 0;
            // A prefix automaton should accept once some whole-character prefix is within d. The
            // loop tries the empty prefix first and the full term last: "helios" matches "helo" at
            // distance 1 because "hel" is already one deletion away.
            for (size_t i = 0; i <= cps.size() && !want_prefix; ++i) {
              if (i > 0) {
                // Advance one UTF-8 character.
                size_t len = 1;
                const uint8_t lead = static_cast<uint8_t>(term[pos]);
                // The lead byte alone gives the length here, because the term has passed the
                // well-formedness check.
                if (lead >= 0xF0) len = 4; else if (lead >= 0xE0) len = 3; else if (lead >= 0xC0) len = 2;
                p.append(term, pos, len);
                pos += len;
              }
              want_prefix = EditDistance(word, p, t) <= d;
            }
          }
          // After an accepted prefix anything is accepted, malformed bytes
          // included, so only well-formed terms are compared here.
          if (well_formed) {
            ASSERT_EQ(prefix->Matches(term), want_prefix)
                << "prefix " << word << " ~" << int(d) << " t=" << t << " " << term;
          }
        }
      }
    }
  }
}

TEST(Levenshtein, LongWordsBuildLinearly) {
  std::string word;
  for (int i = 0; i < 300; ++i) word += static_cast<char>('a' + (i * 7) % 26);
  auto dfa = LevenshteinBuilder::Get(2, true).Build(word, false);
  std::string term = word;
  // One deletion and two inserted letters make three edits, one more than allowed. Taking one "z"
  // out again leaves two, which must match.
  term.erase(100, 1);
  term.insert(200, "zz");
  EXPECT_FALSE(dfa->Matches(term));
  term.erase(200, 1);
  EXPECT_TRUE(dfa->Matches(term));
  // The bound allows 60 states per letter, so growth faster than linear in the word length would
  // show up here.
  EXPECT_LT(dfa->num_states(), 300u * 60u);
}

}  // namespace
}  // namespace quarnel::automaton
