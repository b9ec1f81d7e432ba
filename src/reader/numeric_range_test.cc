// Fast-field range queries over numeric columns of real segments (every
// document holding a value, some without one, several values per
// document), against brute force over the values: the match set, the top k
// (which stops reading the column once its page is full), counts, and
// intersections with a term (which seek the range cursor far ahead).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "collector/count_collector.h"
#include "collector/search.h"
#include "collector/top_docs.h"
#include "indexer/index_writer.h"
#include "query/boolean_query/boolean_query.h"
#include "query/range_query.h"
#include "query/term_query.h"
#include "reader/index_reader.h"
#include "test_support/assertions.h"

namespace quarnel {
namespace {

struct Corpus {
  std::optional<Index> index;
  Field full = 0;      // u64, one value in every document
  Field optional = 0;  // i64, in about half of the documents
  Field multi = 0;     // u64, zero to three values
  Field tag = 0;       // text: "odd" or "even"
  std::shared_ptr<const Searcher> searcher;
  // Per (segment ordinal, doc): the values of each field, and alive or not.
  std::map<std::pair<uint32_t, DocId>, std::vector<std::vector<int64_t>>> values;
  std::map<std::pair<uint32_t, DocId>, bool> odd;  // tagged "odd"
};

Corpus Build(uint32_t seed) {
  std::mt19937 rng(seed);
  SchemaBuilder b;
  Corpus c;
  const NumericOptions fast{true, false, true, true, false};
  c.full = *b.add_u64_field("full", fast);
  c.optional = *b.add_i64_field("optional", fast);
  c.multi = *b.add_u64_field("multi", fast);
  TextOptions tag;
  tag.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
  tag.stored = true;
  c.tag = *b.add_text_field("tag", tag);
  c.index.emplace(Index::CreateInRam(b.build()).value());
  IndexWriterOptions o;
  o.memory_budget_per_thread = 15'000'000;
  o.num_threads = 1;
  o.num_merge_threads = 1;
  auto writer = IndexWriter::Create(*c.index, o).value();
  uint64_t next = 0;
  const int segments = 2 + static_cast<int>(rng() % 2);
  for (int s = 0; s < segments; ++s) {
    // Several windows of rows per segment, and values that either follow
    // the document order (ranges hit a run of documents) or are random.
    const int docs = 3000 + static_cast<int>(rng() % 9000);
    const bool sequential = s % 2 == 0;
    for (int d = 0; d < docs; ++d) {
      Document doc;
      const uint64_t v = sequential ? next : rng() % 20000;
      (void)doc.add_u64(c.full, v);
      if (rng() % 2 == 0) (void)doc.add_i64(c.optional, static_cast<int64_t>(rng() % 2000) - 1000);
      for (uint32_t k = rng() % 4; k > 0; --k) (void)doc.add_u64(c.multi, rng() % 5000);
      (void)doc.add_text(c.tag, next % 2 ? "odd" : "even");
      (void)writer->add_document(std::move(doc));
      ++next;
    }
    if (s == 1) {
      for (int k = 0; k < 200; ++k) (void)writer->delete_term(Term::FromFieldU64(c.full, rng() % 20000));
    }
    (void)writer->commit();
  }
  (void)writer->wait_merging_threads();
  auto reader = IndexReader::Create(*c.index, {ReloadPolicy::kManual}).value();
  c.searcher = reader->searcher();
  // The values as stored, read back document by document.
  for (uint32_t ord = 0; ord < c.searcher->num_segments(); ++ord) {
    const SegmentView& seg = c.searcher->segment(ord);
    for (DocId d = 0; d < seg.max_doc(); ++d) {
      if (seg.alive_bitset() && !seg.alive_bitset()->is_alive(d)) continue;
      auto stored = c.searcher->doc(ord, d).value();
      std::vector<std::vector<int64_t>> per_field(3);
      bool odd = false;
      for (const StoredFieldValue& v : stored) {
        if (v.field == c.full) per_field[0].push_back(static_cast<int64_t>(v.value.as_u64()));
        if (v.field == c.optional) per_field[1].push_back(v.value.as_i64());
        if (v.field == c.multi) per_field[2].push_back(static_cast<int64_t>(v.value.as_u64()));
        if (v.field == c.tag) odd = v.value.as_str() == "odd";
      }
      c.values[{ord, d}] = per_field;
      c.odd[{ord, d}] = odd;
    }
  }
  return c;
}

Term Bound(const Corpus& c, int which, int64_t v) {
  const Field f = which == 0 ? c.full : which == 1 ? c.optional : c.multi;
  return which == 1 ? Term::FromFieldI64(f, v) : Term::FromFieldU64(f, static_cast<uint64_t>(std::max<int64_t>(v, 0)));
}

TEST(NumericRange, MatchesTopKCountsAndIntersectionsAgreeWithBruteForce) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    Corpus c = Build(seed);
    std::mt19937 rng(seed * 31);
    for (int round = 0; round < 60; ++round) {
      const int which = static_cast<int>(rng() % 3);
      const int64_t span = which == 0 ? 24000 : which == 1 ? 2400 : 6000;
      const int64_t base = which == 1 ? -1200 : 0;
      int64_t lo = base + static_cast<int64_t>(rng() % span);
      int64_t hi = base + static_cast<int64_t>(rng() % span);
      if (lo > hi) std::swap(lo, hi);
      const int shape = static_cast<int>(rng() % 5);
      TermBound lower = TermBound::Included(Bound(c, which, lo));
      TermBound upper = TermBound::Included(Bound(c, which, hi));
      int64_t want_lo = lo, want_hi = hi;
      if (shape == 1) {  // exclusive bounds
        lower = TermBound::Excluded(Bound(c, which, lo));
        upper = TermBound::Excluded(Bound(c, which, hi));
        ++want_lo;
        --want_hi;
      } else if (shape == 2) {  // the whole column and beyond
        lower = TermBound::Unbounded();
        want_lo = INT64_MIN;
      } else if (shape == 3) {  // outside every value
        lower = TermBound::Included(Bound(c, which, base + span + 10));
        upper = TermBound::Unbounded();
        want_lo = base + span + 10;
        want_hi = INT64_MAX;
      } else if (shape == 4) {  // covering every value
        lower = TermBound::Included(Bound(c, which, base - 10 < 0 && which != 1 ? 0 : base - 10));
        upper = TermBound::Included(Bound(c, which, base + span + 10));
        want_lo = INT64_MIN;
        want_hi = INT64_MAX;
      }
      const Field field = which == 0 ? c.full : which == 1 ? c.optional : c.multi;
      RangeQuery range(field, lower, upper);

      std::set<DocAddress> want;
      std::set<DocAddress> want_odd;  // the matches tagged "odd"
      for (const auto& [addr, per_field] : c.values) {
        for (int64_t v : per_field[which]) {
          if (v >= want_lo && v <= want_hi) {
            want.insert(DocAddress{addr.first, addr.second});
            break;
          }
        }
      }
      // Matches, through a plain count.
      ASSERT_OK_AND_ASSIGN(Fruit counted, c.searcher->search(range, CountCollector()));
      ASSERT_OK_AND_ASSIGN(uint64_t count, counted.take<uint64_t>());
      EXPECT_EQ(count, want.size()) << "seed " << seed << " round " << round;
      // Top k: every match scores the same, so the first k addresses.
      for (size_t k : {size_t{1}, size_t{10}, size_t{250}}) {
        ASSERT_OK_AND_ASSIGN(Fruit fruit, c.searcher->search(range, TopScoreCollector(*TopDocs::WithLimit(k))));
        ASSERT_OK_AND_ASSIGN(auto hits, fruit.take<TopScoreCollector::FruitType>());
        std::vector<DocAddress> got;
        for (const auto& h : hits) got.push_back(h.second);
        std::vector<DocAddress> first(want.begin(), want.end());
        if (first.size() > k) first.resize(k);
        EXPECT_EQ(got, first) << "seed " << seed << " round " << round << " k " << k;
      }
      // Intersected with a term that leads: the range cursor seeks.
      std::vector<BooleanQuery::Clause> clauses;
      clauses.emplace_back(Occur::kMust, std::make_unique<TermQuery>(Term::FromFieldText(c.tag, "odd"),
                                                                     RecordOption::kBasic));
      clauses.emplace_back(Occur::kMust, range.box_clone());
      BooleanQuery both(std::move(clauses));
      ASSERT_OK_AND_ASSIGN(Fruit all, c.searcher->search(both, TopScoreCollector(*TopDocs::WithLimit(100000))));
      ASSERT_OK_AND_ASSIGN(auto all_hits, all.take<TopScoreCollector::FruitType>());
      std::set<DocAddress> got_odd;
      for (const auto& h : all_hits) got_odd.insert(h.second);
      for (const DocAddress& a : want) {
        if (c.odd.at({a.segment_ord, a.doc_id})) want_odd.insert(a);
      }
      EXPECT_EQ(got_odd, want_odd) << "seed " << seed << " round " << round;
    }
  }
}

}  // namespace
}  // namespace quarnel
