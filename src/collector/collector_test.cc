/*
 * Checks how collectors turn matching documents into ranked, counted or merged results. The first
 * tests drive the bounded top-N heap directly against a fully sorted list. The rest build
 * in-memory segments, run queries over them through a searcher, and compare the typed fruit with
 * hand-worked or brute-force rankings. One order underlies the ranking tests: better feature
 * first, then the smaller segment and document address. The last tests cover failure: a fruit of
 * the wrong type, a segment that cannot be read, and a segment collector that gives up partway
 * must each surface as an error instead of a partial result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "collector/count_collector.h"
#include "collector/multi_collector.h"
#include "collector/search.h"
#include "collector/top_docs.h"
#include "collector/top_n_computer.h"
#include "query/all_query.h"
#include "query/term_query.h"
#include "test_support/memory_index.h"

namespace quarnel {
namespace {

// "body" is the sole field and is added first, so the documents and terms below address it as
// field 0.
std::shared_ptr<const Schema> OneFieldSchema() {
  SchemaBuilder b;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "default"};
  (void)b.add_text_field("body", body);
  return b.build();
}

// A segment of `n` documents; document d holds "w" d % 3 + 1 times and
// "all" once, so "w" gives three distinct score levels with many ties.
std::shared_ptr<MemorySegment> Segment(uint32_t n) {
  std::vector<MemoryDocument> docs(n);
  for (uint32_t d = 0; d < n; ++d) {
    // Document 4, for example, gets 4 % 3 + 1 = 2 copies of "w" and then "all".
    std::vector<std::string> words(d % 3 + 1, "w");
    words.push_back("all");
    docs[d].fields.emplace_back(0, words);
  }
  return std::make_shared<MemorySegment>(OneFieldSchema(), docs, 8);
}

// Dereferences the result of WithLimit without checking it, so `limit` must be at least 1; zero
// yields an error, as LimitMustBePositive shows.
TopDocs Limit(size_t limit, size_t offset = 0) { return TopDocs::WithLimit(limit)->and_offset(offset); }

// Randomized comparison with a plain sort. `n` may be 0 or smaller than `top_n`, so empty and
// partly filled computers are covered as well as overflowing ones.
TEST(TopNComputerTest, KeepsTheBestInBetterFirstOrder) {
  std::mt19937 rng(5);
  for (size_t top_n : {1u, 2u, 7u, 50u}) {
    for (int round = 0; round < 30; ++round) {
      TopNComputer<float, DocId> top(top_n);
      std::vector<std::pair<float, DocId>> all;
      const int n = static_cast<int>(rng() % 400);
      for (int i = 0; i < n; ++i) {
        // Few distinct values: many ties broken by doc.
        const float f = static_cast<float>(rng() % 6);
        const DocId d = static_cast<DocId>(rng() % 100000);
        // Keeps each doc unique, so no two elements tie on both feature and doc and the expected
        // order is unambiguous.
        if (std::any_of(all.begin(), all.end(), [&](auto& p) { return p.second == d; })) continue;
        all.emplace_back(f, d);
        top.push(f, d);
      }
      // The reference order: higher feature first, and on equal features the smaller doc.
      std::sort(all.begin(), all.end(), [](auto& a, auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      // Trims only when more than `top_n` were pushed; otherwise everything pushed has to come
      // back.
      if (all.size() > top_n) all.resize(top_n);
      auto got = std::move(top).into_sorted_vec();
      ASSERT_EQ(got.size(), all.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].feature, all[i].first);
        EXPECT_EQ(got[i].doc, all[i].second);
      }
    }
  }
}

// Walks a computer of size 3 through each kind of push: filling it, falling below the threshold,
// and losing or winning a tie on doc.
TEST(TopNComputerTest, ThresholdIsTheWorstKeptOnceFull) {
  TopNComputer<uint64_t, DocId> top(3);
  top.push(12, 5);
  top.push(11, 6);
  EXPECT_FALSE(top.threshold().has_value()) << "not full yet";
  top.push(9, 7);
  ASSERT_TRUE(top.threshold().has_value());
  EXPECT_EQ(*top.threshold(), 9u);
  top.push(8, 1);   // below the threshold: dropped
  top.push(9, 8);   // equal feature, larger doc: ranks below 9/7, dropped
  EXPECT_EQ(*top.threshold(), 9u);
  top.push(11, 0);  // beats 9/7, which leaves; 11/6 is now the worst kept
  EXPECT_EQ(*top.threshold(), 11u);
  top.push(11, 2);  // equal feature, smaller doc than 11/6: enters
  // 11/2 pushed out 11/6, yet the threshold stays 11 because it carries the feature and not the
  // doc.
  EXPECT_EQ(*top.threshold(), 11u);
  auto got = std::move(top).into_sorted_vec();
  std::vector<std::pair<uint64_t, DocId>> pairs;
  for (const auto& e : got) pairs.emplace_back(e.feature, e.doc);
  EXPECT_EQ(pairs, (std::vector<std::pair<uint64_t, DocId>>{{12, 5}, {11, 0}, {11, 2}}));
}

// Pushes in random order: the threshold is always the feature of the
// top_n-th best element pushed so far.
TEST(TopNComputerTest, ThresholdTracksTheNthBest) {
  std::mt19937 rng(11);
  for (size_t top_n : {1u, 4u, 10u}) {
    TopNComputer<float, DocId> top(top_n);
    std::vector<std::pair<float, DocId>> seen;
    for (DocId d = 0; d < 300; ++d) {
      const float f = static_cast<float>(rng() % 50);
      // Adding `d`, which stays below 1000, to a multiple of 1000 makes every doc distinct, while
      // the random multiple makes docs arrive out of order. Ties are therefore not settled by
      // arrival order.
      const DocId doc = static_cast<DocId>(rng() % 1000) * 1000 + d;
      top.push(f, doc);
      seen.emplace_back(f, doc);
      std::sort(seen.begin(), seen.end(), [](auto& a, auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      // Until `top_n` elements have been seen, any new element would still be kept, so there must
      // be no threshold.
      if (seen.size() < top_n) {
        EXPECT_FALSE(top.threshold().has_value());
      } else {
        ASSERT_TRUE(top.threshold().has_value());
        EXPECT_EQ(*top.threshold(), seen[top_n - 1].first) << "top " << top_n << " after " << d + 1;
      }
    }
  }
}

// NaN compares false with everything, so a bare `>` on scores would give no consistent order. The
// expected ranking places NaN below every real score and breaks ties between NaNs by doc, here 1
// before 3, although 3 was pushed first.
TEST(TopNComputerTest, NanScoresRankLastByDoc) {
  TopNComputer<float, DocId> top(10);
  top.push(NAN, 3);
  top.push(1.0f, 5);
  top.push(NAN, 1);
  top.push(2.0f, 9);
  auto got = std::move(top).into_sorted_vec();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].doc, 9u);
  EXPECT_EQ(got[1].doc, 5u);
  EXPECT_EQ(got[2].doc, 1u);
  EXPECT_EQ(got[3].doc, 3u);
}

TEST(TopDocsTest, LimitMustBePositive) {
  auto t = TopDocs::WithLimit(0);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "An invalid argument was passed: 'Limit must be strictly greater than 0.'");
}

TEST(TopDocsTest, OffsetAndLimitSliceTheFullRanking) {
  // Ten documents with ten distinct scores (tf 1..10).
  std::vector<MemoryDocument> docs(10);
  // 7 and 10 share no factor, so (d * 7) % 10 visits every residue once: documents 0 to 9 get 1,
  // 8, 5, 2, 9, 6, 3, 10, 7 and 4 copies. The best hits are thus scattered over the ids and cannot
  // come out right by document order.
  for (uint32_t d = 0; d < 10; ++d) {
    std::vector<std::string> words((d * 7) % 10 + 1, "w");
    docs[d].fields.emplace_back(0, words);
  }
  auto seg = std::make_shared<MemorySegment>(OneFieldSchema(), docs);
  MemorySearcher searcher(OneFieldSchema(), {seg});
  TermQuery q(Term::FromFieldText(0, "w"), RecordOption::kWithFreqs);
  auto full = SearchTyped(searcher, q, TopScoreCollector(Limit(10)));
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(full->size(), 10u);
  // Strictly falling scores mean there are no ties, so each rank belongs to one document and the
  // pages below can be compared by position.
  for (size_t i = 1; i < full->size(); ++i) EXPECT_GT((*full)[i - 1].first, (*full)[i].first);
  auto page = SearchTyped(searcher, q, TopScoreCollector(Limit(3, 2)));
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 3u);
  // Offset 2 with limit 3 must give ranks 2, 3 and 4 of the full list, counting from 0.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*page)[i].second, (*full)[i + 2].second);
  // An offset equal to the number of hits is valid and gives an empty page, not an error.
  auto beyond = SearchTyped(searcher, q, TopScoreCollector(Limit(3, 10)));
  ASSERT_TRUE(beyond.ok());
  EXPECT_TRUE(beyond->empty());
}

TEST(TopDocsTest, EqualScoresComeInSegmentThenDocOrder) {
  // 50 + 3 + 200 = 253 documents. With limit 60 the expected hits are all of the first two
  // segments and the first 7 documents of the third, so the merge has to cross both boundaries.
  std::vector<std::shared_ptr<const MemorySegment>> segs = {Segment(50), Segment(3), Segment(200)};
  MemorySearcher searcher(OneFieldSchema(), segs);
  // Every document scores the same.
  ConstScoreQuery q(std::make_unique<AllQuery>(), 1.0f);
  for (size_t limit : {1u, 5u, 60u, 300u}) {
    auto hits = SearchTyped(searcher, q, TopScoreCollector(Limit(limit)));
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), std::min<size_t>(limit, 253));
    for (size_t i = 1; i < hits->size(); ++i) {
      // The strict comparison also rules out an address returned twice.
      EXPECT_LT((*hits)[i - 1].second, (*hits)[i].second);
    }
    EXPECT_EQ((*hits)[0].second, (DocAddress{0, 0}));
  }
  // Ties within each score level of a term query, across segments.
  TermQuery tq(Term::FromFieldText(0, "w"), RecordOption::kWithFreqs);
  // The limit equals the total number of documents, so nothing is cut off and the whole merged
  // ranking is checked.
  auto hits = SearchTyped(searcher, tq, TopScoreCollector(Limit(253)));
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 253u);
  for (size_t i = 1; i < hits->size(); ++i) {
    const auto& a = (*hits)[i - 1];
    const auto& b = (*hits)[i];
    ASSERT_TRUE(a.first > b.first || (a.first == b.first && a.second < b.second)) << i;
  }
}

TEST(TopDocsTest, OrderByFastFieldWithMissingValues) {
  auto s0 = Segment(4);
  // Both segments hold a 5 and a missing value, so ties across segments and missing values on
  // either side are exercised together.
  s0->set_sort_column("rank", {5, std::nullopt, 1, 9});
  auto s1 = Segment(3);
  s1->set_sort_column("rank", {std::nullopt, 5, 0});
  MemorySearcher searcher(OneFieldSchema(), {s0, s1});
  AllQuery q;
  // Descending order reads a missing value as 0. It therefore ties with the real 0 at {1, 2}, and
  // the address decides: {0, 1}, {1, 0}, {1, 2}.
  auto desc = TopFieldCollector(Limit(10), "rank", Order::kDesc);
  auto d = SearchTyped(searcher, q, desc);
  ASSERT_TRUE(d.ok());
  std::vector<std::pair<uint64_t, DocAddress>> want_desc = {
      {9, {0, 3}}, {5, {0, 0}}, {5, {1, 1}}, {1, {0, 2}}, {0, {0, 1}}, {0, {1, 0}}, {0, {1, 2}}};
  EXPECT_EQ(*d, want_desc);
  auto asc = TopFieldCollector(Limit(10), "rank", Order::kAsc);
  auto a = SearchTyped(searcher, q, asc);
  ASSERT_TRUE(a.ok());
  std::vector<uint64_t> values;
  std::vector<DocAddress> addrs;
  for (const auto& [key, addr] : *a) {
    // Ascending keys are not compared with raw column values here; value_of_key maps a key back to
    // the value it stands for.
    values.push_back(asc.value_of_key(key));
    addrs.push_back(addr);
  }
  // Missing values (read as the largest value) come after every real value.
  EXPECT_EQ(addrs, (std::vector<DocAddress>{{1, 2}, {0, 2}, {0, 0}, {1, 1}, {0, 3}, {0, 1}, {1, 0}}));
  EXPECT_EQ(values[0], 0u);
  EXPECT_EQ(values[4], 9u);
  EXPECT_EQ(values[5], UINT64_MAX);
  // Offset and limit apply to the field order too.
  auto page = SearchTyped(searcher, q, TopFieldCollector(Limit(2, 1), "rank", Order::kDesc));
  ASSERT_TRUE(page.ok());
  // The offset skips the 9 at {0, 3}, leaving the two 5s in segment order.
  EXPECT_EQ(*page, (std::vector<std::pair<uint64_t, DocAddress>>{{5, {0, 0}}, {5, {1, 1}}}));
}

// body (indexed text), name (fast text), rank (fast u64).
std::shared_ptr<const Schema> FastFieldsSchema() {
  // "body" is added first and is thus field 0, the field the documents of FastSegment fill.
  SchemaBuilder b;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "default"};
  (void)b.add_text_field("body", body);
  TextOptions name;
  name.fast.enabled = true;
  (void)b.add_text_field("name", name);
  NumericOptions rank;
  rank.fast = true;
  (void)b.add_u64_field("rank", rank);
  return b.build();
}

// The documents hold body text alone. A test attaches the "name" or "rank" column itself, and a
// segment left without one stands for a segment that has no values of that field.
std::shared_ptr<MemorySegment> FastSegment(uint32_t n) {
  std::vector<MemoryDocument> docs(n);
  for (auto& d : docs) d.fields.emplace_back(0, std::vector<std::string>{"all"});
  return std::make_shared<MemorySegment>(FastFieldsSchema(), docs, 8);
}

// Drops the keys so that tests can compare the order alone; for text fields a key is meaningful
// just within its own segment.
std::vector<DocAddress> Addresses(const std::vector<KeyedAddress>& hits) {
  std::vector<DocAddress> out;
  for (const auto& h : hits) out.push_back(h.second);
  return out;
}

TEST(TopDocsTest, TextFieldOrdersByTermsAcrossSegments) {
  // Each segment numbers its own terms: "c" is ordinal 1 in s0, "d" ordinal 2
  // in s1; s2 holds no value of the field at all (no column).
  auto s0 = FastSegment(4);
  // The terms a, c, e take ordinals 0, 1, 2 here, while a, b, d take the same ordinals in s1.
  // Ordinal 1 is "c" in one and "b" in the other, so merging by ordinal would misplace them; the
  // terms themselves must be compared.
  s0->set_term_sort_column("name", {"c", "a", std::nullopt, "e"});
  auto s1 = FastSegment(3);
  s1->set_term_sort_column("name", {"d", "b", "a"});
  auto s2 = FastSegment(2);
  MemorySearcher searcher(FastFieldsSchema(), {s0, s1, s2});
  AllQuery q;

  auto desc = SearchTyped(searcher, q, TopFieldCollector(Limit(20), "name", Order::kDesc));
  ASSERT_TRUE(desc.ok()) << desc.error().message();
  // Documents without a value come last, ordered by address, whether their segment has the column
  // or not.
  EXPECT_EQ(Addresses(*desc), (std::vector<DocAddress>{{0, 3}, {1, 0}, {0, 0}, {1, 1}, {0, 1}, {1, 2},
                                                        {0, 2}, {2, 0}, {2, 1}}));
  TopFieldCollector asc_collector(Limit(20), "name", Order::kAsc);
  auto asc = SearchTyped(searcher, q, asc_collector);
  ASSERT_TRUE(asc.ok()) << asc.error().message();
  // Reversing the order reverses the terms, but documents without a value stay at the end and
  // equal terms still go by address: "a" at {0, 1} before "a" at {1, 2}.
  EXPECT_EQ(Addresses(*asc), (std::vector<DocAddress>{{0, 1}, {1, 2}, {1, 1}, {0, 0}, {1, 0}, {0, 3},
                                                       {0, 2}, {2, 0}, {2, 1}}));
  // A key stands for the term's ordinal in its own segment.
  EXPECT_EQ(asc_collector.value_of_key((*asc)[3].first), 1u);  // "c" in s0
  EXPECT_EQ(asc_collector.value_of_key((*asc)[4].first), 2u);  // "d" in s1

  // Offset and limit apply after the terms are compared.
  auto page = SearchTyped(searcher, q, TopFieldCollector(Limit(3, 2), "name", Order::kAsc));
  ASSERT_TRUE(page.ok());
  // Ranks 2 to 4 of the ascending list above: "b", "c" and "d".
  EXPECT_EQ(Addresses(*page), (std::vector<DocAddress>{{1, 1}, {0, 0}, {1, 0}}));

  // One segment compares its ordinals; a missing value still comes last,
  // also after ordinal 0 in descending order.
  MemorySearcher one(FastFieldsSchema(), {s0});
  auto alone = SearchTyped(one, q, TopFieldCollector(Limit(10), "name", Order::kDesc));
  ASSERT_TRUE(alone.ok());
  // {0, 1} holds "a", ordinal 0, and still precedes {0, 2}, which has no value.
  EXPECT_EQ(Addresses(*alone), (std::vector<DocAddress>{{0, 3}, {0, 0}, {0, 1}, {0, 2}}));
}

TEST(TopDocsTest, SegmentWithoutTheColumnHoldsHitsWithoutValues) {
  auto s0 = FastSegment(2);
  s0->set_sort_column("rank", {3, 7});
  auto s1 = FastSegment(2);  // no rank column
  // The segment without the column is put first, so its documents have the smallest addresses.
  // They must still come last in both directions, which address order alone would not give.
  MemorySearcher searcher(FastFieldsSchema(), {s1, s0});
  for (Order order : {Order::kDesc, Order::kAsc}) {
    TopFieldCollector collector(Limit(10), "rank", order);
    auto hits = SearchTyped(searcher, AllQuery(), collector);
    ASSERT_TRUE(hits.ok()) << hits.error().message();
    std::vector<DocAddress> want = order == Order::kDesc
                                       ? std::vector<DocAddress>{{1, 1}, {1, 0}, {0, 0}, {0, 1}}
                                       : std::vector<DocAddress>{{1, 0}, {1, 1}, {0, 0}, {0, 1}};
    EXPECT_EQ(Addresses(*hits), want);
  }
  // A field that is not fast is still refused, whatever the segments hold.
  auto r = SearchTyped(searcher, AllQuery(), TopFieldCollector(Limit(3), "body", Order::kDesc));
  ASSERT_FALSE(r.ok());
  // A known field that is not fast gives the same error as an unknown one, as the next test shows.
  EXPECT_EQ(r.error().message(), "Schema error: 'Fast field not available: 'body''");
}

TEST(TopDocsTest, MissingFastFieldFails) {
  MemorySearcher searcher(OneFieldSchema(), {Segment(3)});
  auto r = SearchTyped(searcher, AllQuery(), TopFieldCollector(Limit(3), "nope", Order::kDesc));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Schema error: 'Fast field not available: 'nope''");
}

TEST(CollectorTest, DeletedDocumentsAreNeverCollected) {
  auto seg = Segment(30);
  // Deletes 0, 4, ..., 28, which is 8 of the 30 documents and leaves 22.
  for (DocId d = 0; d < 30; d += 4) seg->delete_doc(d);
  // One shared value suffices, since the field-ordered search below checks just the number of
  // hits.
  seg->set_sort_column("rank", std::vector<std::optional<uint64_t>>(30, 1));
  MemorySearcher searcher(OneFieldSchema(), {seg, Segment(5)});
  // "all" occurs in every document, so the expected counts depend on the deletes alone.
  TermQuery q(Term::FromFieldText(0, "all"), RecordOption::kWithFreqs);
  auto count = SearchTyped(searcher, q, CountCollector());
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 22u + 5u);
  // Counted per segment by the weight: from the document frequency or
  // max_doc where nothing is deleted, through the alive bits elsewhere.
  auto all = SearchTyped(searcher, AllQuery(), CountCollector());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, 22u + 5u);
  auto hits = SearchTyped(searcher, q, TopScoreCollector(Limit(100)));
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(hits->size(), 27u);
  for (const auto& [s, addr] : *hits) {
    if (addr.segment_ord == 0) {
      EXPECT_NE(addr.doc_id % 4, 0u);
    }
  }
  // Unscored path over a segment with deletes.
  MemorySearcher one(OneFieldSchema(), {seg});
  auto by_field = SearchTyped(one, q, TopFieldCollector(Limit(100), "rank", Order::kAsc));
  ASSERT_TRUE(by_field.ok());
  EXPECT_EQ(by_field->size(), 22u);
}

// Runs two collectors in a single pass and takes each result out through the handle returned when
// its collector was added.
TEST(MultiCollectorTest, CountAndTopDocsInOnePass) {
  MemorySearcher searcher(OneFieldSchema(), {Segment(40), Segment(17)});
  TermQuery q(Term::FromFieldText(0, "w"), RecordOption::kWithFreqs);
  MultiCollector multi;
  auto count_handle = multi.add_collector(CountCollector());
  auto top_handle = multi.add_collector(TopScoreCollector(Limit(3, 4)));
  // One child that needs scores makes the whole multi-collector ask for them, although counting
  // does not.
  EXPECT_TRUE(multi.requires_scoring());
  auto fruit = SearchTyped(searcher, q, multi);
  ASSERT_TRUE(fruit.ok());
  auto count = count_handle.extract(*fruit);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 57u);
  auto top = top_handle.extract(*fruit);
  ASSERT_TRUE(top.ok());
  auto alone = SearchTyped(searcher, q, TopScoreCollector(Limit(3, 4)));
  // Sharing the pass must not change the hits, including the offset of 4.
  EXPECT_EQ(*top, *alone);
  // A second extraction, or a handle of the wrong type, is refused.
  auto again = count_handle.extract(*fruit);
  // The first extraction took the fruit out of its slot, so nothing is left to hand over.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().detail(), "Failed to downcast collector fruit.");
  FruitHandle<uint64_t> wrong(1);
  MultiFruit other;
  // Two fruits are added so that index 1 exists; the refusal then comes from the type, a hit list
  // where the handle expects a uint64_t.
  other.fruits.push_back(Fruit::Of(std::vector<ScoredAddress>{}));
  other.fruits.push_back(Fruit::Of(std::vector<ScoredAddress>{}));
  EXPECT_FALSE(wrong.extract(other).ok());
  // Without a scoring child, no scores are asked for.
  MultiCollector unscored;
  unscored.add_collector(CountCollector());
  EXPECT_FALSE(unscored.requires_scoring());
}

// Calls merge_fruits directly with a fruit that CountCollector does not produce; the type mismatch
// has to come back as an error.
TEST(CollectorTest, MergeRejectsForeignFruits) {
  std::vector<Fruit> fruits;
  fruits.push_back(Fruit::Of(std::string("not a count")));
  auto r = CountCollector().merge_fruits(std::move(fruits));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "Failed to cast child fruit.");
}

TEST(CollectorTest, ReadingErrorsAbortTheSearch) {
  // The readable segment comes first, so hits have already been gathered when the second one
  // fails; the search must return the error in place of them.
  auto seg = Segment(5);
  seg->fail_postings_with(Error::DataCorruption("bad block"));
  MemorySearcher searcher(OneFieldSchema(), {Segment(3), seg});
  TermQuery q(Term::FromFieldText(0, "w"), RecordOption::kWithFreqs);
  auto r = SearchTyped(searcher, q, TopScoreCollector(Limit(3)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Data corrupted: 'bad block'");
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// Fails once it has seen `fail_after` documents; counts what it saw.
class FailingCollector final : public Collector {
 public:
  // `seen` is borrowed and must outlive the collector. It is a pointer because for_segment is
  // const and all segment collectors have to add to one shared count.
  explicit FailingCollector(uint64_t fail_after, uint64_t* seen) : fail_after_(fail_after), seen_(seen) {}
  Result<std::unique_ptr<SegmentCollector>> for_segment(uint32_t, const SegmentView&) const override {
    // Inside this class `Segment` names the nested segment collector and hides the helper function
    // that builds documents.
    return std::unique_ptr<SegmentCollector>(std::make_unique<Segment>(fail_after_, seen_));
  }
  bool requires_scoring() const override { return false; }
  Result<Fruit> merge_fruits(std::vector<Fruit>) const override { return Fruit::Of<uint64_t>(0); }

 private:
  // Keeps its own status but shares the counter. A collector created after the failure would start
  // out OK and raise the count once more, which is how the test would notice a segment visited too
  // late.
  class Segment final : public SegmentCollector {
   public:
    Segment(uint64_t fail_after, uint64_t* seen) : fail_after_(fail_after), seen_(seen) {}
    void collect(DocId, float) override {
      // Once failed, further documents are neither counted nor reported, so the count stays where
      // the limit was met even if the current pass delivers more.
      if (!status_.ok()) return;
      // Increments before comparing: with a limit of 15 the fifteenth document is counted and sets
      // the error.
      if (++*seen_ >= fail_after_) status_ = Error::InvalidArgument("limit passed");
    }
    Status status() const override { return status_; }
    Fruit harvest() override { return Fruit::Of<uint64_t>(0); }

   private:
    uint64_t fail_after_;
    uint64_t* seen_;
    Status status_;
  };
  uint64_t fail_after_;
  uint64_t* seen_;
};

// The first segment brings the count to 10, and the fifth document of the second brings it to 15
// and fails. The other five documents of that segment are ignored and the third segment must not
// be collected.
TEST(CollectorStatusTest, ASegmentCollectorErrorStopsTheSearch) {
  // Alone and inside a multi-collector: the error comes back and the
  // segments after the failing one are never collected.
  for (bool multi : {false, true}) {
    uint64_t seen = 0;
    MemorySearcher searcher(OneFieldSchema(), {Segment(10), Segment(10), Segment(10)});
    // `failing` and the boxed copy below write to the same counter, but each round runs just one
    // of them and `seen` starts again at 0.
    FailingCollector failing(15, &seen);
    MultiCollector m;
    m.add_collector(CountCollector());
    m.add_boxed(std::make_unique<FailingCollector>(15, &seen));
    auto r = multi ? Search(searcher, AllQuery(), m) : Search(searcher, AllQuery(), failing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "An invalid argument was passed: 'limit passed'");
    // 16 or more would mean that a collector for a later segment had been fed documents after the
    // failure.
    EXPECT_EQ(seen, 15u) << multi;
  }
}

}  // namespace
}  // namespace quarnel
