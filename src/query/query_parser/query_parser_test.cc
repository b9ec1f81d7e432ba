/*
 * Checks how query text becomes an engine query, and which error comes back when it cannot.
 * Expected values are mostly strings: a test builds the wanted terms or queries by hand, renders
 * them with DebugString and compares that with what the fixture's Run returns for the parsed text.
 * The fixture owns the schema and the analyzer registry, and each test makes its own parsers from
 * them, so settings made on one parser do not reach another test. Fields are addressed by number
 * throughout, which ties the expectations to the order in which the schema helper adds them. The
 * last test leaves the parser aside and checks depth tracking on nested queries.
 */
#include "query/query_parser/query_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/fuzzy_query.h"
#include "query/phrase_query/phrase_prefix_query.h"
#include "query/phrase_query/phrase_query.h"
#include "query/range_query.h"
#include "query/shared_query.h"
#include "query/term_set_query.h"
#include "query/all_query.h"
#include "query_grammar/query_grammar.h"
#include "schema/sortable.h"

namespace quarnel {
namespace {

// Fields: 0 title (positions), 1 body (frequencies only), 2 year (i64),
// 3 size (u64), 4 score (f64), 5 flag (bool), 6 when (date), 7 cat (facet),
// 8 raw (bytes), 9 ip, 10 meta (json, positions), 11 hidden (text, not
// indexed), 12 odd (text, unknown tokenizer), 13 count (u64, not indexed).
std::shared_ptr<const Schema> ParserSchema() {
  // Field numbers follow the order of the add calls below. The tests write them as literals, so a
  // new field belongs at the end: one inserted earlier would shift each later number.
  SchemaBuilder b;
  TextOptions title;
  title.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  // Without positions this field can answer single words but no phrases, which the Errors test
  // relies on. Its stemming analyzer also makes it differ from title for the same word.
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "en_stem"};
  NumericOptions indexed;
  indexed.indexed = true;
  (void)b.add_text_field("title", title);
  (void)b.add_text_field("body", body);
  (void)b.add_i64_field("year", indexed);
  (void)b.add_u64_field("size", indexed);
  (void)b.add_f64_field("score", indexed);
  (void)b.add_bool_field("flag", indexed);
  DateOptions date;
  date.indexed = true;
  (void)b.add_date_field("when", date);
  (void)b.add_facet_field("cat", FacetOptions{});
  BytesOptions bytes;
  bytes.indexed = true;
  (void)b.add_bytes_field("raw", bytes);
  IpAddrOptions ip;
  ip.indexed = true;
  (void)b.add_ip_addr_field("ip", ip);
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  (void)b.add_json_field("meta", json);
  (void)b.add_text_field("hidden", TextOptions{});
  // The analyzer name is deliberately one that the registry does not know. Building the schema
  // still succeeds, and the problem appears when a literal on this field is parsed.
  TextOptions odd;
  odd.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "nope"};
  (void)b.add_text_field("odd", odd);
  (void)b.add_u64_field("count", NumericOptions{});
  return b.build();
}

// Shares one schema and one analyzer registry among the parsers of a test. Parsers keep a
// reference to the registry, so they must not outlive the fixture object.
class QueryParserTest : public ::testing::Test {
 protected:
  std::shared_ptr<const Schema> schema_ = ParserSchema();
  TokenizerManager tokenizers_;

  // Without an argument, a word that names no field is searched in title and body and so becomes
  // two clauses. Tests that want a single clause pass {0}.
  QueryParser Parser(std::vector<Field> defaults = {0, 1}) const {
    return QueryParser(schema_, std::move(defaults), tokenizers_);
  }
  // Folds success and failure into one string, so that a table can mix both kinds of case. The
  // "error: " prefix keeps a message from being taken for a rendered query.
  static std::string Run(const QueryParser& p, const std::string& q) {
    ParsedQuery r = p.parse_query(q);
    if (!r.ok()) return "error: " + r.error->message();
    return r.query->DebugString();
  }
};

// Renders the term query expected for a text field. The text must be given as the analyzer leaves
// it, for example "sea" for the input "Sea", because nothing is analyzed here.
std::string T(int field, const std::string& text) {
  return "TermQuery(" + Term::FromFieldText(static_cast<Field>(field), text).DebugString() + ")";
}

// Goes through each field type once, then boosts, the all-documents query and the ways occurs
// combine. The second parser has title as its one default field, so its results have no boolean
// query around them.
TEST_F(QueryParserTest, ConvertsLiterals) {
  const QueryParser p = Parser();
  const QueryParser title_only = Parser({0});
  struct Case {
    const QueryParser* parser;
    const char* query;
    std::string expected;
  };
  // Some pairs show a rule by contrast. A boost of 2 wraps the query while a boost of 1.0 leaves
  // it bare, and "running" becomes "run" on body because of that field's stemmer. The negative
  // year stands in quotes because the grammar refuses a bare minus after the colon, as the Errors
  // test shows.
  const Case cases[] = {
      {&title_only, "Sea", T(0, "sea")},
      {&title_only, "", "EmptyQuery"},
      {&title_only, "   ", "EmptyQuery"},
      {&p, "sea", "BooleanQuery { subqueries: [(Should, " + T(0, "sea") + "), (Should, " + T(1, "sea") +
                      ")], minimum_number_should_match: 0 }"},
      {&p, "title:sea", T(0, "sea")},
      {&p, "body:running", T(1, "run")},
      {&p, "title:the", T(0, "the")},
      {&p, "title:a^2", "Boost(query=" + T(0, "a") + ", boost=2)"},
      {&p, "title:a^1.0", T(0, "a")},
      {&p, "year:\"-1999\"", "TermQuery(" + Term::FromFieldI64(2, -1999).DebugString() + ")"},
      {&p, "size:42", "TermQuery(" + Term::FromFieldU64(3, 42).DebugString() + ")"},
      {&p, "score:1.5", "TermQuery(" + Term::FromFieldF64(4, 1.5).DebugString() + ")"},
      {&p, "flag:true", "TermQuery(" + Term::FromFieldBool(5, true).DebugString() + ")"},
      {&p, "when:\"2024-02-29T12:00:00Z\"",
       "TermQuery(" + Term::FromFieldDate(6, *ParseRfc3339("2024-02-29T12:00:00Z")).DebugString() + ")"},
      {&p, "raw:aGk=", "TermQuery(" + Term::FromFieldBytes(8, std::vector<uint8_t>{'h', 'i'}).DebugString() + ")"},
      {&p, "ip:\"10.0.0.1\"", "TermQuery(" + Term::FromFieldIpAddr(9, Ipv6Addr::FromV4(10, 0, 0, 1)).DebugString() + ")"},
      {&p, "*", "AllQuery"},
      {&p, "title:a AND title:b", "BooleanQuery { subqueries: [(Must, " + T(0, "a") + "), (Must, " + T(0, "b") +
                                      ")], minimum_number_should_match: 0 }"},
      {&p, "title:a AND NOT title:b", "BooleanQuery { subqueries: [(Must, " + T(0, "a") + "), (MustNot, " +
                                          T(0, "b") + ")], minimum_number_should_match: 0 }"},
      {&p, "title:a -title:b", "BooleanQuery { subqueries: [(Should, " + T(0, "a") + "), (MustNot, " +
                                   T(0, "b") + ")], minimum_number_should_match: 0 }"},
      // An optional group of exclusions alone is lifted into its parent as
      // well: "a OR NOT b" reads as "a -b", at any depth.
      {&p, "title:a OR NOT title:b", "BooleanQuery { subqueries: [(Should, " + T(0, "a") + "), (MustNot, " +
                                         T(0, "b") + ")], minimum_number_should_match: 0 }"},
      {&p, "title:a OR -title:b", "BooleanQuery { subqueries: [(Should, " + T(0, "a") + "), (MustNot, " +
                                      T(0, "b") + ")], minimum_number_should_match: 0 }"},
      {&p, "title:i AND (title:w OR NOT title:f)",
       "BooleanQuery { subqueries: [(Must, " + T(0, "i") + "), (Must, BooleanQuery { subqueries: [(Should, " +
           T(0, "w") + "), (MustNot, " + T(0, "f") +
           ")], minimum_number_should_match: 0 })], minimum_number_should_match: 0 }"},
      {&p, "NOT title:b OR title:a", "BooleanQuery { subqueries: [(MustNot, " + T(0, "b") + "), (Should, " +
                                         T(0, "a") + ")], minimum_number_should_match: 0 }"},
      // Nothing but exclusions after lifting: refused as "-a -b" is.
      {&p, "-title:a OR -title:b", "error: Invalid query: Only excluding terms given"},
      // An excluded group stays what it says: a double negation.
      {&p, "title:a -(-title:b)", "BooleanQuery { subqueries: [(Should, " + T(0, "a") +
                                      "), (MustNot, BooleanQuery { subqueries: [(MustNot, " + T(0, "b") +
                                      ")], minimum_number_should_match: 0 })], minimum_number_should_match: 0 }"},
  };
  // The query text is added to each failure, since the cases share a single assertion.
  for (const Case& c : cases) EXPECT_EQ(Run(*c.parser, c.query), c.expected) << c.query;
}

// Term positions come from the analyzer. The single-quoted 'old-man' therefore gives the same
// two-term phrase as "Old Man", because the hyphen separates tokens. The number after "~" becomes
// the slop, and a trailing "*" turns the last term into a prefix.
TEST_F(QueryParserTest, Phrases) {
  const QueryParser p = Parser({0});
  const Term old_t = Term::FromFieldText(0, "old"), man = Term::FromFieldText(0, "man");
  EXPECT_EQ(Run(p, "\"Old Man\""), PhraseQuery::Create({{0, old_t}, {1, man}}).value().DebugString());
  EXPECT_EQ(Run(p, "title:\"old man\"~2"), PhraseQuery::Create({{0, old_t}, {1, man}}, 2).value().DebugString());
  EXPECT_EQ(Run(p, "'old-man'"), PhraseQuery::Create({{0, old_t}, {1, man}}).value().DebugString());
  EXPECT_EQ(Run(p, "\"old ma\"*"),
            PhrasePrefixQuery::Create({{0, old_t}, {1, Term::FromFieldText(0, "ma")}}).value().DebugString());
  // A phrase whose analyzer drops every token vanishes.
  EXPECT_EQ(Run(p, "\"  \" title:x"), "BooleanQuery { subqueries: [(Should, " + T(0, "x") +
                                            ")], minimum_number_should_match: 0 }");
}

// Covers ranges, term sets and the per-field fuzzy setting. The bounds pass through the same
// conversion as literals: text is analyzed, so Apple becomes "apple", and numbers must parse as
// the field's type.
TEST_F(QueryParserTest, RangesSetsAndFuzzyFields) {
  QueryParser p = Parser({0});
  const Term y2000 = Term::FromFieldI64(2, 2000);
  // A "*" leaves its side unbounded whichever bracket stands next to it, so the closing brace here
  // does not produce an excluded bound.
  EXPECT_EQ(Run(p, "year:[2000 TO *}"),
            RangeQuery(2, TermBound::Included(y2000), TermBound::Unbounded()).DebugString());
  EXPECT_EQ(Run(p, "year:{* TO 2000}"),
            RangeQuery(2, TermBound::Unbounded(), TermBound::Excluded(y2000)).DebugString());
  EXPECT_EQ(Run(p, "year:>=2000"), RangeQuery(2, TermBound::Included(y2000), TermBound::Unbounded()).DebugString());
  EXPECT_EQ(Run(p, "title:[Apple TO pear]"),
            RangeQuery(0, TermBound::Included(Term::FromFieldText(0, "apple")),
                       TermBound::Included(Term::FromFieldText(0, "pear"))).DebugString());
  // Both ends unbounded: a range query all the same, refused when it runs.
  EXPECT_EQ(Run(p, "year:[* TO *]"),
            RangeQuery(2, TermBound::Unbounded(), TermBound::Unbounded()).DebugString());
  EXPECT_EQ(Run(p, "title:{* TO *]"),
            RangeQuery(0, TermBound::Unbounded(), TermBound::Unbounded()).DebugString());
  // The analyzer splits "a-b" into two tokens, and a range end has to be one term, so the query is
  // refused instead of using one of the tokens.
  EXPECT_EQ(Run(p, "title:[a-b TO c]"),
            "error: Unsupported query: Range query boundary cannot have multiple tokens: \"a-b\" [default].");
  EXPECT_EQ(Run(p, "size:[x TO 5]"), "error: Expected a valid integer: 'invalid digit found in string'");

  EXPECT_EQ(Run(p, "size: IN [1 2 3]"),
            TermSetQuery({Term::FromFieldU64(3, 1), Term::FromFieldU64(3, 2), Term::FromFieldU64(3, 3)}).DebugString());
  // A set member may yield several tokens, unlike a range bound. Each token joins the set on its
  // own, so "Old Man" adds "old" and "man" and their order as a phrase is lost.
  EXPECT_EQ(Run(p, "title:IN [Sea \"Old Man\"]"),
            TermSetQuery({Term::FromFieldText(0, "sea"), Term::FromFieldText(0, "old"), Term::FromFieldText(0, "man")})
                .DebugString());

  // The setting lists prefix, distance and transposition, while FuzzyTermQuery takes distance,
  // transposition and prefix. That is why {true, 2, false} appears below as 2, false, true.
  p.set_field_fuzzy(0, FuzzySetting{true, 2, false});
  EXPECT_EQ(Run(p, "helo"), FuzzyTermQuery(Term::FromFieldText(0, "helo"), 2, false, true).DebugString());
  // The setting belongs to field 0 alone, so the same word on body stays an exact term.
  EXPECT_EQ(Run(p, "body:helo"), T(1, "helo"));
}

// A date bound keeps its fraction of a second: truncated to the second, a
// lower bound of t + 0.5 s would admit t and an exclusive upper one drop it.
TEST_F(QueryParserTest, DateRangeBoundsAreExactInstants) {
  // The half second is the part that would be lost by rounding to seconds. It is checked on a date
  // field and on a date inside a JSON field, whose terms are built differently.
  const QueryParser p = Parser({0});
  const DateTime half = *ParseRfc3339("2024-02-29T12:00:00.5Z");
  // A JSON date term is the path followed by a typed value. The signed nanosecond count is mapped
  // to an unsigned number that sorts in the same order, so that comparing bytes compares instants.
  Term json_half = *Term::FromFieldJsonPath(10, "d", false);
  json_half.append_json_fixed(ValueType::kDate, I64ToSortable(half.timestamp_nanos()));
  // An empty Term stands for an unbounded side. The comparison below maps unbounded sides to the
  // same empty term.
  struct Case {
    const char* query;
    Term lower;
    Term upper;
  };
  const Case cases[] = {
      {"when:[2024-02-29T12:00:00.5Z TO *]", Term::FromFieldDateInstant(6, half), Term()},
      {"when:{* TO 2024-02-29T12:00:00.5Z}", Term(), Term::FromFieldDateInstant(6, half)},
      {"meta.d:>=2024-02-29T12:00:00.5Z", json_half, Term()},
  };
  for (const Case& c : cases) {
    ParsedQuery r = p.parse_query(c.query);
    ASSERT_TRUE(r.ok()) << c.query << ": " << r.error->message();
    // The cast gives access to the bounds themselves, so that terms are compared directly and not
    // through their rendered text.
    const auto* range = dynamic_cast<const RangeQuery*>(r.query.get());
    ASSERT_NE(range, nullptr) << c.query;
    EXPECT_EQ(range->lower().bounded() ? range->lower().term : Term(), c.lower) << c.query;
    EXPECT_EQ(range->upper().bounded() ? range->upper().term : Term(), c.upper) << c.query;
  }
  ParsedQuery bad = p.parse_query("when:[yesterday TO *]");
  ASSERT_FALSE(bad.ok());
  // A result of 0 from rfind with start 0 means that the message begins with this text. The detail
  // after the prefix is left open.
  EXPECT_EQ(bad.error->message().rfind("The date field has an invalid format: ", 0), 0u);
}

// Runs each query through two parsers that differ in the syntax switch alone, so every row states
// both readings side by side.
TEST_F(QueryParserTest, LuceneSyntaxReadsPrefixesFuzzyWordsAndRegexes) {
  QueryParser lucene = Parser({0});
  lucene.set_lucene_syntax();
  const QueryParser plain = Parser({0});
  const Term hel = Term::FromFieldText(0, "hel");
  // The expected phrase has slop 3. It is used for both parsers, because "~3" after a quoted
  // phrase means slop in either syntax.
  const std::string phrase =
      PhraseQuery::Create({{0, Term::FromFieldText(0, "old")}, {1, Term::FromFieldText(0, "man")}}, 3)
          .value()
          .DebugString();
  // The message quotes the text as typed, 'Hel', and not the analyzed "hel". The default syntax
  // gives it for Hel*, and both give it for a quoted single word with a star.
  const std::string no_prefix = "error: The phrase 'Hel' does not produce at least two terms using the tokenizer 'default'";
  struct Case {
    const char* query;
    std::string lucene, plain;
  };
  // In the fuzzy queries the arguments after the term are distance, transposition and prefix.
  // "Hel*" is thus distance 0 with the prefix flag on, and "hel~1" is distance 1 with it off.
  // "hel~0" needs no fuzzy matching at all and comes out as a plain term.
  const Case cases[] = {
      {"Hel*", FuzzyTermQuery(hel, 0, true, true).DebugString(), no_prefix},
      {"hel~1", FuzzyTermQuery(hel, 1, true, false).DebugString(), T(0, "hel")},
      {"title:hel~2", FuzzyTermQuery(hel, 2, true, false).DebugString(), T(0, "hel")},
      {"hel~0", T(0, "hel"), T(0, "hel")},
      {"hel~3", "error: Unsupported query: The fuzzy distance of 'hel~3' is not allowed: choose 0, 1 or 2",
       T(0, "hel")},
      // Phrases keep their slop and prefix, quoted words their meaning.
      {"\"old man\"~3", phrase, phrase},
      {"\"Hel\"*", no_prefix, no_prefix},
      {"/ab[c-d]+\\/x/", "RegexQuery { field: 0, pattern: \"ab[c-d]+/x\" }",
       "error: Syntax Error: /ab[c-d]+\\/x/"},
      {"/ab/", "RegexQuery { field: 0, pattern: \"ab\" }", T(0, "ab")},
      {"year:/1.*/", "error: Unsupported query: Regular expression queries need a text field: \"year\"",
       "error: Expected a valid integer: 'invalid digit found in string'"},
      {"meta.a:/x/", "error: Unsupported query: Regular expression queries need a text field: \"meta.a\"",
       "TermQuery(Term(field=10, type=Json, path=a, type=Str, \"x\"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(lucene, c.query), c.lucene) << c.query;
    EXPECT_EQ(Run(plain, c.query), c.plain) << c.query;
  }
  // The unclosed group makes the pattern invalid. Just the start of the message is compared, since
  // the rest is the pattern compiler's own text.
  EXPECT_EQ(Run(lucene, "title:/(/").rfind("error: Unsupported query: RegexQueryError: ", 0), 0u);
  // Lenient parsing reads the same way.
  auto [query, errors] = lucene.parse_query_lenient("hel* /ab/");
  EXPECT_TRUE(errors.empty());
  // Two words give a boolean query around both clauses, so the prefix query is looked for inside
  // the rendered text.
  EXPECT_NE(query->DebugString().find(FuzzyTermQuery(hel, 0, true, true).DebugString()), std::string::npos);
}

// Everything after the JSON field's name is a path into the object. For a field of another type
// the dotted name is not split, and the error reports it whole.
TEST_F(QueryParserTest, JsonPathsAndTypes) {
  const QueryParser p = Parser();
  Term text = *Term::FromFieldJsonPath(10, "a.b", false);
  text.append_json_str("x");
  EXPECT_EQ(Run(p, "meta.a.b:x"), "TermQuery(" + text.DebugString() + ")");
  Term number = *Term::FromFieldJsonPath(10, "n", false);
  number.append_json_i64(5);
  Term number_text = *Term::FromFieldJsonPath(10, "n", false);
  number_text.append_json_str("5");
  // A JSON value has no declared type, so the text 5 may have been indexed as a number or as a
  // string. The parser asks for both as optional clauses, and a document matches through either.
  EXPECT_EQ(Run(p, "meta.n:5"), "BooleanQuery { subqueries: [(Should, TermQuery(" + number.DebugString() +
                                    ")), (Should, TermQuery(" + number_text.DebugString() +
                                    "))], minimum_number_should_match: 0 }");
  EXPECT_EQ(Run(p, "title.x:a"), "error: Field does not exist: 'title.x'");
  // A name of many dots resolves in time linear in its length.
  std::string dots;
  // Builds a name of 200,000 segments. No assertion measures time, so a resolver that rescans the
  // name at each dot would show up as a test that takes very long.
  for (int i = 0; i < 200000; ++i) dots += ".a";
  EXPECT_EQ(Run(p, "nothere" + dots + ":x"), "error: Field does not exist: 'nothere" + dots + "'");
  EXPECT_EQ(Run(p, "title" + dots + ":x"), "error: Field does not exist: 'title" + dots + "'");
  // The path starts after the field name and its dot, so the leading dot of the generated text is
  // dropped.
  Term deep = *Term::FromFieldJsonPath(10, dots.substr(1), false);
  deep.append_json_str("x");
  EXPECT_EQ(Run(p, "meta" + dots + ":x"), "TermQuery(" + deep.DebugString() + ")");
  EXPECT_EQ(Run(p, "nothere.x:a"), "error: Field does not exist: 'nothere.x'");
}

// Pairs each faulty query with the kind of error and, where the text is fixed, its exact message.
// A null message means that the kind alone is checked.
TEST_F(QueryParserTest, Errors) {
  const QueryParser p = Parser();
  struct Case {
    const char* query;
    QueryParserError::Kind kind;
    const char* message;
  };
  using K = QueryParserError::Kind;
  // Some rows depend on exact limits or on the schema. The size of twenty nines is about 1e20,
  // above the unsigned 64-bit maximum of about 1.8e19, so the number is well formed but too large.
  // The phrase on body fails because that field stores no positions, and the unquoted negative
  // year fails in the grammar before any field type is looked at.
  const Case cases[] = {
      {"title:(a", K::kSyntaxError, "Syntax Error: title:(a"},
      {"year:-1999", K::kSyntaxError, "Syntax Error: year:-1999"},
      {"nothere:a", K::kFieldDoesNotExist, "Field does not exist: 'nothere'"},
      {"size:abc", K::kExpectedInt, "Expected a valid integer: 'invalid digit found in string'"},
      {"size:99999999999999999999", K::kExpectedInt, "Expected a valid integer: 'number too large to fit in target type'"},
      {"raw:a", K::kExpectedBase64, "Expected base64: 'Invalid input length.'"},
      {"score:x", K::kExpectedFloat, "Expected a float value: 'invalid float literal'"},
      {"flag:yes", K::kExpectedBool, "Expected a bool value: 'provided string was not `true` or `false`'"},
      {"-title:a", K::kAllButQueryForbidden, "Invalid query: Only excluding terms given"},
      {"-title:a -title:b", K::kAllButQueryForbidden, "Invalid query: Only excluding terms given"},
      {"hidden:a", K::kFieldNotIndexed, "The field 'hidden' is not declared as indexed"},
      {"count:1", K::kFieldNotIndexed, "The field 'count' is not declared as indexed"},
      {"body:\"big bad\"", K::kFieldDoesNotHavePositionsIndexed, "The field 'body' does not have positions indexed"},
      {"title:\"wolf\"*", K::kPhrasePrefixRequiresAtLeastTwoTerms,
       "The phrase 'wolf' does not produce at least two terms using the tokenizer 'default'"},
      {"odd:a", K::kUnknownTokenizer, "The tokenizer 'nope' for the field 'odd' is unknown"},
      {"when:yesterday", K::kDateFormatError, nullptr},
      {"cat:nope", K::kFacetFormatError, "The facet field is malformed: Failed to parse the facet string: 'nope'"},
      {"ip:\"1.2.3\"", K::kIpFormatError, "The ip field is malformed: invalid IP address syntax"},
      {"[a TO b]", K::kUnsupportedQuery, "Unsupported query: Range query need to target a specific field."},
      {"title:[a TO \"b c\"]", K::kSyntaxError, nullptr},
      {"title:*", K::kUnsupportedQuery, nullptr},
      {"IN [a b]", K::kUnsupportedQuery, nullptr},
      {"title.x:[a TO b]", K::kUnsupportedQuery, "Unsupported query: Json path is not supported for field \"title\""},
  };
  for (const Case& c : cases) {
    ParsedQuery r = p.parse_query(c.query);
    // An assertion is needed here and not an expectation, because the lines below read the error,
    // which is absent when parsing succeeds.
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_EQ(r.error->kind(), c.kind) << c.query << ": " << r.error->message();
    if (c.message) {
      EXPECT_EQ(r.error->message(), c.message) << c.query;
    }
  }
  // With no default fields, a word without a field name has nowhere to go. The same word is
  // accepted by the parsers above, which have defaults.
  ParsedQuery none = Parser({}).parse_query("a");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error->message(), "No default field declared and no field specified in query");
  ParsedQuery date = p.parse_query("when:yesterday");
  EXPECT_EQ(date.error->message().rfind("The date field has an invalid format: ", 0), 0u);
}

// Lenient parsing has to return a query in every case, so each block checks the query, the error
// list or both.
TEST_F(QueryParserTest, LenientKeepsWhatItCan) {
  const QueryParser p = Parser({0});
  // The query has three faults. The stray parenthesis is at offset 18, after "a " (2), "nothere:b
  // " (10) and "size:x" (6). Parsing ends there, so the final c is missing from the result, and
  // the two leaves that fail to convert are dropped, which leaves a alone.
  auto [q, errors] = p.parse_query_lenient("a nothere:b size:x) c");
  ASSERT_EQ(errors.size(), 3u);
  // The grammar's error comes first although it lies last in the text, because conversion starts
  // after the grammar is done.
  EXPECT_EQ(errors[0].DebugString(), "SyntaxError(\"unparsed end of query at position 18\")");
  EXPECT_EQ(errors[1].DebugString(), "FieldDoesNotExist(\"nothere\")");
  EXPECT_EQ(errors[2].kind(), QueryParserError::Kind::kExpectedInt);
  EXPECT_EQ(q->DebugString(),
            "BooleanQuery { subqueries: [(Should, " + T(0, "a") + ")], minimum_number_should_match: 0 }");

  // Strict parsing refuses a query of exclusions alone. Lenient parsing reports the same error but
  // adds an all-documents clause, so the result matches every document without a, where the
  // exclusion by itself would select none.
  auto [excluded, errs] = p.parse_query_lenient("-a");
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].DebugString(), "AllButQueryForbidden");
  EXPECT_EQ(excluded->DebugString(), "BooleanQuery { subqueries: [(MustNot, " + T(0, "a") +
                                         "), (Should, AllQuery)], minimum_number_should_match: 0 }");

  // Blank text is no error, in contrast to text whose leaves all failed: the result is an empty
  // query with an empty error list.
  auto [blank, none] = p.parse_query_lenient("  ");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(blank->DebugString(), "EmptyQuery");

  // Field 12 is the one with the unregistered analyzer. Made a default field, it fails without
  // being named in the query text.
  auto [odd, odd_errors] = Parser({12}).parse_query_lenient("x");
  ASSERT_EQ(odd_errors.size(), 1u);
  EXPECT_EQ(odd_errors[0].DebugString(), "UnknownTokenizer { tokenizer: \"nope\", field: \"odd\" }");
}

// Three settings act together: boosts by field, Must as the default occur, and the limit on
// clauses.
TEST_F(QueryParserTest, BoostsConjunctionAndCaps) {
  QueryParser p = Parser({0, 1});
  p.set_field_boost(0, 2.0f);
  // This sum rounds to exactly 1.0f, because the added amount is far below the spacing of floats
  // near one. Body therefore gets no Boost wrapper in the expected text.
  p.set_field_boost(1, 1.0f + 1e-9f);
  p.set_conjunction_by_default();
  // The conjunction applies between the words x and y. Within one word, the clauses for title and
  // body stay optional, since the word may be in either field.
  EXPECT_EQ(Run(p, "x y"),
            "BooleanQuery { subqueries: [(Must, BooleanQuery { subqueries: [(Should, Boost(query=" + T(0, "x") +
                ", boost=2)), (Should, " + T(1, "x") + ")], minimum_number_should_match: 0 }), (Must, "
                "BooleanQuery { subqueries: [(Should, Boost(query=" + T(0, "y") + ", boost=2)), (Should, " +
                T(1, "y") + ")], minimum_number_should_match: 0 })], minimum_number_should_match: 0 }");

  // Expansion over the default fields is capped.
  std::string many;
  // Makes exactly kMaxQueryClauses distinct words. Over two default fields they become 20,000
  // leaves, twice the limit; over one field they are 10,000, which is still allowed, as the last
  // line of the test checks.
  for (size_t i = 0; i < kMaxQueryClauses; ++i) many += "w" + std::to_string(i) + " ";
  ParsedQuery r = p.parse_query(many);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind(), QueryParserError::Kind::kUnsupportedQuery);
  EXPECT_NE(r.error->message().find("clauses"), std::string::npos);
  EXPECT_TRUE(Parser({0}).parse_query(many).ok());
}

// The grammar limits nesting and the engine limits query depth. This checks that the deepest text
// accepted by the first stays within the second once it has been converted.
TEST_F(QueryParserTest, DeepQueriesStayWithinTheQueryDepth) {
  const QueryParser p = Parser({0, 1});
  std::string deep;
  // For three levels the text would be (a (a (a b)^2)^2)^2. Each level brings a boolean query and
  // a boost, and the two default fields add one more boolean query around each word, so the built
  // tree is deeper than the text's nesting.
  for (int i = 0; i < kMaxQueryNesting; ++i) deep += "(a ";
  deep += "b";
  for (int i = 0; i < kMaxQueryNesting; ++i) deep += ")^2";
  ParsedQuery r = p.parse_query(deep);
  ASSERT_TRUE(r.ok()) << r.error->message();
  EXPECT_LE(r.query->depth(), kMaxQueryDepth);
  // Repeated negation is the other way to nest without parentheses, so it is checked against the
  // same limit.
  std::string nots;
  for (int i = 0; i < kMaxQueryNesting; ++i) nots += "NOT ";
  ParsedQuery n = p.parse_query("a " + nots + "b");
  ASSERT_TRUE(n.ok()) << n.error->message();
  EXPECT_LE(n.query->depth(), kMaxQueryDepth);
}

// Stacks 10,000 boosts, each holding the previous query through a SharedQuery.
TEST(SharedQuery, NestingIsLinearAndDepthIsTracked) {
  std::shared_ptr<const Query> q = std::make_shared<AllQuery>();
  for (int i = 0; i < 10000; ++i) {
    q = std::make_shared<BoostQuery>(std::make_unique<SharedQuery>(q), 2.0f);
  }
  // The innermost query counts 1 and each boost adds 1, which gives 10,001. The SharedQuery
  // between two boosts therefore adds no depth of its own.
  EXPECT_EQ(q->depth(), 10001u);
  // A clone has to report the same depth, so that a limit checked on a copy gives the same answer.
  std::unique_ptr<Query> copy = q->box_clone();
  EXPECT_EQ(copy->depth(), 10001u);
}

}  // namespace
}  // namespace quarnel
