// Range queries over real segments: string fast fields by term ordinals
// (bounds absent from a segment's dictionary placed between its terms) and
// JSON fast fields by path, against brute force over the values.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "collector/top_docs.h"
#include "common/test_macros.h"
#include "indexer/segment_writer.h"
#include "query/range_query.h"
#include "reader/index_reader.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {
namespace {

// One document. The brute-force checks read the same rows that the segments are written from.
struct Row {
  std::vector<std::string> tags;
  std::optional<int64_t> price;  // attrs.price
};

// Holds an index with a text field and a JSON field, both fast. Segments from write_segment become
// visible to a reader only once publish has listed them in the metadata.
class Fixture {
 public:
  Fixture() {
    SchemaBuilder b;
    TextOptions tag;
    tag.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
    tag.fast.enabled = true;
    tag_ = *b.add_text_field("tag", tag);
    JsonObjectOptions attrs;
    attrs.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
    attrs.fast.enabled = true;
    attrs_ = *b.add_json_field("attrs", attrs);
    index_.emplace(Index::CreateInRam(b.build()).value());
  }

  // Documents are added in row order, so row i is document i of the segment; the brute-force loops
  // rely on this.
  Result<SegmentMeta> write_segment(const std::vector<Row>& rows) {
    ASSIGN_OR_RETURN(SegmentId id, SegmentId::Generate());
    Segment segment(*index_, index_->new_segment_meta(id, 0));
    ASSIGN_OR_RETURN(auto writer, SegmentWriter::Create(15'000'000, segment, tokenizers_, fast_tokenizers_));
    for (const Row& r : rows) {
      Document doc;
      for (const std::string& t : r.tags) RETURN_IF_ERROR(doc.add_text(tag_, t));
      // A row without a price gets no attrs value at all, so no price range may match it.
      if (r.price) {
        ValueObject obj;
        obj.emplace_back("price", OwnedValue::I64(*r.price));
        RETURN_IF_ERROR(doc.add(attrs_, OwnedValue::Object(std::move(obj))));
      }
      RETURN_IF_ERROR(writer->add_document(AddOperation{opstamp_++, std::move(doc)}));
    }
    RETURN_IF_ERROR(writer->finalize());
    // The metadata was created with a count of 0, so the number of rows is set on the copy that
    // gets published.
    return segment.meta().with_max_doc(static_cast<uint32_t>(rows.size()));
  }

  // Replaces the whole segment list: pass each segment that should stay searchable. The rest of
  // the loaded metadata is kept.
  Status publish(std::vector<SegmentMeta> segments) {
    ASSIGN_OR_RETURN(IndexMeta meta, index_->load_metas());
    meta.segments = std::move(segments);
    meta.opstamp = opstamp_;
    return index_->save_metas(meta);
  }

  const Index& index() const { return *index_; }
  Field tag() const { return tag_; }
  Field attrs() const { return attrs_; }

 private:
  std::optional<Index> index_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_tokenizers_;
  Field tag_ = 0, attrs_ = 0;
  uint64_t opstamp_ = 0;
};

// Collects matches as (segment, doc) pairs, since document ids start again at 0 in each segment.
// It returns a value, so it cannot use the ASSERT macros; a failed weight is recorded and gives an
// empty set.
std::set<std::pair<uint32_t, DocId>> Found(const Searcher& searcher, const Query& q) {
  std::set<std::pair<uint32_t, DocId>> out;
  auto weight = q.weight(EnableScoring::Enabled(searcher));
  EXPECT_TRUE(weight.ok()) << weight.error().message();
  if (!weight.ok()) return out;
  for (uint32_t s = 0; s < searcher.num_segments(); ++s) {
    EXPECT_TRUE((*weight)->for_each(searcher.segment(s), [&](DocId d, float) { out.emplace(s, d); }).ok());
  }
  return out;
}

TEST(RangeQuery, StringAndJsonFastFieldsAgreeWithBruteForce) {
  Fixture fx;
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(5);
  static const char* kTags[] = {"apple", "banana", "cherry", "date", "fig", "grape", "kiwi"};
  std::vector<std::vector<Row>> segments(2);
  std::vector<SegmentMeta> metas;
  for (auto& rows : segments) {
    for (int i = 0; i < 80; ++i) {
      Row r;
      // Zero to two tags, possibly the same one twice, so documents without a value and with
      // duplicates both occur.
      for (int n = static_cast<int>(rng() % 3); n > 0; --n) r.tags.push_back(kTags[rng() % 7]);
      // About three rows in four get a price, from -10 to 10.
      if (rng() % 4) r.price = static_cast<int64_t>(rng() % 21) - 10;
      rows.push_back(r);
    }
    ASSERT_OK_AND_ASSIGN(SegmentMeta m, fx.write_segment(rows));
    metas.push_back(m);
  }
  ASSERT_OK(fx.publish(metas));
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();

  // Bounds include words that are no tag at all ("b", "coconut", "zzz").
  static const char* kBounds[] = {"apple", "b", "banana", "coconut", "date", "kiwi", "zzz", ""};
  size_t string_matches = 0;
  for (int round = 0; round < 150; ++round) {
    // Draws one end of the range, both as the query's bound and as the plain word for the brute
    // force. No word means no limit on that side.
    auto bound = [&](bool has) -> std::pair<TermBound, std::optional<std::string>> {
      if (!has) return {TermBound::Unbounded(), std::nullopt};
      std::string w = kBounds[rng() % 8];
      Term t = Term::FromFieldText(fx.tag(), w);
      return {rng() % 2 ? TermBound::Included(t) : TermBound::Excluded(t), w};
    };
    const bool has_lo = rng() % 4 != 0;
    auto [lo, lo_word] = bound(has_lo);
    // With no lower bound the upper one is forced, so a range is never open at both ends.
    auto [hi, hi_word] = bound(!has_lo || rng() % 4 != 0);
    std::set<std::pair<uint32_t, DocId>> want;
    for (uint32_t s = 0; s < 2; ++s) {
      for (DocId d = 0; d < segments[s].size(); ++d) {
        // One single tag must satisfy both bounds. For the range "b" to "date", a document tagged
        // "apple" and "kiwi" does not match, although "kiwi" is above the lower bound and "apple"
        // below the upper one.
        for (const std::string& t : segments[s][d].tags) {
          const bool above = !lo_word || (lo.kind == TermBound::Kind::kIncluded ? t >= *lo_word : t > *lo_word);
          const bool below = !hi_word || (hi.kind == TermBound::Kind::kIncluded ? t <= *hi_word : t < *hi_word);
          if (above && below) want.emplace(s, d);
        }
      }
    }
    RangeQuery q(fx.tag(), lo, hi);
    ASSERT_EQ(Found(*searcher, q), want) << q.DebugString();
    string_matches += want.size();
  }
  // Guards against a run in which the compared sets were nearly all empty and agreed trivially.
  EXPECT_GT(string_matches, 1000u);
  size_t json_matches = 0;

  for (int round = 0; round < 60; ++round) {
    // The lower bound runs from -12 to 12 and the upper lies 0 to 9 above it, so ranges also reach
    // past the stored prices. With equal bounds and an excluded upper end, such as 3 to 3, nothing
    // may match.
    const int64_t a = static_cast<int64_t>(rng() % 25) - 12;
    const int64_t b = a + static_cast<int64_t>(rng() % 10);
    auto json = [&](int64_t v) {
      // The bound is the JSON path followed by a typed value, so it compares as an i64 like the
      // stored prices.
      Term t = *Term::FromFieldJsonPath(fx.attrs(), "price", false);
      t.append_json_i64(v);
      return t;
    };
    const bool incl = rng() % 2;
    RangeQuery q(fx.attrs(), TermBound::Included(json(a)), incl ? TermBound::Included(json(b)) : TermBound::Excluded(json(b)));
    std::set<std::pair<uint32_t, DocId>> want;
    for (uint32_t s = 0; s < 2; ++s) {
      for (DocId d = 0; d < segments[s].size(); ++d) {
        const auto& p = segments[s][d].price;
        if (p && *p >= a && (incl ? *p <= b : *p < b)) want.emplace(s, d);
      }
    }
    ASSERT_EQ(Found(*searcher, q), want) << a << " " << b;
    json_matches += want.size();
  }
  EXPECT_GT(json_matches, 300u);
}

TEST(RangeQuery, BoundOfAnotherTypeThanTheField) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(SegmentMeta m, fx.write_segment({{{"apple"}, 3}}));
  ASSERT_OK(fx.publish({m}));
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();
  // A u64 bound on the text field's string column.
  RangeQuery q(fx.tag(), TermBound::Included(Term::FromFieldU64(fx.tag(), 1)), TermBound::Unbounded());
  // The mismatch is reported while the weight is built, before a segment is searched.
  auto w = q.weight(EnableScoring::Enabled(*searcher));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "An invalid argument was passed: 'Field is of type Str, but got term of type U64'");
}

}  // namespace
}  // namespace quarnel
