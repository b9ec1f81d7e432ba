/*
 * Checks how a query becomes a highlighted extract of a text. SnippetGenerator::Create asks a
 * searcher for the document frequencies of the query's terms and turns them into weights;
 * snippet() then tokenizes a text, picks the window whose matching tokens weigh most and returns
 * it with byte ranges, which to_html() merges, escapes and marks up. Tests of the weights go
 * through Create with a stub or in-memory searcher, while tests of matching and windows hand
 * weights straight to the generator through WithWeights. Expected offsets are worked out by hand
 * from the literal texts, so changing a text means recounting its ranges.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "query/boolean_query/boolean_query.h"
#include "query/phrase_query/phrase_prefix_query.h"
#include "query/phrase_query/phrase_query.h"
#include "query/term_query.h"
#include "schema/schema.h"
#include "snippet/snippet.h"
#include "snippet/snippet_generator.h"
#include "test_support/assertions.h"
#include "test_support/memory_index.h"
#include "test_support/query_fixture.h"
#include "tokenizer/lower_caser.h"
#include "tokenizer/ngram_tokenizer.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/tokenizer_manager.h"
#include "tokenizer/whitespace_tokenizer.h"

namespace quarnel {
namespace {

// A searcher that only answers document frequencies (all the generator asks).
class FreqSearcher final : public SearcherView {
 public:
  FreqSearcher(std::shared_ptr<const Schema> schema, std::map<Term, uint64_t> freqs)
      : schema_(std::move(schema)), freqs_(std::move(freqs)) {}
  const Schema& schema() const override { return *schema_; }
  uint32_t num_segments() const override { return 0; }
  // With num_segments() at 0 no argument is valid here, so code that starts to read segments stops
  // the test at once instead of working on made-up data.
  const SegmentView& segment(uint32_t) const override { std::abort(); }
  // A term that is not in the map has frequency 0 and is not an error, which is how a query term
  // missing from the index is simulated.
  Result<uint64_t> doc_freq(const Term& term) const override {
    auto it = freqs_.find(term);
    return it == freqs_.end() ? 0 : it->second;
  }

 private:
  std::shared_ptr<const Schema> schema_;
  std::map<Term, uint64_t> freqs_;
};

// Fields: 0 "body" (default analyzer), 1 "title" (whitespace), 2 "n" (u64),
// 3 "stored" (text, not indexed).
std::shared_ptr<const Schema> TestSchema() {
  // The tests refer to these fields by number, so the order of the add calls below has to stay as
  // it is.
  SchemaBuilder b;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  TextOptions title;
  title.indexing = TextFieldIndexing{RecordOption::kBasic, true, "whitespace"};
  TextOptions stored;
  // Indexing is left unset on purpose: the refusal test needs a text field that has no tokenizer
  // to look up.
  stored.stored = true;
  (void)b.add_text_field("body", body);
  (void)b.add_text_field("title", title);
  (void)b.add_u64_field("n", NumericOptions{});
  (void)b.add_text_field("stored", stored);
  return b.build();
}

std::unique_ptr<Query> TermQ(Field field, const std::string& text) {
  return std::make_unique<TermQuery>(Term::FromFieldText(field, text), RecordOption::kBasic);
}

// Clones each query, so the caller keeps its vector and the result stands on its own. Every clause
// is optional (kShould), which lets terms that are absent or of another field sit beside the
// matching ones.
std::unique_ptr<Query> AnyOf(const std::vector<std::unique_ptr<Query>>& queries) {
  std::vector<BooleanQuery::Clause> clauses;
  for (const auto& q : queries) clauses.emplace_back(Occur::kShould, q->box_clone());
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

// A generator over the default analyzer with the given term weights.
SnippetGenerator WithWeights(TermWeights weights, TextAnalyzer analyzer = TextAnalyzer::Builder(SimpleTokenizer{})
                                                                              .filter(LowerCaser{})
                                                                              .build()) {
  // The weights are taken as given, so no searcher, schema or query is needed. The last argument
  // is the field whose values snippet_from_doc reads.
  return SnippetGenerator(std::move(weights), std::move(analyzer), 0);
}

// Builds expected highlights from {start, end} byte pairs; the end is exclusive and the order
// given is kept.
std::vector<HighlightRange> R(std::initializer_list<std::pair<size_t, size_t>> ranges) {
  std::vector<HighlightRange> out;
  for (auto [s, e] : ranges) out.push_back({s, e});
  return out;
}

TEST(SnippetGenerator, WeighsTheQueryTermsOfTheFieldByRarity) {
  auto schema = TestSchema();
  FreqSearcher searcher(schema, {{Term::FromFieldText(0, "sea"), 3},
                                 {Term::FromFieldText(0, "man"), 1},
                                 {Term::FromFieldText(1, "sea"), 7}});
  std::vector<std::unique_ptr<Query>> parts;
  parts.push_back(TermQ(0, "sea"));
  parts.push_back(TermQ(0, "man"));
  parts.push_back(TermQ(0, "sea"));      // duplicates count once
  parts.push_back(TermQ(0, "absent"));   // frequency 0: no weight
  parts.push_back(TermQ(1, "sea"));      // another field
  // A number in the right field: it passes the field filter but is not text, so it must add no
  // weight.
  parts.push_back(std::make_unique<TermQuery>(Term::FromFieldU64(0, 5), RecordOption::kBasic));
  TokenizerManager tokenizers;
  ASSERT_OK_AND_ASSIGN(SnippetGenerator gen,
                       SnippetGenerator::Create(searcher, *AnyOf(parts), 0, tokenizers));
  // man is 1 / (1 + 1) = 0.5 and sea is 1 / (1 + 3) = 0.25. Taking the count of field 1 by mistake
  // would give sea 1 / (1 + 7) = 0.125. The expected values are powers of two, so comparing floats
  // exactly works.
  const TermWeights expected{{"man", 0.5f}, {"sea", 0.25f}};
  EXPECT_EQ(gen.term_weights(), expected);
  EXPECT_EQ(gen.max_num_chars(), 150u);

  // A term in every one of N documents still gets 1 / (1 + N) and matches.
  Snippet s = gen.snippet("The Old Man and the Sea");
  EXPECT_EQ(s.fragment(), "The Old Man and the Sea");
  EXPECT_EQ(s.highlighted(), R({{8, 11}, {20, 23}}));
  EXPECT_EQ(s.to_html(), "The Old <b>Man</b> and the <b>Sea</b>");
}

TEST(SnippetGenerator, FieldsWithoutAnAnalyzerAreRefused) {
  auto schema = TestSchema();
  FreqSearcher searcher(schema, {});
  TokenizerManager tokenizers;
  // The query stays on field 0 throughout; only the field passed to Create changes, so the errors
  // come from that argument and not from the query's terms.
  auto q = TermQ(0, "x");
  struct Case {
    Field field;
    const char* message;
  };
  for (const Case& c : {Case{2, "Schema error: '\"n\" is not a text field.'"},
                        Case{3, "An invalid argument was passed: 'No indexing options set for field \"stored\"'"}}) {
    auto gen = SnippetGenerator::Create(searcher, *q, c.field, tokenizers);
    ASSERT_FALSE(gen.ok());
    EXPECT_EQ(gen.error().message(), c.message);
  }
  SchemaBuilder b;
  TextOptions custom;
  // The schema accepts a tokenizer name that nobody registered; the name is looked up only when
  // Create needs the analyzer, and that is where the error appears.
  custom.indexing = TextFieldIndexing{RecordOption::kBasic, true, "mine"};
  (void)b.add_text_field("c", custom);
  FreqSearcher other(b.build(), {});
  auto gen = SnippetGenerator::Create(other, *q, 0, tokenizers);
  ASSERT_FALSE(gen.ok());
  EXPECT_EQ(gen.error().message(),
            "An invalid argument was passed: 'No tokenizer \"mine\" found for field \"c\"'");
}

TEST(SnippetGenerator, NoMatchGivesTheEmptySnippet) {
  SnippetGenerator gen = WithWeights({{"sea", 0.5f}});
  // The last text holds tokens that merely begin with "sea": a token has to equal a term as a
  // whole to match.
  for (const char* text : {"", "nothing to see here", "seas and seal"}) {
    Snippet s = gen.snippet(text);
    EXPECT_EQ(s.fragment(), "") << text;
    EXPECT_TRUE(s.highlighted().empty());
    EXPECT_EQ(s.prefix(), "");
    EXPECT_EQ(s.postfix(), "");
    EXPECT_EQ(s.to_html(), "");
  }
  // A generator without weights (no query term in the index) never matches.
  EXPECT_TRUE(WithWeights({}).snippet("sea").is_empty());
}

TEST(SnippetGenerator, LongTextMatchNearTheEnd) {
  // 100 tokens "aaaa" of 5 bytes each, then "sea" at byte 500. Windows start
  // at bytes 0, 150, 300, 450: the last holds the match.
  std::string text;
  for (int i = 0; i < 100; ++i) text += "aaaa ";
  text += "sea and more";
  SnippetGenerator gen = WithWeights({{"sea", 0.5f}});
  Snippet s = gen.snippet(text);
  // The text is 512 bytes long (500 + 12), so substr stops at its end and the expected fragment is
  // 62 bytes, not 150.
  EXPECT_EQ(s.fragment(), text.substr(450, 150));
  EXPECT_LE(s.fragment().size(), 150u);
  // Ranges count from the start of the fragment, not of the text: 500 - 450 = 50.
  EXPECT_EQ(s.highlighted(), R({{50, 53}}));

  // The limit can be changed on an existing generator and applies to the next snippet() call.
  gen.set_max_num_chars(20);
  s = gen.snippet(text);
  // Windows of 20 bytes: tokens at 480, 485, 490, 495 end at 499; "sea"
  // (500..503) opens the window at 500 holding "sea and more".
  EXPECT_EQ(s.fragment(), "sea and more");
  EXPECT_LE(s.fragment().size(), 20u);
}

TEST(SnippetGenerator, BestFragmentAndTies) {
  // A window grows while the token's end stays within max_num_chars of the window's start;
  // otherwise the token opens a new window. In the first case "common xxxxx" takes bytes 0 to 12,
  // and "yyyyy" would end at 18, so it opens the next window at 13. In the third, "common common"
  // fills bytes 13 to 26 exactly and scores 0.25 + 0.25, so a repeated term counts each time. In
  // the last, "common rare" scores 0.75 against 0.25.
  struct Case {
    const char* text;
    size_t max_num_chars;
    const char* fragment;
  };
  // Weights: rare 0.5, common 0.25.
  const Case cases[] = {
      // Equal scores: the earlier fragment wins.
      {"common xxxxx yyyyy common zzzzz", 12, "common xxxxx"},
      // A higher score wins over an earlier fragment.
      {"common xxxxx yyyyy rare zzzzz", 12, "yyyyy rare"},
      // Two commons equal one rare: a tie, the earlier wins.
      {"rare xxxxxxx common common", 13, "rare xxxxxxx"},
      // A later fragment that scores more wins.
      {"xxxxx common common rare", 13, "common rare"},
  };
  for (const Case& c : cases) {
    SnippetGenerator gen = WithWeights({{"rare", 0.5f}, {"common", 0.25f}});
    gen.set_max_num_chars(c.max_num_chars);
    EXPECT_EQ(gen.snippet(c.text).fragment(), c.fragment) << c.text;
  }
}

TEST(SnippetGenerator, MatchingLowerCasesTheTokens) {
  // The whitespace analyzer keeps case; matching still lower-cases (fully).
  SnippetGenerator gen = WithWeights({{"snow", 0.5f}, {"été", 0.5f}},
                                     TextAnalyzer(WhitespaceTokenizer{}));
  Snippet s = gen.snippet("Snow in ÉTÉ");
  // "É" takes two bytes, so the last word covers 8 to 13. Lower-casing has to handle more than
  // ASCII for it to match, and it serves the lookup only: the output keeps the text's own case.
  EXPECT_EQ(s.highlighted(), R({{0, 4}, {8, 13}}));
  EXPECT_EQ(s.to_html(), "<b>Snow</b> in <b>ÉTÉ</b>");
}

TEST(SnippetGenerator, RangesAreByteOffsets) {
  SnippetGenerator gen = WithWeights({{"sea", 0.5f}});
  // Each "é" is two bytes.
  Snippet s = gen.snippet("été à la sea");
  EXPECT_EQ(s.fragment(), "été à la sea");
  // Counted in characters the range would be 9 to 12; the three accented letters before "sea" add
  // one byte each.
  EXPECT_EQ(s.highlighted(), R({{12, 15}}));
  EXPECT_EQ(s.to_html(), "été à la <b>sea</b>");
}

// A token longer than max_num_chars would otherwise be a whole fragment,
// longer than the limit: it is clipped at a character boundary.
TEST(SnippetGenerator, TokenLongerThanTheLimitIsClipped) {
  const std::string word = "supercalifragilistic";  // 20 bytes
  SnippetGenerator gen = WithWeights({{word, 0.5f}}, TextAnalyzer(WhitespaceTokenizer{}));
  gen.set_max_num_chars(8);
  Snippet s = gen.snippet("a " + word + " b");
  // The lookup uses the whole token, since the weight is keyed by the full word; only the fragment
  // and its range are cut to 8 bytes.
  EXPECT_EQ(s.fragment(), "supercal");
  EXPECT_EQ(s.highlighted(), R({{0, 8}}));
  EXPECT_EQ(s.to_html(), "<b>supercal</b>");

  // Multibyte: "é" is two bytes; a limit of 7 falls inside the fourth one.
  const std::string accents = "éééééé";
  SnippetGenerator acc = WithWeights({{accents, 0.5f}}, TextAnalyzer(WhitespaceTokenizer{}));
  for (size_t limit : {7u, 6u, 1u}) {
    acc.set_max_num_chars(limit);
    Snippet t = acc.snippet("x " + accents);
    EXPECT_LE(t.fragment().size(), limit);
    // Rounds the limit down to whole two-byte letters: 7 and 6 both give 6 bytes, and 1 gives 0,
    // an empty fragment.
    EXPECT_EQ(t.fragment(), accents.substr(0, limit / 2 * 2)) << limit;
    if (!t.fragment().empty()) {
      EXPECT_EQ(t.highlighted(), R({{0, t.fragment().size()}}));
    }
  }
}

TEST(SnippetGenerator, SnippetFromDocJoinsTheFieldsStrings) {
  SnippetGenerator gen = WithWeights({{"second", 0.5f}});
  Document doc;
  ASSERT_OK(doc.add_text(0, "first"));
  // A value of the right field that is not text is left out of the joined string.
  ASSERT_OK(doc.add_u64(0, 7));
  ASSERT_OK(doc.add_text(1, "second"));  // another field
  ASSERT_OK(doc.add_text(0, "second"));
  Snippet s = gen.snippet_from_doc(doc);
  EXPECT_EQ(s.fragment(), "first second");
  // The strings are joined with one space, so "second" starts at 5 + 1 = 6.
  EXPECT_EQ(s.highlighted(), R({{6, 12}}));

  StoredDocument stored{{0, OwnedValue::Str("first")}, {0, OwnedValue::Str("second")}};
  EXPECT_EQ(gen.snippet_from_doc(stored).fragment(), "first second");
  const std::vector<OwnedValue> values{OwnedValue::Str("first"), OwnedValue::Bool(true),
                                       OwnedValue::Str("second")};
  EXPECT_EQ(gen.snippet_from_values(values).to_html(), "first <b>second</b>");
  EXPECT_TRUE(gen.snippet_from_doc(Document()).is_empty());
}

TEST(SnippetGenerator, OverlappingNgramsRenderAsOneSpan) {
  // Grams of 2 and 3 bytes from "xabcx" include ab (1 to 3), abc (1 to 4) and bc (2 to 4). They
  // overlap, so rendering has to merge them into 1 to 4 to avoid nested or repeated tags.
  ASSERT_OK_AND_ASSIGN(NgramTokenizer ngrams, NgramTokenizer::Create(2, 3));
  SnippetGenerator gen = WithWeights({{"ab", 0.5f}, {"abc", 0.5f}, {"bc", 0.5f}}, TextAnalyzer(ngrams));
  Snippet s = gen.snippet("xabcx");
  EXPECT_EQ(s.fragment(), "xabcx");
  EXPECT_EQ(s.to_html(), "x<b>abc</b>x");
}

// Phrase queries highlight their terms; a phrase prefix highlights the
// words its prefix expands to in the index.
TEST(SnippetGenerator, PhraseAndPhrasePrefixQueries) {
  auto schema = TestSchema();
  std::vector<MemoryDocument> docs;
  for (const char* text : {"the quick brown fox", "quick brother", "bronze age"}) {
    MemoryDocument d;
    d.fields.emplace_back(0, testing_util::Words(text));
    docs.push_back(std::move(d));
  }
  // A searcher with real segments is needed here, because expanding a prefix reads the indexed
  // terms; FreqSearcher has none to offer.
  MemorySearcher searcher(schema, {std::make_shared<MemorySegment>(schema, docs)});
  TokenizerManager tokenizers;
  const std::vector<Term> quick_brown{Term::FromFieldText(0, "quick"), Term::FromFieldText(0, "brown")};
  ASSERT_OK_AND_ASSIGN(PhraseQuery phrase, PhraseQuery::FromTerms(quick_brown));
  ASSERT_OK_AND_ASSIGN(SnippetGenerator gen, SnippetGenerator::Create(searcher, phrase, 0, tokenizers));
  // The space between the two words belongs to neither range, so they stay two spans.
  EXPECT_EQ(gen.snippet("The Quick Brown Fox").to_html(), "The <b>Quick</b> <b>Brown</b> Fox");

  // The last term is the prefix; the one before it has to match in full.
  const std::vector<Term> quick_bro{Term::FromFieldText(0, "quick"), Term::FromFieldText(0, "bro")};
  ASSERT_OK_AND_ASSIGN(PhrasePrefixQuery prefix, PhrasePrefixQuery::FromTerms(quick_bro));
  ASSERT_OK_AND_ASSIGN(SnippetGenerator pgen, SnippetGenerator::Create(searcher, prefix, 0, tokenizers));
  // "bro" expands to bronze, brother, brown (dictionary order).
  EXPECT_EQ(pgen.term_weights().size(), 4u);
  // Terms are highlighted one by one, wherever they stand, so words that do not form the phrase
  // are marked too. The four weights are quick and the three expansions.
  EXPECT_EQ(pgen.snippet("quick brother, brown bronze").to_html(),
            "<b>quick</b> <b>brother</b>, <b>brown</b> <b>bronze</b>");
  // With one expansion only the first word in dictionary order, bronze, is kept. The terms are
  // gathered in Create, so the changed query needs a new generator.
  prefix.set_max_expansions(1);
  ASSERT_OK_AND_ASSIGN(SnippetGenerator one, SnippetGenerator::Create(searcher, prefix, 0, tokenizers));
  EXPECT_EQ(one.snippet("quick brother, brown bronze").to_html(), "<b>quick</b> brother, brown <b>bronze</b>");
}

// Builds snippets directly, without a generator, to pin down the rendering. Ranges refer to the
// raw fragment, before escaping makes it longer: in the first case b is at byte 4 even though "<"
// becomes four characters.
TEST(Snippet, HtmlEscapesAndMergesRanges) {
  struct Case {
    const char* fragment;
    std::vector<HighlightRange> ranges;
    const char* html;
  };
  const Case cases[] = {
      {"a < b & c", R({{4, 5}}), "a &lt; <b>b</b> &amp; c"},
      {"\"q\" it's <i>", R({{1, 2}, {4, 8}}), "&quot;<b>q</b>&quot; <b>it&#x27;s</b> &lt;i&gt;"},
      // Overlapping and duplicate ranges merge; touching ranges stay apart.
      {"abcdef", R({{2, 4}, {0, 3}, {0, 3}}), "<b>abcd</b>ef"},
      {"abcdef", R({{0, 2}, {2, 4}}), "<b>ab</b><b>cd</b>ef"},
      {"abcdef", R({{1, 5}, {2, 3}}), "a<b>bcde</b>f"},
      // A range past the fragment's end is cut there.
      {"abc", R({{1, 9}}), "a<b>bc</b>"},
      {"plain", {}, "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Snippet(c.fragment, c.ranges).to_html(), c.html) << c.fragment;
  }
  // The input is out of order, so it has to be sorted first: {0, 2} and {1, 3} overlap and become
  // {0, 3}, while {3, 4} only touches that range and stays separate.
  EXPECT_EQ(MergeRanges(R({{5, 6}, {0, 2}, {1, 3}, {3, 4}})), R({{0, 3}, {3, 4}, {5, 6}}));
}

}  // namespace
}  // namespace quarnel
