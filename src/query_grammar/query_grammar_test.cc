#include "query_grammar/query_grammar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarnel {
namespace {

// Turns a failed parse into a marker text, so that a table row shows it as an ordinary mismatch.
// The exact flag is not requested here, so approximate spellings pass unnoticed.
std::string Strict(const std::string& q) {
  auto ast = ParseQueryStrict(q);
  return ast ? PrintQuery(*ast) : "<syntax error>";
}

struct Case {
  const char* query;
  const char* printed;
};

// The right column shows the tree, not the input. "a AND b OR c" becomes two Should members, the
// first a clause of two Must members, hence "(+a +b) OR c". "+a" comes back as "a" because a lone
// Must member does not survive parsing, whereas "-a" keeps its MustNot. "a^1.0" loses its boost,
// and "title:(*)" turns into the exists leaf that "title:*" gives.
TEST(QueryGrammarStrict, PrintedForms) {
  const Case cases[] = {
      {"", ""},
      {"   \t\n ", ""},
      {"sea", "sea"},
      {"  sea  ", "sea"},
      {"a b", "a b"},
      {"a AND b OR c", "(+a +b) OR c"},
      {"a OR b AND c", "a OR (+b +c)"},
      {"a AND b", "+a +b"},
      {"a OR b", "a OR b"},
      {"-a", "-a"},
      {"+a", "a"},
      {"+a -b", "+a -b"},
      {"a OR -b", "a OR (-b)"},
      {"-a OR b", "(-a) OR b"},
      {"a AND -b", "+a -b"},
      {"NOT a", "-a"},
      {"a NOT b", "a -b"},
      {"NOT NOT a", "-(-a)"},
      {"title:(x y)", "title:x title:y"},
      {"title:(x body:y)", "title:x body:y"},
      {"title:*", "title:*"},
      {"title:(*)", "title:*"},
      {"*", "*"},
      {"year:[2000 TO *}", "year:[2000 TO *}"},
      {"year:{1 TO 5]", "year:{1 TO 5]"},
      {"year:[ -5 TO -1.5 ]", "year:[-5 TO -1.5]"},
      {">=5", "[5 TO *}"},
      {"x:<5", "x:{* TO 5}"},
      {"x:<=5", "x:{* TO 5]"},
      {"x:>5", "x:{5 TO *}"},
      {"tag : IN [a b c]", "tag:IN [a b c]"},
      {"tag:IN [\"a b\" c]", "tag:IN [a\\ b c]"},
      {"IN [a]", "IN [a]"},
      {"\"big bad\"~2", "\"big bad\"~2"},
      {"\"big bad\"*", "\"big bad\"*"},
      {"'single q'", "'single q'"},
      {"wo*", "wo*"},
      {"wo~3", "wo~3"},
      {"a*b", "a*b"},
      {"a~b", "a~b"},
      {"a^1.0", "a"},
      {"a^1", "a"},
      {"a^2", "a^2"},
      {"a^0.5 b", "a^0.5 b"},
      {"(a b)^3", "(a b)^3"},
      {"(a^2)^3", "(a^2)^3"},
      {"title:\"x y\"^2", "title:\"x y\"^2"},
      {"a\\:b", "a\\:b"},
      {"\\-a", "\\-a"},
      {"a\\x", "a\\\\x"},
      {"my\\ field:x", "my\\ field:x"},
      {"http://x", "http://x"},
      {"a (-b)", "a -b"},
      {"(a)", "a"},
      {"( a  b )", "a b"},
      {"\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"caf\xC3\xA9 na\xC3\xAFve", "caf\xC3\xA9 na\xC3\xAFve"},
  };
  for (const Case& c : cases) EXPECT_EQ(Strict(c.query), c.printed) << c.query;
}

TEST(QueryGrammarStrict, SyntaxErrors) {
  const char* failing[] = {
      "a)",     "(a",      "NOT",       "AND",      "a AND",     "a OR",   "a^",     "a^1e400",
      "a~",     "-",       "+",         "a:",       "\"open",    "[1 TO",  "[1 2]",  "x:[a TO b",
      "a  AND  b", "tag:IN [a", "a^-2",  "()",       "OR b",      "a ^2",   "a~99999999999",
  };
  for (const char* q : failing) EXPECT_FALSE(ParseQueryStrict(q).has_value()) << q;
  // A boost beyond the 32-bit float range (scores are 32-bit floats) is a
  // syntax error, never an infinite or NaN score.
  EXPECT_FALSE(ParseQueryStrict("a^" + std::string(400, '9')).has_value());
  EXPECT_FALSE(ParseQueryStrict("a^" + std::string(300, '9')).has_value());
  EXPECT_FALSE(ParseQueryStrict("a^1" + std::string(39, '0')).has_value());
  EXPECT_FALSE(ParseQueryStrict("(a^0)^1" + std::string(39, '0')).has_value());
  EXPECT_TRUE(ParseQueryStrict("a^1" + std::string(38, '0')).has_value());
  EXPECT_TRUE(ParseQueryStrict("a^340282346638528859811704183484516925440").has_value());  // the largest float
}

TEST(QueryGrammarStrict, LeafDetails) {
  auto ast = ParseQueryStrict("year:[2000 TO *}");
  ASSERT_TRUE(ast);
  ASSERT_EQ(ast->kind(), UserInputAst::Kind::kLeaf);
  const UserInputLeaf& r = ast->leaf();
  EXPECT_EQ(r.kind, UserInputLeaf::Kind::kRange);
  EXPECT_EQ(r.field_name, "year");
  EXPECT_EQ(r.lower, UserInputBound::Inclusive("2000"));
  // Equality covers kind and text, so this also proves that the "*" is not kept as the text of the
  // bound.
  EXPECT_EQ(r.upper, UserInputBound::Unbounded());

  ast = ParseQueryStrict("\"a b\"~2");
  ASSERT_TRUE(ast);
  EXPECT_EQ(ast->leaf().literal.slop, 2u);
  EXPECT_EQ(ast->leaf().literal.delimiter, Delimiter::kDoubleQuotes);

  ast = ParseQueryStrict("abc*");
  ASSERT_TRUE(ast);
  EXPECT_TRUE(ast->leaf().literal.prefix);
  EXPECT_EQ(ast->leaf().literal.text, "abc");

  // "\" before whitespace, a must-escape character or "-" gives the character;
  // before anything else both stay.
  ast = ParseQueryStrict("a\\ b\\(c\\q");
  ASSERT_TRUE(ast);
  EXPECT_EQ(ast->leaf().literal.text, "a b(c\\q");

  ast = ParseQueryStrict("a^2");
  ASSERT_TRUE(ast);
  EXPECT_EQ(ast->kind(), UserInputAst::Kind::kBoost);
  EXPECT_EQ(ast->boost(), 2.0);

  ast = ParseQueryStrict("a b OR c");
  ASSERT_TRUE(ast);
  // The members stay flat in one clause: OR marks the member on each side of it as Should, and
  // "a", which touches no operator, has no occur.
  ASSERT_EQ(ast->children().size(), 3u);
  EXPECT_EQ(ast->occurs()[0], std::nullopt);
  EXPECT_EQ(ast->occurs()[1], Occur::kShould);
  EXPECT_EQ(ast->occurs()[2], Occur::kShould);
}

// Checks both sides of the limit, 100 levels and 101, then inputs of 100000 levels. The run of
// bare "(" would be malformed at any depth, so what matters there is that the call returns instead
// of exhausting the stack.
TEST(QueryGrammarStrict, NestingIsCapped) {
  const std::string ok = std::string(kMaxQueryNesting, '(') + "a" + std::string(kMaxQueryNesting, ')');
  EXPECT_TRUE(ParseQueryStrict(ok).has_value());
  const std::string deep = std::string(kMaxQueryNesting + 1, '(') + "a" + std::string(kMaxQueryNesting + 1, ')');
  EXPECT_FALSE(ParseQueryStrict(deep).has_value());
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_FALSE(ParseQueryStrict(nots + "a").has_value());
  EXPECT_FALSE(ParseQueryStrict(std::string(100000, '(')).has_value());
}

std::string Lenient(const std::string& q, std::vector<LenientError>* errors) {
  auto [ast, errs] = ParseQueryLenient(q);
  *errors = errs;
  return PrintQuery(ast);
}

// The query is a std::string because one row builds its text at run time from 400 digits.
struct LenientCase {
  std::string query;
  const char* printed;
  std::vector<LenientError> errors;
};

TEST(QueryGrammarLenient, TreesAndErrors) {
  const LenientCase cases[] = {
      {"", "", {}},
      {"a b", "a b", {}},
      {"AND a", "a", {{0, "Found unexpected boolean operator before term"}}},
      {"a)", "a", {{1, "unparsed end of query"}}},
      {")", "", {{0, "unparsed end of query"}}},
      {"a ) ) b", "a", {{2, "unparsed end of query"}}},
      {"NOT", "\"NOT\"", {{0, "parsed keyword NOT as term. It should be quoted"}}},
      {"title:(foo", "title:foo", {{10, "expected ')'"}}},
      {"(a b", "a b", {{4, "expected ')'"}}},
      {"\"open", "\"open\"", {{5, "missing delimiter \\\""}}},
      {"'open", "'open'", {{5, "missing delimiter \\'"}}},
      {"a -", "a", {{3, "expected word"}}},
      {"a+:b", "a+\\:b", {{0, "parsed possible invalid field as term"}}},
      {":b", "\\:b", {{0, "parsed possible invalid field as term"}}},
      {"x:[1 5]", "x:[1 TO 5]", {{5, "missing keyword TO"}}},
      {"x:[1 TO 5", "x:[1 TO 5]", {{9, "missing range delimiter"}}},
      {"x:>", "", {{3, "expected word"}}},
      {"x: IN [a b", "x:IN [a b]", {{10, "missing ]"}}},
      {"x: IN[a]", "x:IN [a]", {{5, "missing space"}}},
      {"a OR b", "a OR b", {}},
      {"a^" + std::string(400, '9'), "a", {{1, "boost value out of range"}}},
      {"a)b", "a", {{1, "unparsed end of query"}}},
      // What the strict grammar refuses, the lenient one reads with an error.
      {"AND", "\"AND\"", {{0, "parsed keyword AND as term. It should be quoted"}}},
      {"a OR", "a \"OR\"", {{2, "parsed keyword OR as term. It should be quoted"}}},
      {"title:NOT", "title:\"NOT\"", {{6, "parsed keyword NOT as term. It should be quoted"}}},
      {"x:IN [IN]", "x:IN [\"IN\"]", {{6, "parsed keyword IN as term. It should be quoted"}}},
      {"AND*", "\"AND*\"", {}},  // as strict parsing reads it: a word, not a prefix
      {"a^", "a", {{1, "expected boost value"}}},
      {"a^b", "a", {{1, "expected boost value"}, {2, "missing space"}}},
      {"**", "*", {{1, "missing space"}}},
      {"a~", "a", {{1, "missing space"}}},
      {"(a)(b) c", "a", {{3, "missing space"}, {5, "unparsed end of query"}}},
      {"a ^ b", "a b", {{2, "expected word"}}},
      {"a  AND  b", "+a +b", {{7, "unexpected space after boolean operator"}}},
      {"a\"b", "a\\\"b", {{1, "special character \" should be escaped"}}},
      {"title:-a", "title:\\-a", {{6, "special character - should be escaped"}}},
      {"--a", "-\\-a", {{1, "special character - should be escaped"}}},
      {"x:[a TO b)]", "x:[a TO b)]", {{9, "special character ) should be escaped"}}},
      {"x:>=-5x", "x:[-5x TO *}", {{6, "missing space"}}},
      {"x:IN [a\"b\"c]", "x:IN [a\\\"b\\\"c]", {{7, "special character \" should be escaped"}}},
      {"x:IN [\"a\"\"b\"]", "x:IN [a]", {{9, "missing space"}}},
      {"x:IN [a]b", "x:IN [a]", {{8, "missing space"}}},
      {"()", "", {{1, "expected word"}}},
      // "NOT" with any separator, as strict parsing reads it.
      {"NOT\tf:x", "-f:x", {}},
  };
  for (const LenientCase& c : cases) {
    std::vector<LenientError> errors;
    EXPECT_EQ(Lenient(c.query, &errors), c.printed) << c.query;
    EXPECT_EQ(errors, c.errors) << c.query;
  }
}

// The two modes share their rules but not every reading: strict parsing
// backtracks into the next alternative where lenient parsing reports and
// goes on. Each case shows one such place, in both modes.
TEST(QueryGrammar, WhereTheModesReadDifferently) {
  struct ModesCase {
    const char* query;
    bool regex_literals;
    const char* strict;  // printed, or "<syntax error>"
    const char* lenient;
    std::vector<LenientError> errors;
  };
  const ModesCase cases[] = {
      // A failed "NOT" leaf: strict reads "NOT" again as a field name.
      {"NOT :x", false, "NOT:x", "-\\:x", {{4, "parsed possible invalid field as term"}}},
      {"(NOT )", false, "<syntax error>", "", {{5, "expected word"}}},
      // No operator before the first element in strict parsing.
      {"AND :x", false, "AND:x", "\\:x",
       {{4, "parsed possible invalid field as term"}, {0, "Found unexpected boolean operator before term"}}},
      // Spaces after an operator or a sign: strict leaves them to a range or
      // a set, lenient reads them (and reports them after an operator).
      {"a AND  >5", false, "+a +{5 TO *}", "+a +{5 TO *}", {{6, "unexpected space after boolean operator"}}},
      {"a AND  b", false, "<syntax error>", "+a +b", {{6, "unexpected space after boolean operator"}}},
      {"- >5", false, "-{5 TO *}", "{5 TO *}", {{1, "expected word"}}},
      {"-  IN [a]", false, "-IN [a]", "-IN [a]", {}},
      // A range that cannot be read: strict reads a word, lenient drops it.
      {"x:<", false, "x:<", "", {{3, "expected word"}}},
      // Bounds: strict stops at a relaxed-word stop and after a negative
      // number; lenient reads on and reports.
      {"[-5x TO 6]", false, "<syntax error>", "[-5x TO 6]", {{3, "missing space"}}},
      {"x:[-5.5.5 TO 6]", false, "<syntax error>", "x:[-5.5.5 TO 6]", {{7, "missing space"}}},
      {"x:[*) TO 6]", false, "<syntax error>", "x:[*) TO 6]", {{4, "special character ) should be escaped"}}},
      {"x:IN [a-b -c]", false, "<syntax error>", "x:IN [a-b \\-c]", {{10, "special character - should be escaped"}}},
      {"a AND OR b", false, "<syntax error>", "(+a +\"OR\") b", {{6, "parsed keyword OR as term. It should be quoted"}}},
      {"f:(", false, "<syntax error>", "", {{3, "expected word"}, {3, "expected ')'"}}},
      // An unclosed regular expression: strict may still read a field group.
      {"/title:(x y)", true, "/title:x /title:y", "/title:(x y)/", {{12, "missing delimiter /"}}},
      {"/t:x", true, "<syntax error>", "/t:x/", {{4, "missing delimiter /"}}},
  };
  for (const ModesCase& c : cases) {
    const GrammarOptions options{c.regex_literals};
    auto strict = ParseQueryStrict(c.query, options);
    EXPECT_EQ(strict ? PrintQuery(*strict) : "<syntax error>", c.strict) << c.query;
    auto [ast, errors] = ParseQueryLenient(c.query, options);
    EXPECT_EQ(PrintQuery(ast), c.lenient) << c.query;
    EXPECT_EQ(errors, c.errors) << c.query;
  }
}

TEST(QueryGrammarLenient, NestingIsCappedAndParsingGoesOn) {
  std::vector<LenientError> errors;
  const std::string deep = std::string(100000, '(') + "a";
  auto [ast, errs] = ParseQueryLenient(deep);
  ASSERT_FALSE(errs.empty());
  EXPECT_EQ(errs[0].message, "query is nested too deeply");
  // The accepted parentheses take offsets 0 to 99 and the one beyond the limit is at 100; the
  // error points just past it, at 101.
  EXPECT_EQ(errs[0].position, static_cast<size_t>(kMaxQueryNesting + 1));

  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  auto [ast2, errs2] = ParseQueryLenient("b " + nots + "a");
  ASSERT_EQ(errs2.size(), 1u);
  // What was read before the deep chain is kept, and the chain itself, including its final "a",
  // adds no member.
  EXPECT_EQ(PrintQuery(ast2), "b");
}

TEST(QueryGrammar, RegexLiteralsWhenAskedFor) {
  const GrammarOptions regex{true};
  auto ast = ParseQueryStrict("title:/a[b-c]+\\/x\\d/^2 /a:b/", regex);
  ASSERT_TRUE(ast);
  ASSERT_EQ(ast->children().size(), 2u);
  const UserInputLiteral& first = ast->children()[0].boosted().leaf().literal;
  EXPECT_EQ(first.delimiter, Delimiter::kSlashes);
  EXPECT_EQ(first.field_name, "title");
  EXPECT_EQ(first.text, "a[b-c]+/x\\d");  // "\/" is "/"; other escapes stay for the pattern
  const UserInputLiteral& second = ast->children()[1].leaf().literal;
  EXPECT_EQ(second.field_name, std::nullopt);
  EXPECT_EQ(second.text, "a:b");
  EXPECT_FALSE(ParseQueryStrict("/open", regex));
  EXPECT_FALSE(ParseQueryStrict("/a/b", regex));
  // Off (the default), a slash is a character of a word.
  ast = ParseQueryStrict("/ab/");
  ASSERT_TRUE(ast);
  EXPECT_EQ(ast->leaf().literal.delimiter, Delimiter::kNone);
  EXPECT_EQ(ast->leaf().literal.text, "/ab/");

  auto [lenient, errors] = ParseQueryLenient("a /open", regex);
  EXPECT_EQ(errors, (std::vector<LenientError>{{7, "missing delimiter /"}}));
}

// Runs of characters no element can start with, or glued to an element,
// are skipped with one error: parsing stays linear in time and memory,
// however long the run.
TEST(QueryGrammarLenient, LongRunsCostOneError) {
  const size_t n = 4 << 20;
  struct Case {
    std::string query;
    const char* printed;
    std::vector<LenientError> errors;
  };
  const Case cases[] = {
      {std::string(n, '^'), "", {{0, "expected word"}}},
      {std::string(n, '*'), "*", {{1, "missing space"}}},
      {"a " + std::string(n, '^') + " b", "a b", {{2, "expected word"}}},
      {"a" + std::string(n, '^'), "a", {{1, "expected boost value"}, {2, "missing space"}}},
      {"(a)" + std::string(n, ')'), "a", {{3, "unparsed end of query"}}},
      {"x:IN [" + std::string(n, '(') + "]", "x:IN []", {{6, "expected word"}}},
      {"x:IN [" + std::string(n, '"') + "]", "x:IN [\"\"]", {{8, "missing space"}}},
  };
  for (const Case& c : cases) {
    auto [ast, errors] = ParseQueryLenient(c.query);
    EXPECT_EQ(PrintQuery(ast), c.printed) << c.query.substr(0, 12);
    EXPECT_EQ(errors, c.errors) << c.query.substr(0, 12);
  }
}

TEST(QueryGrammar, PrintedQueriesParseBackToTheSameTree) {
  const char* queries[] = {
      "a AND b OR c",     "a OR b AND -c d",       "+a -(b OR c)^2 title:\"x\\\"y\"~3",
      "f:(a OR b) g:*",   "x:[a TO b} y:IN [p q]", "NOT (a b) OR c",
      "a\\ b\\-c:d\\(",   "(a^0.25)^4",            "\"pre fix\"* 'q'",
  };
  for (const char* q : queries) {
    auto ast = ParseQueryStrict(q);
    ASSERT_TRUE(ast) << q;
    // The flag starts with the opposite of the expected value, here and in the last check below,
    // so a PrintQuery that failed to write it would be caught.
    bool exact = false;
    const std::string printed = PrintQuery(*ast, &exact);
    ASSERT_TRUE(exact) << q << " -> " << printed;
    auto again = ParseQueryStrict(printed);
    ASSERT_TRUE(again) << printed;
    EXPECT_EQ(*again, *ast) << q << " -> " << printed;
  }
  // A field name that starts with a line feed parses after "+", but its
  // printed form would lose it inside the parentheses: not exact.
  auto ast = ParseQueryStrict("+\n\rf:(x y)");
  ASSERT_TRUE(ast);
  bool exact = true;
  const std::string printed = PrintQuery(*ast, &exact);
  EXPECT_FALSE(exact) << printed;
}

// Query texts pieced together from the fragments the grammar cares about:
// words, operators and keywords with and without their space, signs,
// brackets, quotes, escapes, boosts, slops, comparison signs, whitespace of
// each kind and a multi-byte letter.
std::string RandomQueryText(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "a",   "bc",  "title", "x.y", ":",   " ",   "  ",  "\t", "\n", "AND ", "OR ", "NOT ", "AND", "OR",
      "NOT", "IN",  "TO",    "-",   "+",   "(",   ")",   "[",   "]",   "{",    "}",   "\"",  "'",   "\\",
      "*",   "^",   "2",     "1.5", "~",   "~1",  ">",   "<",   "=",   ">=",   "`",   "!",   "\xC3\xA9", ".",
      "-5",  "IN [", "\\ ", "/",  "\\/",
  };
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::uniform_int_distribution<size_t> length(1, 10), piece(0, kCount - 1);
  std::string text;
  for (size_t n = length(rng); n > 0; --n) text += kPieces[piece(rng)];
  return text;
}

// Wherever the strict grammar refuses a text, the lenient one says why: it
// never reads a text the strict grammar refuses without recording a problem.
TEST(QueryGrammarLenient, RecordsAnErrorWhereverStrictFails) {
  std::mt19937 rng(20270104);
  std::vector<std::string> silent;
  for (int i = 0; i < 200000 && silent.size() < 20; ++i) {
    const std::string text = RandomQueryText(rng);
    const GrammarOptions options{/*regex_literals=*/i % 2 == 1};
    if (ParseQueryStrict(text, options)) continue;
    if (ParseQueryLenient(text, options).second.empty()) silent.push_back(text);
  }
  std::string shown;
  for (const std::string& t : silent) shown += "[" + t + "]\n";
  EXPECT_TRUE(silent.empty()) << "strict fails, lenient records nothing:\n" << shown;
}

}  // namespace
}  // namespace quarnel
