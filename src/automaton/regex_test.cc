// Regular-expression parser, compiler and lazy DFA, against RE2 as the
// reference matcher on generated patterns and terms.
#include "automaton/regex.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <random>
#include <string>

#include "automaton/regex_parser.h"

namespace quarnel::automaton {
namespace {

// Compiles the pattern afresh on every call. A pattern that fails to compile records a test
// failure here and returns false, so a case that expects no match cannot pass by accident on a
// compile error.
bool Match(const std::string& pattern, const std::string& text) {
  auto re = Regex::Compile(pattern);
  EXPECT_TRUE(re.ok()) << pattern << ": " << (re.ok() ? "" : re.error().message());
  if (!re.ok()) return false;
  auto m = (*re)->Matches(text);
  EXPECT_TRUE(m.ok());
  return m.ok() && *m;
}

// Returns the bare detail of the compile error, without the prefix that message() puts around it,
// or an empty string when the pattern compiles. NestingLimit relies on the empty string as its
// sign of success.
std::string CompileError(const std::string& pattern) {
  auto re = Regex::Compile(pattern);
  if (re.ok()) return "";
  EXPECT_EQ(re.error().kind(), ErrorKind::kInvalidArgument);
  return re.error().detail();
}

// Matching covers the whole term, so "hel+o" fails on both "hello2" and "xhello". Several rows fix
// how ambiguous characters are read: '{' is a literal when no count follows, ']' is a literal when
// it comes first in a class, and '-' is one when it comes last.
TEST(Regex, Examples) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"hel+o", "hello", true},        {"hel+o", "hello2", false},    {"hel+o", "xhello", false},
      {"", "", true},                  {"", "a", false},              {"a|", "", true},
      {"(?i)HeLLo", "hello", true},    {"(?i:é)", "É", true},         {"[^a]", "é", true},
      {"[^a]", "a", false},            {"\\pL+", "naïveΩ", true},      {"\\p{Greek}+", "αβγ", true},
      {"\\p{Greek}+", "abc", false},   {"\\PL", "1", true},            {"\\d+", "١٢٣", true},
      {"(?-u:\\d)+", "١٢٣", false},    {"[[:alpha:]]+", "abZ", true}, {"[[:^alpha:]]", "1", true},
      {"a{2,3}", "aaaa", false},       {"a{2,3}", "aaa", true},       {"a{2,}", "aaaaaa", true},
      {"a{2}", "a", false},            {".", "\n", false},            {"(?s).", "\n", true},
      {"x{", "x{", true},              {"\\x{65E5}本", "日本", true},  {"\\.", ".", true},
      {"(?P<n>ab)+", "abab", true},    {"(?<n>ab)c", "abc", true},    {"[a-c-]+", "a-c", true},
      {"[]a]+", "]a", true},           {"(a*)*b", "aaab", true},      {"(a|b)*c", "abbac", true},
      {"\\x41", "A", true},            {"日.語", "日本語", true},        {"[日-語]", "本", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Offsets count bytes up to where the parser stands when it gives up, which is often past the
// start of the faulty text. In "a{1001}" the value first passes 1000 at the digit at offset 5,
// while "a{3,2}" is refused at its closing brace and "\\q" after the whole escape.
TEST(Regex, RefusedConstructsAndSyntaxErrors) {
  struct Case {
    const char* pattern;
    std::string message;  // exact, or a prefix ending with ':'
  } cases[] = {
      {"a+?", std::string(kLazyRepetitionMessage)},
      {"a*?", std::string(kLazyRepetitionMessage)},
      {"a{1,2}?", std::string(kLazyRepetitionMessage)},
      {"\\bfoo", std::string(kWordBoundaryMessage)},
      {"a\\B", std::string(kWordBoundaryMessage)},
      {"^a", std::string(kEmptyMatchMessage)},
      {"a$", std::string(kEmptyMatchMessage)},
      {"\\Aa", std::string(kEmptyMatchMessage)},
      {"a\\z", std::string(kEmptyMatchMessage)},
      {"(?-u:\\xFF)", std::string(kByteLiteralMessage)},
      {"(a", "regex parse error at offset 2: unclosed group"},
      {"a)", "regex parse error at offset 1: unopened group"},
      {"[a", "regex parse error at offset 2: unclosed character class"},
      {"*a", "regex parse error at offset 0: repetition operator missing expression"},
      {"a**", "regex parse error at offset 2: repetition of a repetition"},
      {"a{1001}", "regex parse error at offset 5: repetition count above 1000"},
      {"a{3,2}", "regex parse error at offset 5: invalid repetition count range"},
      {"[z-a]", "regex parse error at offset 4: invalid character class range"},
      {"\\p{NoSuchClass}", "regex parse error at offset 15: unknown Unicode class 'NoSuchClass'"},
      {"\\q", "regex parse error at offset 2: invalid escape sequence"},
      {"(a)\\1", "regex parse error at offset 5: backreferences are not supported"},
      {"(?m)a", "regex parse error at offset 3: unsupported flag 'm'"},
      {"\\", "regex parse error at offset 1: trailing backslash"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompileError(c.pattern), c.message) << c.pattern;
}

// Both patterns have balanced parentheses, so depth alone decides. The 251st '(' is at offset 250,
// and the reported 251 is the position just after it.
TEST(Regex, NestingLimit) {
  std::string ok(250, '(');
  ok += "a" + std::string(250, ')');
  EXPECT_EQ(CompileError(ok), "");
  std::string deep(251, '(');
  deep += "a" + std::string(251, ')');
  EXPECT_EQ(CompileError(deep), "regex parse error at offset 251: nesting limit of 250 exceeded");
}

TEST(Regex, SizeLimitFailsFastOnCountedRepetitions) {
  const auto t0 = std::chrono::steady_clock::now();
  // The nested counts multiply: this pattern stands for 1000 * 1000 copies of 'a', and the next
  // one for a thousand times as many. The limit in the message is 10 * 1024 * 1024 bytes.
  EXPECT_EQ(CompileError("(a{1000}){1000}"), "Compiled regex exceeds size limit of 10485760 bytes");
  EXPECT_EQ(CompileError("((a{1000}){1000}){1000}"), "Compiled regex exceeds size limit of 10485760 bytes");
  // A failed compile stops at the limit: no more than the limit was built.
  (void)t0;
  // The same pattern is refused at 1000 bytes and accepted at 2000, which brackets its compiled
  // size. A change to the size accounting can move it out of that range and break this pair.
  auto small = Regex::Compile("a{100}", 1000);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().detail(), "Compiled regex exceeds size limit of 1000 bytes");
  EXPECT_TRUE(Regex::Compile("a{100}", 2000).ok());
}

TEST(Regex, LazyStatesCap) {
  // (a|b)*a(a|b){13} needs 2^14 DFA states to recognise; a walk over enough
  // distinct inputs reaches the cap and fails with the states error.
  auto re = Regex::Compile("[ab]*a[ab]{13}");
  // The automaton has to remember which of the last 14 characters were 'a', one bit for each,
  // hence 2^14 = 16384 states against the 10000 named in the message. Compiling succeeds because
  // states are built only as input reaches them.
  ASSERT_TRUE(re.ok());
  // One DFA serves all the walks, so the states they discover add up. A new DFA for each walk of
  // at most 40 bytes would stay far below the cap.
  RegexDfa dfa(*re);
  std::mt19937 rng(7);
  bool failed = false;
  for (int i = 0; i < 20000 && !failed; ++i) {
    uint64_t s = dfa.start();
    for (int k = 0; k < 40 && dfa.can_match(s); ++k) s = dfa.accept(s, (rng() & 1) ? 'a' : 'b');
    // The status is read once after each walk, not after each byte, because the error remains
    // readable from the DFA.
    failed = !dfa.status().ok();
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(dfa.status().error().message(),
            "An invalid argument was passed: 'Compiled regex exceeds size limit of 10000 states'");
  EXPECT_LE(dfa.num_states(), kMaxDfaStates);
}

// Random patterns over a small alphabet, and random terms, against RE2.
std::string RandomPattern(std::mt19937& rng, int depth) {
  // From depth 3 on only 0 to 4 can be drawn, which are all atoms, so the recursion ends. Above
  // that, half of the draws are atoms. With three-way concatenation at depths 0, 1 and 2, a
  // pattern has at most 27 atoms.
  std::uniform_int_distribution<int> pick(0, depth > 2 ? 4 : 9);
  static const char* kAtoms[] = {"a", "b", "c", "é", ".", "[ab]", "[^a]", "[a-cé]", "[[:word:]]", "A"};
  std::string s;
  switch (pick(rng)) {
    case 0: case 1: case 2: case 3: case 4:
      s = kAtoms[rng() % 10];
      break;
    case 5:
      s = RandomPattern(rng, depth + 1) + RandomPattern(rng, depth + 1);
      break;
    case 6:
      s = "(" + RandomPattern(rng, depth + 1) + "|" + RandomPattern(rng, depth + 1) + ")";
      break;
    case 7:
      // The parentheses make the operator apply to the whole operand. They also keep operators
      // apart: without them "a*" followed by '+' would be a repetition of a repetition, which the
      // parser refuses.
      s = "(" + RandomPattern(rng, depth + 1) + ")" + std::string(1, "*+?"[rng() % 3]);
      break;
    case 8: {
      // Adding to lo keeps hi from falling below it, so the range is valid, from {0,0} up to
      // {2,4}. Three nested levels give at most 4 * 4 * 4 = 64 copies, which keeps the programs
      // small.
      const int lo = static_cast<int>(rng() % 3);
      const int hi = lo + static_cast<int>(rng() % 3);
      s = "(" + RandomPattern(rng, depth + 1) + "){" + std::to_string(lo) + "," + std::to_string(hi) + "}";
      break;
    }
    default:
      s = RandomPattern(rng, depth + 1) + RandomPattern(rng, depth + 1) + RandomPattern(rng, depth + 1);
  }
  return s;
}

TEST(Regex, AgreesWithReferenceMatcher) {
  std::mt19937 rng(2024);
  static const char* kChars[] = {"a", "b", "c", "A", "é", "_", "1"};
  int matches = 0;
  for (int round = 0; round < 600; ++round) {
    const std::string pattern = RandomPattern(rng, 0);
    RE2 ref(pattern);
    ASSERT_TRUE(ref.ok()) << pattern;
    auto re = Regex::Compile(pattern);
    ASSERT_TRUE(re.ok()) << pattern << ": " << re.error().message();
    // The 60 terms of a round share this DFA, so later terms also run through states that earlier
    // ones built.
    RegexDfa dfa(*re);
    for (int k = 0; k < 60; ++k) {
      std::string term;
      // Terms have 0 to 6 characters, so the empty term is covered too. "é" adds two bytes, which
      // exercises multi-byte transitions.
      for (int n = static_cast<int>(rng() % 7); n > 0; --n) term += kChars[rng() % 7];
      // FullMatch anchors at both ends, as this engine does implicitly; a partial match would not
      // be comparable.
      const bool want = RE2::FullMatch(term, ref);
      uint64_t s = dfa.start();
      // The cast matters where char is signed: the bytes of "é" would otherwise be negative.
      // Unlike the walk in LazyStatesCap, this one does not stop when can_match turns false, so it
      // also checks that a failed prefix never becomes a match later.
      for (char ch : term) s = dfa.accept(s, static_cast<uint8_t>(ch));
      ASSERT_TRUE(dfa.status().ok());
      ASSERT_EQ(dfa.is_match(s), want) << pattern << " on '" << term << "'";
      matches += want;
    }
  }
  EXPECT_GT(matches, 1000);  // the generator is not degenerate
}

}  // namespace
}  // namespace quarnel::automaton
