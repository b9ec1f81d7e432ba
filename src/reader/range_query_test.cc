// Range queries over real segments: string fast fields by term ordinals
// (bounds absent from a segment's dictionary placed between its terms), JSON
// fast fields by path, numbers of every kind and dates, against brute force
// over the values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "collector/top_docs.h"
#include "indexer/segment_writer.h"
#include "query/range_query.h"
#include "query/term_query.h"
#include "reader/index_reader.h"
#include "test_support/assertions.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {
namespace {

// One document of the string and JSON test. An empty tags list puts no value in the tag field, and
// an unset price leaves out the whole attrs object, so such a row must match no range over that
// field.
struct Row {
  std::vector<std::string> tags;
  std::optional<int64_t> price;  // attrs.price
};

// An index in memory whose segments are written one by one, so the test decides which rows share a
// segment. Row i of a segment becomes doc i, which lets the brute force index its own rows by doc
// id. Call write_segment for the segments, then publish with all their metadata, and only then
// open a reader.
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

  // Writes the rows as one segment. The index does not list that segment until the returned
  // metadata goes through publish.
  Result<SegmentMeta> write_segment(const std::vector<Row>& rows) {
    ASSIGN_OR_RETURN(SegmentId id, SegmentId::Generate());
    Segment segment(*index_, index_->new_segment_meta(id, 0));
    ASSIGN_OR_RETURN(auto writer, SegmentWriter::Create(15'000'000, segment, tokenizers_, fast_tokenizers_));
    for (const Row& r : rows) {
      Document doc;
      for (const std::string& t : r.tags) RETURN_IF_ERROR(doc.add_text(tag_, t));
      if (r.price) {
        ValueObject obj;
        obj.emplace_back("price", OwnedValue::I64(*r.price));
        RETURN_IF_ERROR(doc.add(attrs_, OwnedValue::Object(std::move(obj))));
      }
      RETURN_IF_ERROR(writer->add_document(AddOperation{opstamp_++, std::move(doc)}));
    }
    RETURN_IF_ERROR(writer->finalize());
    // The metadata was made with a count of 0, before a row was added, so the real number of
    // documents is filled in here.
    return segment.meta().with_max_doc(static_cast<uint32_t>(rows.size()));
  }

  Status publish(std::vector<SegmentMeta> segments) {
    ASSIGN_OR_RETURN(IndexMeta meta, index_->load_metas());
    // Replaces the whole list: a segment missing from the argument is dropped from the index. The
    // rest of the loaded metadata, apart from the opstamp, is kept.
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

// Runs the query's weight over one segment after another and gathers (segment ordinal, doc) pairs,
// with no collector and no limit on the hits. The ordinals match a test's own arrays only if the
// segments were published in that order. If weight() fails, the failure is recorded and the set
// comes back empty.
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
  std::mt19937 rng(5);
  static const char* kTags[] = {"apple", "banana", "cherry", "date", "fig", "grape", "kiwi"};
  std::vector<std::vector<Row>> segments(2);
  std::vector<SegmentMeta> metas;
  for (auto& rows : segments) {
    for (int i = 0; i < 80; ++i) {
      Row r;
      // Zero to two tags, and the same word may be drawn twice. Such a document still counts once,
      // since the expected matches are a set.
      for (int n = static_cast<int>(rng() % 3); n > 0; --n) r.tags.push_back(kTags[rng() % 7]);
      // About three rows in four have a price, from -10 to 10. The cast comes before the
      // subtraction because the random value is unsigned: 3 - 10 would wrap instead of giving -7.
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
    // Returns the bound for the query together with the plain word for the brute force, where no
    // word means an open end. For a word that is no tag, included and excluded must give the same
    // matches: "b" falls between "apple" and "banana" either way.
    auto bound = [&](bool has) -> std::pair<TermBound, std::optional<std::string>> {
      if (!has) return {TermBound::Unbounded(), std::nullopt};
      std::string w = kBounds[rng() % 8];
      Term t = Term::FromFieldText(fx.tag(), w);
      return {rng() % 2 ? TermBound::Included(t) : TermBound::Excluded(t), w};
    };
    const bool has_lo = rng() % 4 != 0;
    auto [lo, lo_word] = bound(has_lo);
    // The upper end is bounded whenever the lower one is open, so no round runs a range that is
    // open at both ends.
    auto [hi, hi_word] = bound(!has_lo || rng() % 4 != 0);
    std::set<std::pair<uint32_t, DocId>> want;
    for (uint32_t s = 0; s < 2; ++s) {
      for (DocId d = 0; d < segments[s].size(); ++d) {
        for (const std::string& t : segments[s][d].tags) {
          // Plain string comparison must agree with the order of the terms in the dictionary. The
          // kind is read only when there is a word, so an open end lets every tag through.
          const bool above = !lo_word || (lo.kind == TermBound::Kind::kIncluded ? t >= *lo_word : t > *lo_word);
          const bool below = !hi_word || (hi.kind == TermBound::Kind::kIncluded ? t <= *hi_word : t < *hi_word);
          // Both tests must hold for the same tag. A document tagged "apple" and "kiwi" does not
          // match the range from "banana" to "date", though one tag lies above its lower end and
          // the other below its upper end.
          if (above && below) want.emplace(s, d);
        }
      }
    }
    RangeQuery q(fx.tag(), lo, hi);
    ASSERT_EQ(Found(*searcher, q), want) << q.DebugString();
    string_matches += want.size();
  }
  // Guards against a run that proves nothing: if the ranges matched no documents, the comparisons
  // above would hold between empty sets.
  EXPECT_GT(string_matches, 1000u);
  size_t json_matches = 0;

  for (int round = 0; round < 60; ++round) {
    // Lower ends run from -12 to 12, a little past the prices on both sides, and the upper end is
    // 0 to 9 above. With a = b = 4 and an excluded upper end the range is empty.
    const int64_t a = static_cast<int64_t>(rng() % 25) - 12;
    const int64_t b = a + static_cast<int64_t>(rng() % 10);
    // A JSON bound is the path term first and the typed value after it, so the value must be
    // appended last.
    auto json = [&](int64_t v) {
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

// A bound whose type differs from the field's must be refused with an error from weight(), before
// any segment is scored, instead of giving a range that matches nothing.
TEST(RangeQuery, BoundOfAnotherTypeThanTheField) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(SegmentMeta m, fx.write_segment({{{"apple"}, 3}}));
  ASSERT_OK(fx.publish({m}));
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(fx.index(), {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();
  // A u64 bound on the text field's string column.
  RangeQuery q(fx.tag(), TermBound::Included(Term::FromFieldU64(fx.tag(), 1)), TermBound::Unbounded());
  auto w = q.weight(EnableScoring::Enabled(*searcher));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "An invalid argument was passed: 'Field is of type Str, but got term of type U64'");
}

// Segments of whole documents, for the numeric and date fields below.
class DocsFixture {
 public:
  explicit DocsFixture(std::shared_ptr<const Schema> schema) : index_(Index::CreateInRam(std::move(schema)).value()) {}

  // One segment per entry; returns a searcher over all of them.
  Result<std::shared_ptr<const Searcher>> write(std::vector<std::vector<Document>> segments) {
    // Filled in the order of the entries, so entry s is expected as segment ordinal s and its
    // document d as doc d. The tests compare against their own value tables by these two numbers.
    std::vector<SegmentMeta> metas;
    for (std::vector<Document>& docs : segments) {
      ASSIGN_OR_RETURN(SegmentId id, SegmentId::Generate());
      Segment segment(index_, index_.new_segment_meta(id, 0));
      ASSIGN_OR_RETURN(auto writer, SegmentWriter::Create(15'000'000, segment, tokenizers_, tokenizers_));
      const size_t n = docs.size();
      for (Document& d : docs) RETURN_IF_ERROR(writer->add_document(AddOperation{opstamp_++, std::move(d)}));
      RETURN_IF_ERROR(writer->finalize());
      metas.push_back(segment.meta().with_max_doc(static_cast<uint32_t>(n)));
    }
    ASSIGN_OR_RETURN(IndexMeta meta, index_.load_metas());
    // A second call would replace the segments of the first one, not add to them.
    meta.segments = std::move(metas);
    meta.opstamp = opstamp_;
    RETURN_IF_ERROR(index_.save_metas(meta));
    // The reader is kept in a member, so it lives on after the call that hands out its searcher.
    ASSIGN_OR_RETURN(reader_, IndexReader::Create(index_, {ReloadPolicy::kManual}));
    return reader_->searcher();
  }

 private:
  Index index_;
  TokenizerManager tokenizers_;
  std::shared_ptr<IndexReader> reader_;
  uint64_t opstamp_ = 0;
};

using Hits = std::set<std::pair<uint32_t, DocId>>;

// A number of any kind, compared exactly with another (long double holds
// every i64, u64 and double).
struct Number {
  // Tells which of i, u and f holds the number; the other two stay 0. The kind matters besides the
  // value, because 2 can be written as an i64, a u64 or a double, and the tests need all three.
  enum class Kind { kI64, kU64, kF64 } kind;
  // The value used by the brute force. It lets numbers of different kinds be compared without
  // converting one kind to the other.
  long double exact;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  static Number I(int64_t v) { return {Kind::kI64, static_cast<long double>(v), v, 0, 0}; }
  static Number U(uint64_t v) { return {Kind::kU64, static_cast<long double>(v), 0, v, 0}; }
  static Number F(double v) { return {Kind::kF64, static_cast<long double>(v), 0, 0, v}; }
  OwnedValue value() const {
    return kind == Kind::kI64 ? OwnedValue::I64(i) : kind == Kind::kU64 ? OwnedValue::U64(u) : OwnedValue::F64(f);
  }
  // The term must already hold the field and the JSON path. The number is appended in its own
  // kind, so a bound can differ in kind from the column it is compared with.
  void append_to(Term& json_path_term) const {
    if (kind == Kind::kI64) json_path_term.append_json_i64(i);
    else if (kind == Kind::kU64) json_path_term.append_json_u64(u);
    else json_path_term.append_json_f64(f);
  }
  std::string text() const {
    return kind == Kind::kI64 ? "i" + std::to_string(i) : kind == Kind::kU64 ? "u" + std::to_string(u) : "f" + std::to_string(f);
  }
};

// The reference answer for one value. An end is a number and a flag for inclusive, and no value
// means an open end. A lower end above the upper one lets nothing through: with 2 and 1, the value
// 1.5 already fails the first test. Floating-point comparison takes -0.0 and 0.0 as equal, which
// is what the queries must do too.
bool Within(long double v, const std::optional<std::pair<long double, bool>>& lo,
            const std::optional<std::pair<long double, bool>>& hi) {
  if (lo && !(lo->second ? v >= lo->first : v > lo->first)) return false;
  if (hi && !(hi->second ? v <= hi->first : v < hi->first)) return false;
  return true;
}

// A JSON path holds integers in one segment (an I64 column), fractions in
// another (F64) and integers past 2^63 in a third (U64). Bounds of every
// kind, mixed and exclusive, must give the numbers between them, and -0.0 is
// 0 both as a value and as a bound.
TEST(RangeQuery, JsonNumbersOfEveryKindAgreeWithBruteForce) {
  SchemaBuilder b;
  JsonObjectOptions attrs;
  attrs.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
  attrs.fast.enabled = true;
  const Field field = *b.add_json_field("attrs", attrs);
  DocsFixture fx(b.build());
  const int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  // One more than the largest i64, so the first integer that needs a U64 column.
  const uint64_t k63 = uint64_t{1} << 63;
  // One list per segment, and the position in the list is the doc id. The number 2 is in all
  // three, so the range from 2 to 2 with both ends included must give (0, 5), (1, 6) and (2, 1).
  const std::vector<std::vector<Number>> values = {
      {Number::I(kMin), Number::I(-2), Number::I(-1), Number::I(0), Number::I(1), Number::I(2), Number::I(3),
       Number::I(kMax)},
      {Number::F(-1.5), Number::F(-0.0), Number::F(0.25), Number::F(0.5), Number::F(1), Number::F(1.5),
       Number::F(2), Number::F(1e19), Number::F(-1e-300)},
      {Number::U(0), Number::U(2), Number::U(k63), Number::U(k63 + 10), Number::U(UINT64_MAX)},
  };
  std::vector<std::vector<Document>> segments;
  for (const auto& seg : values) {
    auto& docs = segments.emplace_back();
    for (const Number& n : seg) {
      ValueObject obj;
      obj.emplace_back("n", n.value());
      ASSERT_OK(docs.emplace_back().add(field, OwnedValue::Object(std::move(obj))));
    }
  }
  ASSERT_OK_AND_ASSIGN(auto searcher, fx.write(std::move(segments)));

  const double inf = std::numeric_limits<double>::infinity();
  // Many bounds fall where a column's own type cannot express them. -0.5 lies between two
  // integers, so as a lower end it must start an integer column at 0. 9.3e18 is above every i64
  // but inside the u64 range. 1.8446744073709552e19 is 2^64, one above the largest u64, so as a
  // lower end it must leave that value out.
  const std::vector<Number> bounds = {
      Number::I(kMin), Number::I(-1), Number::I(0), Number::I(1), Number::I(2), Number::I(kMax),
      Number::U(k63), Number::U(k63 + 10), Number::U(UINT64_MAX), Number::F(-inf), Number::F(-1.5),
      Number::F(-0.5), Number::F(-0.0), Number::F(0.0), Number::F(0.25), Number::F(0.5), Number::F(1.5),
      Number::F(9.3e18), Number::F(1e19), Number::F(1.8446744073709552e19), Number::F(inf)};
  auto term = [&](const Number& n) {
    Term t = *Term::FromFieldJsonPath(field, "n", false);
    n.append_to(t);
    return t;
  };
  size_t matches = 0;
  // Index -1 stands for an open end. With 21 bounds this makes 22 * 22 - 1 = 483 pairs, each in
  // four forms, including pairs whose lower end is above the upper one and must match nothing.
  for (int lo_i = -1; lo_i < static_cast<int>(bounds.size()); ++lo_i) {
    for (int hi_i = -1; hi_i < static_cast<int>(bounds.size()); ++hi_i) {
      if (lo_i < 0 && hi_i < 0) continue;
      // Bit 0 makes the lower end inclusive and bit 1 the upper one, so 1 means [lo, hi). On an
      // open end the bit has no effect.
      for (int incl = 0; incl < 4; ++incl) {
        std::optional<std::pair<long double, bool>> lo, hi;
        // A side that is not set below keeps its default value, which has to act as an open end
        // because the expected set leaves that side unchecked.
        TermBound lower, upper;
        if (lo_i >= 0) {
          lo = {bounds[lo_i].exact, (incl & 1) != 0};
          lower = lo->second ? TermBound::Included(term(bounds[lo_i])) : TermBound::Excluded(term(bounds[lo_i]));
        }
        if (hi_i >= 0) {
          hi = {bounds[hi_i].exact, (incl & 2) != 0};
          upper = hi->second ? TermBound::Included(term(bounds[hi_i])) : TermBound::Excluded(term(bounds[hi_i]));
        }
        Hits want;
        for (uint32_t s = 0; s < values.size(); ++s) {
          for (DocId d = 0; d < values[s].size(); ++d) {
            if (Within(values[s][d].exact, lo, hi)) want.emplace(s, d);
          }
        }
        RangeQuery q(field, lower, upper);
        ASSERT_EQ(Found(*searcher, q), want) << q.DebugString();
        matches += want.size();
      }
    }
  }
  EXPECT_GT(matches, 5000u);
}

// Float fields, by their column and by their terms: -0.0 is the same value as
// 0.0 for a term query and for either end of a range.
TEST(RangeQuery, FloatFieldsAgreeWithBruteForceAndNegativeZeroIsZero) {
  SchemaBuilder b;
  NumericOptions fast;
  fast.indexed = true;
  fast.fast = true;
  // Indexed but without a column, so ranges on this field have to be answered from its terms.
  NumericOptions terms_only;
  terms_only.indexed = true;
  const Field by_column = *b.add_f64_field("by_column", fast);
  const Field by_terms = *b.add_f64_field("by_terms", terms_only);
  DocsFixture fx(b.build());
  const double inf = std::numeric_limits<double>::infinity();
  const double denorm = std::numeric_limits<double>::denorm_min();
  // The smallest denormals sit right next to zero on both sides. They must stay apart from it: a
  // lower end of 0.0, excluded, still takes in denorm, while -0.0 is left out.
  const std::vector<std::vector<double>> values = {{-inf, -1.5, -0.0, 0.25, 1, inf},
                                                   {0.0, -denorm, denorm, -0.0, 2, -1.5}};
  std::vector<std::vector<Document>> segments;
  for (const auto& seg : values) {
    auto& docs = segments.emplace_back();
    for (double v : seg) {
      Document& d = docs.emplace_back();
      ASSERT_OK(d.add(by_column, OwnedValue::F64(v)));
      ASSERT_OK(d.add(by_terms, OwnedValue::F64(v)));
    }
  }
  ASSERT_OK_AND_ASSIGN(auto searcher, fx.write(std::move(segments)));

  for (Field field : {by_column, by_terms}) {
    for (double zero : {0.0, -0.0}) {
      Hits want;
      for (uint32_t s = 0; s < values.size(); ++s) {
        for (DocId d = 0; d < values[s].size(); ++d) {
          if (values[s][d] == 0) want.emplace(s, d);
        }
      }
      // The zeros are doc 2 of the first segment and docs 0 and 3 of the second, whichever sign
      // they were written with.
      EXPECT_EQ(want.size(), 3u);
      EXPECT_EQ(Found(*searcher, TermQuery(Term::FromFieldF64(field, zero), RecordOption::kBasic)), want);
    }
    const std::vector<double> bounds = {-inf, -1.5, -denorm, -0.0, 0.0, denorm, 0.25, 1, inf};
    for (int lo_i = -1; lo_i < static_cast<int>(bounds.size()); ++lo_i) {
      for (int hi_i = -1; hi_i < static_cast<int>(bounds.size()); ++hi_i) {
        if (lo_i < 0 && hi_i < 0) continue;
        for (int incl = 0; incl < 4; ++incl) {
          std::optional<std::pair<long double, bool>> lo, hi;
          TermBound lower, upper;
          if (lo_i >= 0) {
            lo = {bounds[lo_i], (incl & 1) != 0};
            Term t = Term::FromFieldF64(field, bounds[lo_i]);
            lower = lo->second ? TermBound::Included(t) : TermBound::Excluded(t);
          }
          if (hi_i >= 0) {
            hi = {bounds[hi_i], (incl & 2) != 0};
            Term t = Term::FromFieldF64(field, bounds[hi_i]);
            upper = hi->second ? TermBound::Included(t) : TermBound::Excluded(t);
          }
          Hits want;
          for (uint32_t s = 0; s < values.size(); ++s) {
            for (DocId d = 0; d < values[s].size(); ++d) {
              if (Within(values[s][d], lo, hi)) want.emplace(s, d);
            }
          }
          RangeQuery q(field, lower, upper);
          ASSERT_EQ(Found(*searcher, q), want) << q.DebugString();
        }
      }
    }
  }
}

// Date bounds with a fraction of a second, on a fast field, on an indexed
// one (whole-second terms) and on a millisecond column: each range holds
// exactly the instants between its bounds.
TEST(RangeQuery, FractionalDateBoundsAgreeWithBruteForce) {
  SchemaBuilder b;
  DateOptions fast;
  fast.indexed = true;
  fast.fast = true;
  DateOptions terms_only;
  terms_only.indexed = true;
  // This field has a column and no terms, the reverse of terms_only.
  DateOptions millis;
  millis.fast = true;
  millis.precision = DatePrecision::kMilliseconds;
  const Field by_column = *b.add_date_field("by_column", fast);
  const Field by_terms = *b.add_date_field("by_terms", terms_only);
  const Field by_millis = *b.add_date_field("by_millis", millis);
  DocsFixture fx(b.build());
  const int64_t t = 1'700'000'000;
  // Seconds (the millisecond field gets the same instants plus a quarter).
  const std::vector<std::vector<int64_t>> values = {{t - 1, t, t + 1, -1}, {0, 1, t, t + 2}};
  std::vector<std::vector<Document>> segments;
  for (const auto& seg : values) {
    auto& docs = segments.emplace_back();
    for (int64_t v : seg) {
      Document& d = docs.emplace_back();
      ASSERT_OK(d.add(by_column, OwnedValue::Date(DateTime::FromTimestampSecs(v))));
      ASSERT_OK(d.add(by_terms, OwnedValue::Date(DateTime::FromTimestampSecs(v))));
      // The quarter is added after scaling to nanoseconds, so -1 becomes -750,000,000 ns, or -0.75
      // s. 250 ms is a whole number of milliseconds, so the column's precision loses nothing.
      ASSERT_OK(d.add(by_millis, OwnedValue::Date(DateTime::FromTimestampNanos(v * 1'000'000'000 + 250'000'000))));
    }
  }
  ASSERT_OK_AND_ASSIGN(auto searcher, fx.write(std::move(segments)));
  const double inf = std::numeric_limits<double>::infinity();
  const double td = static_cast<double>(t);
  // Negative fractions catch rounding toward zero: an upper end of -1.5 cut to -1 would wrongly
  // take in the instant -1. The ends at 1e300 in either direction are far outside any timestamp
  // and must act like infinity.
  const std::vector<double> bounds = {-inf, -1e300, -1.5, -0.5, 0, 0.25, 0.5, 1, td - 0.5, td,
                                      td + 0.25, td + 0.5, td + 1, td + 1.25, 1e300, inf};
  for (Field field : {by_column, by_terms, by_millis}) {
    // Brings the expected values in line with the extra quarter second written to the millisecond
    // field.
    const long double shift = field == by_millis ? 0.25L : 0.0L;
    for (int lo_i = -1; lo_i < static_cast<int>(bounds.size()); ++lo_i) {
      for (int hi_i = -1; hi_i < static_cast<int>(bounds.size()); ++hi_i) {
        if (lo_i < 0 && hi_i < 0) continue;
        for (int incl = 0; incl < 4; ++incl) {
          std::optional<std::pair<long double, bool>> lo, hi;
          TermBound lower, upper;
          if (lo_i >= 0) {
            lo = {bounds[lo_i], (incl & 1) != 0};
            // The flag before the last says which end this is, since a fraction falls differently
            // at each. On whole seconds, 0.5 as a lower end must admit 1 and later, and as an
            // upper end 0 and earlier, whether it is included or not.
            lower = DateBoundFromSeconds(field, bounds[lo_i], true, lo->second);
          }
          if (hi_i >= 0) {
            hi = {bounds[hi_i], (incl & 2) != 0};
            upper = DateBoundFromSeconds(field, bounds[hi_i], false, hi->second);
          }
          Hits want;
          for (uint32_t s = 0; s < values.size(); ++s) {
            for (DocId d = 0; d < values[s].size(); ++d) {
              if (Within(static_cast<long double>(values[s][d]) + shift, lo, hi)) want.emplace(s, d);
            }
          }
          RangeQuery q(field, lower, upper);
          ASSERT_EQ(Found(*searcher, q), want) << q.DebugString() << " " << lo_i << " " << hi_i << " " << incl;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
