/*
 * Checks that several small in-memory indexes searched together behave like one index with the
 * same segments. MakeSearcher writes segments directly with a SegmentWriter, saves a meta that
 * lists them and returns the searcher of a manual reader. The tests compare counts, hits and
 * addresses with such a single index, check which inputs Create refuses, and repeat one search
 * from several threads.
 */
#include "reader/multi_searcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "collector/count_collector.h"
#include "collector/multi_collector.h"
#include "collector/top_docs.h"
#include "indexer/segment_writer.h"
#include "query/boolean_query/boolean_query.h"
#include "query/term_query.h"
#include "reader/index_reader.h"
#include "test_support/assertions.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {
namespace {

// The title is field 0 and the year field 1, the numbers MakeSearcher uses when it fills
// documents. Leaving out the year gives a schema that differs from the default one.
std::shared_ptr<const Schema> BookSchema(bool with_year = true) {
  SchemaBuilder b;
  TextOptions title;
  title.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  title.stored = true;
  (void)b.add_text_field("title", title);
  if (with_year) (void)b.add_u64_field("year", NumericOptions{true, false, true, true, false});
  return b.build();
}

// An in-memory index with one segment per list of titles (year = position
// in `titles` lists, for ordering).
std::shared_ptr<const Searcher> MakeSearcher(const std::vector<std::vector<std::string>>& segments,
                                             uint64_t first_year) {
  Index index = Index::CreateInRam(BookSchema()).value();
  TokenizerManager tokenizers, fast_tokenizers;
  std::vector<SegmentMeta> metas;
  uint64_t opstamp = 0;
  uint64_t year = first_year;
  for (const auto& titles : segments) {
    SegmentId id = SegmentId::Generate().value();
    Segment segment(index, index.new_segment_meta(id, 0));
    auto writer = SegmentWriter::Create(15'000'000, segment, tokenizers, fast_tokenizers).value();
    for (const std::string& t : titles) {
      Document doc;
      EXPECT_TRUE(doc.add_text(0, t).ok());
      // The year runs on across segments, so every document of an index has its own. Starting at
      // 100, the three titles of kB get 100, 101 and 102.
      EXPECT_TRUE(doc.add_u64(1, year++).ok());
      EXPECT_TRUE(writer->add_document(AddOperation{opstamp++, std::move(doc)}).ok());
    }
    EXPECT_TRUE(writer->finalize().ok());
    // The segment meta was created with 0 documents, so the real count is set here, once the
    // titles are written.
    metas.push_back(segment.meta().with_max_doc(static_cast<uint32_t>(titles.size())));
  }
  IndexMeta meta = index.load_metas().value();
  meta.segments = std::move(metas);
  meta.opstamp = opstamp;
  // The reader finds its segments through the saved meta, so this must come before the reader is
  // created.
  EXPECT_TRUE(index.save_metas(meta).ok());
  return IndexReader::Create(index, {ReloadPolicy::kManual}).value()->searcher();
}

// Two titles here and two in kB contain "sea", which gives the 4 matches among 6 documents
// expected below.
const std::vector<std::vector<std::string>> kA = {{"the old man and the sea", "the sea wolf"}, {"a farewell to arms"}};
const std::vector<std::vector<std::string>> kB = {{"twenty thousand leagues under the sea", "moby dick", "sea sea sea"}};

Term Title(const char* t) { return Term::FromFieldText(0, t); }

TEST(MultiSearcher, SearchesLikeOneIndexHoldingEverySegment) {
  auto a = MakeSearcher(kA, 0);
  auto b = MakeSearcher(kB, 100);
  // Placed between the two others, the empty index makes two neighbouring first ordinals equal: 0,
  // 2, 2, 3.
  auto empty = MakeSearcher({}, 0);
  // Holds the same three segments in the same order. Its years differ from those of a and b, which
  // does not matter to a comparison by score.
  auto whole = MakeSearcher({kA[0], kA[1], kB[0]}, 0);
  ASSERT_OK_AND_ASSIGN(auto multi, MultiSearcher::Create({a, empty, b}));
  EXPECT_EQ(multi->num_indexes(), 3u);
  EXPECT_EQ(multi->num_segments(), 3u);
  EXPECT_EQ(multi->num_docs(), 6u);
  EXPECT_EQ(*multi->doc_freq(Title("sea")), 4u);

  TermQuery sea(Title("sea"), RecordOption::kWithFreqs);
  MultiCollector both;
  auto count = both.add_collector(CountCollector());
  auto top = both.add_collector(TopScoreCollector(*TopDocs::WithLimit(10)));
  ASSERT_OK_AND_ASSIGN(Fruit f1, multi->search(sea, both));
  ASSERT_OK_AND_ASSIGN(Fruit f2, whole->search(sea, both));
  ASSERT_OK_AND_ASSIGN(MultiFruit m1, f1.take<MultiFruit>());
  ASSERT_OK_AND_ASSIGN(MultiFruit m2, f2.take<MultiFruit>());
  EXPECT_EQ(*count.extract(m1), 4u);
  EXPECT_EQ(*count.extract(m2), 4u);
  ASSERT_OK_AND_ASSIGN(auto hits, top.extract(m1));
  ASSERT_OK_AND_ASSIGN(auto expected, top.extract(m2));
  // The segments are in the same order in both, so even the addresses agree.
  EXPECT_EQ(hits, expected);

  // Addresses map to (index, segment) and back; the empty index owns none.
  struct Case {
    DocAddress global;
    MultiDocAddress user;
  };
  // The last case is the telling one: global segment 2 must map to index 2, not to the empty index
  // 1, which has the same first ordinal.
  for (const Case& c : std::vector<Case>{{{0, 1}, {0, 0, 1}}, {{1, 0}, {0, 1, 0}}, {{2, 2}, {2, 0, 2}}}) {
    const MultiDocAddress m = multi->to_multi(c.global);
    EXPECT_EQ(std::tie(m.index, m.segment_ord, m.doc_id), std::tie(c.user.index, c.user.segment_ord, c.user.doc_id));
    ASSERT_OK_AND_ASSIGN(DocAddress back, multi->to_global(c.user));
    EXPECT_EQ(back, c.global);
  }
  // Index 1 exists but has no segment 0, while index 3 does not exist at all; the two calls reach
  // different checks.
  EXPECT_FALSE(multi->to_global({1, 0, 0}).ok());
  EXPECT_FALSE(multi->to_global({3, 0, 0}).ok());
  ASSERT_OK_AND_ASSIGN(StoredDocument doc, multi->doc({2, 0, 1}));
  EXPECT_EQ(doc[0].value.as_str(), "moby dick");
  ASSERT_OK_AND_ASSIGN(StoredDocument same, multi->stored_document({2, 1}));
  EXPECT_EQ(same[0].value.as_str(), "moby dick");
  // The two addresses of index 2 surround one of index 0, so the results are right only if each
  // document returns to its own slot.
  const std::vector<MultiDocAddress> page = {{2, 0, 2}, {0, 0, 0}, {2, 0, 0}};
  ASSERT_OK_AND_ASSIGN(auto docs, multi->docs(page));
  EXPECT_EQ(docs[0][0].value.as_str(), "sea sea sea");
  EXPECT_EQ(docs[1][0].value.as_str(), "the old man and the sea");
  EXPECT_EQ(docs[2][0].value.as_str(), "twenty thousand leagues under the sea");
  // Segment 0 has two documents, so document 9 is out of range. to_global does not look at the
  // document id, so this error comes from the searcher's own fetch.
  EXPECT_FALSE(multi->docs(std::vector<MultiDocAddress>{{0, 0, 0}, {0, 0, 9}}).ok());

  // Ordered by a fast field across the indexes.
  ASSERT_OK_AND_ASSIGN(Fruit by_year, multi->search(sea, TopFieldCollector(*TopDocs::WithLimit(2), "year", Order::kDesc)));
  ASSERT_OK_AND_ASSIGN(auto newest, by_year.take<TopFieldCollector::FruitType>());
  ASSERT_EQ(newest.size(), 2u);
  // Year 101 belongs to "moby dick", which does not match, so 100 follows 102. Both come from the
  // second non-empty index.
  EXPECT_EQ(newest[0].first, 102u);
  EXPECT_EQ(newest[1].first, 100u);
}

TEST(MultiSearcher, RefusesNoSearcherAndDifferentSchemas) {
  EXPECT_FALSE(MultiSearcher::Create({}).ok());
  auto a = MakeSearcher(kA, 0);
  // This index has no documents either, but the schemas are compared whatever the indexes hold.
  Index other = Index::CreateInRam(BookSchema(false)).value();
  auto b = IndexReader::Create(other, {ReloadPolicy::kManual}).value()->searcher();
  auto r = MultiSearcher::Create({a, b});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("Searcher 1 has a different schema"), std::string::npos) << r.error().message();
}

// Searches from several threads at once, each spreading its indexes over
// the shared workers, give the sequential result.
TEST(MultiSearcher, ConcurrentSearchesAgree) {
  std::vector<std::shared_ptr<const Searcher>> parts;
  // Five indexes with the same texts give each matching title five equal scores. The limit of 7
  // therefore cuts through a group of ties, and the hits agree only if ties are broken the same
  // way in every run.
  for (int i = 0; i < 5; ++i) parts.push_back(MakeSearcher({kA[0], kB[0]}, 10 * i));
  ASSERT_OK_AND_ASSIGN(auto multi, MultiSearcher::Create(parts));
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::kShould, std::make_unique<TermQuery>(Title("sea"), RecordOption::kWithFreqs));
  clauses.emplace_back(Occur::kShould, std::make_unique<TermQuery>(Title("old"), RecordOption::kWithFreqs));
  BooleanQuery q(std::move(clauses));
  TopScoreCollector top(*TopDocs::WithLimit(7));
  ASSERT_OK_AND_ASSIGN(Fruit f, multi->search(q, top));
  ASSERT_OK_AND_ASSIGN(auto expected, f.take<TopScoreCollector::FruitType>());
  ASSERT_EQ(expected.size(), 7u);
  std::vector<std::thread> threads;
  // The threads only count mismatches, a failed search included; the one check is made after they
  // have joined.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 30; ++i) {
        auto fruit = multi->search(q, top);
        if (!fruit.ok()) { mismatches.fetch_add(1); continue; }
        auto hits = fruit->take<TopScoreCollector::FruitType>();
        if (!hits.ok() || *hits != expected) mismatches.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quarnel
