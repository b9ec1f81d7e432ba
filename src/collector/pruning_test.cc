// Top-k with pruning against exhaustive evaluation, on random corpora of
// real segments (several per index, with deletes, skewed term frequencies
// and field lengths) and random term, union, intersection and phrase
// queries: the same documents, the same scores (bit for bit), the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "collector/search.h"
#include "collector/top_docs.h"
#include "indexer/index_writer.h"
#include "query/boolean_query/boolean_query.h"
#include "query/phrase_query/phrase_query.h"
#include "query/term_query.h"
#include "reader/index_reader.h"
#include "test_support/assertions.h"

namespace quarnel {
namespace {

constexpr int kVocabulary = 40;

std::string Word(int i) { return "w" + std::to_string(i); }

struct Corpus {
  std::optional<Index> index;
  Field body = 0;
  Field id = 0;
  std::shared_ptr<const Searcher> searcher;
};

// Zipf-like words; some documents repeat a word hundreds of times (block
// maxima whose frequency is capped), lengths from 1 to 4, 30 or 150 words;
// segments of min_docs to min_docs + spread - 1 documents.
Corpus BuildCorpus(uint32_t seed, int min_docs = 500, int spread = 3000) {
  std::mt19937 rng(seed);
  SchemaBuilder b;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  Corpus c;
  c.body = *b.add_text_field("body", body);
  c.id = *b.add_u64_field("id", NumericOptions{true, false, false, false, false});
  c.index.emplace(Index::CreateInRam(b.build()).value());
  IndexWriterOptions o;
  o.memory_budget_per_thread = 15'000'000;
  o.num_threads = 1;
  o.num_merge_threads = 1;
  auto writer = IndexWriter::Create(*c.index, o).value();
  std::vector<double> weights;
  for (int i = 0; i < kVocabulary; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  const int segments = 2 + static_cast<int>(rng() % 3);
  uint64_t next_id = 0;
  for (int s = 0; s < segments; ++s) {
    const int docs = min_docs + static_cast<int>(rng() % spread);
    // Segments of very different average lengths: the searcher's average
    // then differs from each segment's own.
    const int max_len[] = {4, 30, 150};
    std::uniform_int_distribution<int> length(1, max_len[(seed + s) % 3]);
    for (int d = 0; d < docs; ++d) {
      std::string text;
      const int n = rng() % 50 == 0 ? 1 : length(rng);
      for (int t = 0; t < n; ++t) text += Word(word(rng)) + " ";
      if (rng() % 97 == 0) {
        const std::string w = Word(static_cast<int>(rng() % kVocabulary));
        for (int t = 0; t < 300; ++t) text += w + " ";
      }
      Document doc;
      (void)doc.add_text(c.body, text);
      (void)doc.add_u64(c.id, next_id++);
      (void)writer->add_document(std::move(doc));
    }
    if (rng() % 2 == 0) {
      for (int k = 0; k < 30; ++k) (void)writer->delete_term(Term::FromFieldU64(c.id, rng() % next_id));
    }
    (void)writer->commit();
  }
  (void)writer->wait_merging_threads();
  auto reader = IndexReader::Create(*c.index, {ReloadPolicy::kManual}).value();
  c.searcher = reader->searcher();
  return c;
}

// One segment of the given texts, in order.
Corpus FixedCorpus(const std::vector<std::string>& texts) {
  SchemaBuilder b;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  Corpus c;
  c.body = *b.add_text_field("body", body);
  c.id = *b.add_u64_field("id", NumericOptions{true, false, false, false, false});
  c.index.emplace(Index::CreateInRam(b.build()).value());
  IndexWriterOptions o;
  o.memory_budget_per_thread = 15'000'000;
  o.num_threads = 1;
  auto writer = IndexWriter::Create(*c.index, o).value();
  for (size_t i = 0; i < texts.size(); ++i) {
    Document doc;
    (void)doc.add_text(c.body, texts[i]);
    (void)doc.add_u64(c.id, i);
    (void)writer->add_document(std::move(doc));
  }
  (void)writer->commit();
  auto reader = IndexReader::Create(*c.index, {ReloadPolicy::kManual}).value();
  c.searcher = reader->searcher();
  return c;
}

// Every alive match scored, best first (ties: smaller address first).
std::vector<ScoredAddress> Exhaustive(const Searcher& searcher, const Query& query, size_t k) {
  auto weight = query.weight(EnableScoring::Enabled(searcher)).value();
  std::vector<ScoredAddress> all;
  for (uint32_t ord = 0; ord < searcher.num_segments(); ++ord) {
    const SegmentView& seg = searcher.segment(ord);
    const AliveBitSet* alive = seg.alive_bitset();
    Status s = weight->for_each(seg, [&](DocId doc, float score) {
      if (alive == nullptr || alive->is_alive(doc)) all.emplace_back(score, DocAddress{ord, doc});
    });
    EXPECT_TRUE(s.ok());
  }
  std::stable_sort(all.begin(), all.end(), [](const ScoredAddress& a, const ScoredAddress& b) {
    if (a.first != b.first) return a.first > b.first;
    if (a.second.segment_ord != b.second.segment_ord) return a.second.segment_ord < b.second.segment_ord;
    return a.second.doc_id < b.second.doc_id;
  });
  if (all.size() > k) all.resize(k);
  return all;
}

// A phrase of two to four of the `vocabulary` commonest words (repeats
// likely among few), slop 0 to 3.
std::unique_ptr<Query> RandomPhrase(const Corpus& c, std::mt19937& rng, std::string& text,
                                    int vocabulary = 5) {
  std::vector<Term> words;
  const int n = 2 + static_cast<int>(rng() % 3);
  for (int t = 0; t < n; ++t) {
    const int w = static_cast<int>(rng() % vocabulary);
    text += Word(w) + " ";
    words.push_back(Term::FromFieldText(c.body, Word(w)));
  }
  const uint32_t slop = rng() % 4;
  text += "~" + std::to_string(slop) + " ";
  return std::make_unique<PhraseQuery>(PhraseQuery::FromTerms(std::move(words), slop).value());
}

// Random queries of the given kinds (0 term, 1 union, 2 intersection, 3
// phrase, 4 a term required and a phrase optional or required, 5 union
// minus excluded terms, 6 intersection minus excluded terms, 7 one required
// term minus excluded terms, 8 a boolean query of one clause, 9 a phrase of
// common and rarer words, 10 such a phrase required minus excluded terms),
// pruned top-k against exhaustive evaluation.
void CheckRandomQueries(const Corpus& c, uint32_t seed, std::vector<int> kinds, int rounds) {
  std::mt19937 rng(seed * 7919);
  const size_t limits[] = {1, 3, 10, 50};
  for (int round = 0; round < rounds; ++round) {
    const int kind = kinds[round % kinds.size()];
    const int terms = kind == 10 ? 0 : kind == 0 || kind >= 7 ? 1 : 2 + static_cast<int>(rng() % 3);
    const bool required = kind == 2 || kind == 6 || kind == 7 || (kind == 8 && rng() % 2 == 0);
    std::vector<BooleanQuery::Clause> clauses;
    std::string text;
    std::unique_ptr<Query> query;
    if (kind == 3) {
      query = RandomPhrase(c, rng, text);
    } else if (kind == 4) {
      const int w = static_cast<int>(rng() % 8);
      text += "+" + Word(w) + " ";
      clauses.emplace_back(Occur::kMust, std::make_unique<TermQuery>(Term::FromFieldText(c.body, Word(w)),
                                                                     RecordOption::kWithFreqs));
      clauses.emplace_back(rng() % 2 ? Occur::kMust : Occur::kShould, RandomPhrase(c, rng, text));
      query = std::make_unique<BooleanQuery>(std::move(clauses));
    } else if (kind == 9) {
      query = RandomPhrase(c, rng, text, 20);
    } else if (kind == 10) {
      text += "+";
      clauses.emplace_back(Occur::kMust, RandomPhrase(c, rng, text, 20));
    }
    for (int t = 0; t < terms && !query; ++t) {
      // Mostly common words (the hard case for pruning), sometimes absent ones.
      const int w = rng() % 10 == 0 ? 1000 : static_cast<int>(rng() % (t == 0 ? 6 : kVocabulary));
      text += Word(w) + " ";
      clauses.emplace_back(required ? Occur::kMust : Occur::kShould,
                           std::make_unique<TermQuery>(Term::FromFieldText(c.body, Word(w)),
                                                       RecordOption::kWithFreqs));
    }
    if ((kind >= 5 && kind <= 7) || kind == 10) {
      // Common excluded words, so that many of the best documents go.
      const int excluded = 1 + static_cast<int>(rng() % 2);
      for (int t = 0; t < excluded; ++t) {
        const int w = static_cast<int>(rng() % 8);
        text += "-" + Word(w) + " ";
        clauses.emplace_back(Occur::kMustNot,
                             std::make_unique<TermQuery>(Term::FromFieldText(c.body, Word(w)),
                                                         RecordOption::kWithFreqs));
      }
    }
    if (!query && kind == 0) query = std::move(clauses[0].second);
    if (!query) query = std::make_unique<BooleanQuery>(std::move(clauses));
    const size_t k = limits[rng() % 4];
    ASSERT_OK_AND_ASSIGN(auto pruned, SearchTyped(*c.searcher, *query, TopScoreCollector(*TopDocs::WithLimit(k))));
    const auto want = Exhaustive(*c.searcher, *query, k);
    ASSERT_EQ(pruned.size(), want.size()) << "seed " << seed << " kind " << kind << " k " << k << ": " << text;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(pruned[i].first, want[i].first) << "seed " << seed << " kind " << kind << " rank " << i << ": " << text;
      ASSERT_EQ(pruned[i].second.segment_ord, want[i].second.segment_ord) << text << " rank " << i;
      ASSERT_EQ(pruned[i].second.doc_id, want[i].second.doc_id) << text << " rank " << i;
    }
  }
}

TEST(Pruning, PrunedTopKEqualsExhaustiveOnRandomCorporaAndQueries) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    Corpus c = BuildCorpus(seed);
    CheckRandomQueries(c, seed, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 330);
  }
}

// Segments of several thousand documents: unions of common words are
// evaluated window by window, and every window must give the same hits.
TEST(Pruning, LargeSegmentsGiveTheSameHitsAcrossWindows) {
  for (uint32_t seed = 7; seed <= 8; ++seed) {
    Corpus c = BuildCorpus(seed, 9000, 4000);
    CheckRandomQueries(c, seed, {1, 2, 5, 6, 7}, 100);
  }
}

// Phrases on segments of several thousand documents, where every block of
// a common word holds many candidates: documents are passed over by their
// frequencies and whole blocks by the words' block maxima, and every hit
// must stay.
TEST(Pruning, LargeSegmentsGiveTheSamePhraseHits) {
  for (uint32_t seed = 9; seed <= 10; ++seed) {
    Corpus c = BuildCorpus(seed, 9000, 4000);
    CheckRandomQueries(c, seed, {3, 9, 10, 4}, 120);
  }
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

std::unique_ptr<Query> Phrase(const Corpus& c, const std::string& words, uint32_t slop) {
  std::vector<Term> terms;
  size_t at = 0;
  while (at < words.size()) {
    const size_t end = std::min(words.find(' ', at), words.size());
    terms.push_back(Term::FromFieldText(c.body, words.substr(at, end - at)));
    at = end + 1;
  }
  return std::make_unique<PhraseQuery>(PhraseQuery::FromTerms(std::move(terms), slop).value());
}

// With a slop and three words the walk may count more matches than the
// rarest word has occurrences: the best document holds one "a" and three
// matches. Short documents of one match come first and set the threshold,
// which a bound from the rarest word alone would put that document under.
TEST(Pruning, SloppyPhraseMayCountAboveItsRarestWord) {
  std::vector<std::string> texts(300, "a b c");
  texts.push_back("b b a b b c c c");
  texts.push_back("a x b c");
  Corpus c = FixedCorpus(texts);
  auto query = Phrase(c, "a b c", 10);
  auto weight = query->weight(EnableScoring::Enabled(*c.searcher)).value();
  ASSERT_OK_AND_ASSIGN(Explanation e, weight->explain(c.searcher->segment(0), 300));
  EXPECT_NE(e.ToJsonText().find(R"({"value":3,"description":"freq, occurrences)"), std::string::npos)
      << e.ToJsonText();
  for (size_t k : {1, 2, 5}) {
    ASSERT_OK_AND_ASSIGN(auto pruned, SearchTyped(*c.searcher, *query, TopScoreCollector(*TopDocs::WithLimit(k))));
    const auto want = Exhaustive(*c.searcher, *query, k);
    ASSERT_EQ(pruned, want) << "k " << k;
    EXPECT_EQ(want[0].second.doc_id, 300u);
  }
}

// A block bounded under the threshold passes over its own documents only.
// "a" is in every document and "b" in few, one tail block that reaches the
// end; a's second block holds long documents (its bound lies under the
// first document's score) with two weak matches, where b is frequent enough
// that b's own bound does not rule them out, and the best match follows
// right after that block.
TEST(Pruning, PhraseBlockBoundPassesOverItsOwnBlockOnly) {
  const std::string filler = " z z z z z z z z z z z z z z z z z z z z z z z z z z z z z";
  std::vector<std::string> texts = {"a b"};
  for (int d = 1; d < 128; ++d) texts.push_back("a x");
  for (int d = 128; d < 256; ++d) {
    texts.push_back(d == 130 || d == 200 ? "a b b b b b b b b b b" + filler : "a z" + filler);
  }
  texts.push_back("a b a b");
  Corpus c = FixedCorpus(texts);
  auto query = Phrase(c, "a b", 0);
  for (size_t k : {1, 2}) {
    ASSERT_OK_AND_ASSIGN(auto pruned, SearchTyped(*c.searcher, *query, TopScoreCollector(*TopDocs::WithLimit(k))));
    const auto want = Exhaustive(*c.searcher, *query, k);
    ASSERT_EQ(pruned, want) << "k " << k;
    EXPECT_EQ(want[0].second.doc_id, 256u);
  }
}

}  // namespace
}  // namespace quarnel
