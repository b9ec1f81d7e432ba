/*
 * Runs query texts through the strict and the lenient parser and compares what comes out, mostly
 * as text: the tree is printed with PrintQuery and matched against a table row. A row therefore
 * depends on parser and printer together, and a change in either can break it. Where the printed
 * form hides details, tests read the kind, leaf, occurs and boost of the tree directly. The last
 * test closes the loop by parsing printed text again and comparing the two trees.
 */
#include "query_grammar/query_grammar.h"

#include <gtest/gtest.h>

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

// Spacing counts: "a AND b" parses, but "a  AND  b" with doubled blanks fails, as does "a ^2". In
// "a~99999999999" the number is above 4294967295, the largest value the 32-bit slop can hold.
TEST(QueryGrammarStrict, SyntaxErrors) {
  const char* failing[] = {
      "a)",     "(a",      "NOT",       "AND",      "a AND",     "a OR",   "a^",     "a^1e400",
      "a~",     "-",       "+",         "a:",       "\"open",    "[1 TO",  "[1 2]",  "x:[a TO b",
      "a  AND  b", "tag:IN [a", "a^-2",  "()",       "OR b",      "a ^2",   "a~99999999999",
  };
  for (const char* q : failing) EXPECT_FALSE(ParseQueryStrict(q).has_value()) << q;
  // A boost of 400 digits overflows a double: a syntax error, never an infinite score.
  EXPECT_FALSE(ParseQueryStrict("a^" + std::string(400, '9')).has_value());
  // 300 nines stay just below 1e300, inside the range of a double (about 1.8e308), so the length
  // alone is no error.
  EXPECT_TRUE(ParseQueryStrict("a^" + std::string(300, '9')).has_value());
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

// Positions are byte offsets and may equal the text length: "title:(foo" has 10 bytes and its
// missing ")" is reported at 10. In "x:[1 5]" the error sits at 5, the offset of the "5" found
// where TO was expected.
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
  };
  for (const LenientCase& c : cases) {
    std::vector<LenientError> errors;
    EXPECT_EQ(Lenient(c.query, &errors), c.printed) << c.query;
    // Whole vectors are compared, so an extra, missing or reordered error fails the row.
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

}  // namespace
}  // namespace quarnel
