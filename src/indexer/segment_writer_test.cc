/*
 * Writes small segments with a SegmentWriter and checks what can be read back from them: terms,
 * postings, norms, stored documents and fast columns. Most tests build a schema, hand their
 * documents to SegmentFixture::write and query the WrittenSegment it returns. The tests of errors,
 * opstamps and memory drive a writer themselves in the order add_document, finalize,
 * WrittenSegment::Open. The helpers at the top build options, values and dictionary keys, so that
 * an expected key is spelled out apart from the writer's own encoding of paths. The model test
 * near the end computes its expected postings independently from random documents.
 */
#include "indexer/segment_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "indexer/segment_test_util.h"
#include "schema/sortable.h"

namespace quarnel {
namespace {

using testing::DocPosting;
using testing::SegmentFixture;
using testing::WrittenSegment;

// Norms are asked for unless the last argument is false, so tests built on these defaults can read
// fieldnorm_ids without setting anything.
TextOptions Text(RecordOption record, bool stored = false, std::string tokenizer = "default",
                 bool fieldnorms = true) {
  TextOptions o;
  o.indexing = TextFieldIndexing{record, fieldnorms, std::move(tokenizer)};
  o.stored = stored;
  return o;
}

// The four flags are positional, in the order indexed, fieldnorms, fast, stored: Numeric(false,
// false, true) is a column only, and Numeric(false, false, false, true) is a stored-only field.
NumericOptions Numeric(bool indexed, bool fieldnorms = false, bool fast = false,
                       bool stored = false) {
  NumericOptions o;
  o.indexed = indexed;
  o.fieldnorms = fieldnorms;
  o.fast = fast;
  o.stored = stored;
  return o;
}

JsonObjectOptions Json(RecordOption record, bool expand_dots = false) {
  JsonObjectOptions o;
  // The true asks for norms. LeavesBecomeTypedTermsUnderTheirPath relies on it when it checks that
  // the norm of a JSON field stays 0 all the same.
  o.indexing = TextFieldIndexing{record, true, "default"};
  o.expand_dots_enabled = expand_dots;
  return o;
}

Document Doc(std::vector<std::pair<Field, OwnedValue>> values) {
  Document d;
  // The vector is the function's own copy, so each value can be moved out of it. Values go in as
  // listed, with fields interleaved where a test lists them so; the store test depends on that
  // order.
  for (auto& [f, v] : values) EXPECT_TRUE(d.add(f, std::move(v)).ok());
  return d;
}

OwnedValue Str(std::string s) { return OwnedValue::Str(std::move(s)); }

OwnedValue Obj(std::vector<std::pair<std::string, OwnedValue>> entries) {
  return OwnedValue::Object(std::move(entries));
}

// The field number 0 does not matter: only the value bytes are kept, and dictionary keys are
// compared without the field header. The same key therefore serves a number field with any other
// field number.
std::string U64Key(uint64_t v) { return std::string(Term::FromFieldU64(0, v).value_bytes_str()); }

// Dictionary key of a JSON leaf: path bytes, 0x00, type code, value.
std::string JsonKey(std::string_view path_bytes, char code, uint64_t mapped) {
  std::string k(path_bytes);
  k.push_back('\0');
  k.push_back(code);
  // Most significant byte first: 258 ends in the bytes 0x01 0x02 after six zero bytes. Byte order
  // of the keys is then numeric order of the mapped values, which the expected key lists depend
  // on.
  for (int i = 7; i >= 0; --i) k.push_back(static_cast<char>(mapped >> (8 * i)));
  return k;
}
// The text follows the type code 's' directly, with no length and no terminator, because it is the
// last part of the key.
std::string JsonStrKey(std::string_view path_bytes, std::string_view text) {
  std::string k(path_bytes);
  k.push_back('\0');
  k.push_back('s');
  k.append(text);
  return k;
}

// Positions stay empty unless given, which is what a recorder without positions is expected to
// return.
DocPosting P(uint32_t doc, uint32_t tf, std::vector<uint32_t> positions = {}) {
  return DocPosting{doc, tf, std::move(positions)};
}

// --- Text fields -------------------------------------------------------------

TEST(SegmentWriterText, ValuesOfOneFieldLeaveAGapAndCountForTheNorm) {
  SchemaBuilder b;
  const Field title = b.add_text_field("title", Text(RecordOption::kWithFreqsAndPositions)).value();
  const Field body = b.add_text_field("body", Text(RecordOption::kWithFreqsAndPositions)).value();
  SegmentFixture fx(b.build());
  // In document 0 a body value stands between the two title values. The title positions must run
  // on across it, so the values have to be taken field by field and not simply in document order.
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{title, Str("a b")}, {body, Str("x")}, {title, Str("c")}}),
                Doc({{body, Str("only the body")}}),
                Doc({{title, Str("")}, {title, Str("!!")}}),
                Doc({{title, Str("c a")}})}));

  const RecordOption pos = RecordOption::kWithFreqsAndPositions;
  ASSERT_OK_AND_ASSIGN(auto a, seg.postings(title, "a", pos));
  EXPECT_EQ(a, (std::vector<DocPosting>{P(0, 1, {0}), P(3, 1, {1})}));
  ASSERT_OK_AND_ASSIGN(auto bb, seg.postings(title, "b", pos));
  EXPECT_EQ(bb, (std::vector<DocPosting>{P(0, 1, {1})}));
  // "a b" takes positions 0 and 1 and ends at 2. The next value starts one further, so "c" is at 3
  // and the phrase "b c" cannot match across the two values.
  ASSERT_OK_AND_ASSIGN(auto c, seg.postings(title, "c", pos));
  EXPECT_EQ(c, (std::vector<DocPosting>{P(0, 1, {3}), P(3, 1, {0})}));

  // 3 tokens in doc 0, none in doc 2 (values without tokens), doc 1 lacks
  // the field.
  ASSERT_OK_AND_ASSIGN(auto norms, seg.fieldnorm_ids(title));
  ASSERT_TRUE(norms.has_value());
  EXPECT_EQ(*norms, (std::vector<uint8_t>{3, 0, 0, 2}));
  ASSERT_OK_AND_ASSIGN(auto body_norms, seg.fieldnorm_ids(body));
  EXPECT_EQ(*body_norms, (std::vector<uint8_t>{1, 3, 0, 0}));
  ASSERT_OK_AND_ASSIGN(uint64_t total, seg.total_num_tokens(title));
  // 3 tokens of document 0 plus 2 of document 3; the empty string and "!!" add nothing.
  EXPECT_EQ(total, 5u);
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(title));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
}

// A term seen twice in document 3 and once in document 7, for each recorder.
TEST(SegmentWriterText, RecordersKeepDocumentsFrequenciesAndPositions) {
  struct Case {
    RecordOption option;
    std::vector<DocPosting> expected;
  };
  // Document 3 holds "t x t", so t is at 0 and 2 with frequency 2; document 7 holds "y t", so t is
  // at 1. The basic recorder keeps no frequency, and the expected value is then 1 even for
  // document 3.
  const std::vector<Case> cases = {
      {RecordOption::kBasic, {P(3, 1), P(7, 1)}},
      {RecordOption::kWithFreqs, {P(3, 2), P(7, 1)}},
      {RecordOption::kWithFreqsAndPositions, {P(3, 2, {0, 2}), P(7, 1, {1})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(RecordOptionName(c.option));
    SchemaBuilder b;
    const Field f = b.add_text_field("f", Text(c.option)).value();
    SegmentFixture fx(b.build());
    std::vector<Document> docs;
    for (int d = 0; d < 8; ++d) {
      if (d == 3) {
        docs.push_back(Doc({{f, Str("t x t")}}));
      } else if (d == 7) {
        docs.push_back(Doc({{f, Str("y t")}}));
      } else {
        // The filler documents do not contain "t", so its postings must skip over them and still
        // carry the numbers 3 and 7.
        docs.push_back(Doc({{f, Str("other")}}));
      }
    }
    ASSERT_OK_AND_ASSIGN(WrittenSegment seg, fx.write(docs));
    ASSERT_OK_AND_ASSIGN(auto t, seg.postings(f, "t", c.option));
    EXPECT_EQ(t, c.expected);
  }
}

TEST(SegmentWriterText, PreTokenizedValuesKeepTheirTokensAndPositions) {
  SchemaBuilder b;
  const Field f = b.add_text_field("f", Text(RecordOption::kWithFreqsAndPositions)).value();
  SegmentFixture fx(b.build());
  PreTokenizedString pre;
  pre.text = "The Quick";
  // Each token gives its byte range in the text, its position, its text and its position length.
  // "Quick" covers bytes 4 to 9 and sits at position 2, leaving position 1 empty, so the test can
  // tell kept positions from renumbered ones.
  pre.tokens = {{0, 3, 0, "The", 1}, {4, 9, 2, "Quick", 1}};
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{f, OwnedValue::PreTokStr(pre)}, {f, Str("quick")}})}));
  const RecordOption pos = RecordOption::kWithFreqsAndPositions;
  // Not lower-cased: the analyzer is bypassed.
  ASSERT_OK_AND_ASSIGN(auto the, seg.postings(f, "The", pos));
  EXPECT_EQ(the, (std::vector<DocPosting>{P(0, 1, {0})}));
  // "Quick" ends at 3, so the next value starts at 4.
  ASSERT_OK_AND_ASSIGN(auto quick, seg.postings(f, "Quick", pos));
  EXPECT_EQ(quick, (std::vector<DocPosting>{P(0, 1, {2})}));
  ASSERT_OK_AND_ASSIGN(auto lower, seg.postings(f, "quick", pos));
  EXPECT_EQ(lower, (std::vector<DocPosting>{P(0, 1, {4})}));
  ASSERT_OK_AND_ASSIGN(auto norms, seg.fieldnorm_ids(f));
  // The norm counts tokens, not positions: "The", "Quick" and "quick" make 3, although the last of
  // them is at position 4.
  EXPECT_EQ(*norms, (std::vector<uint8_t>{3}));
}

TEST(SegmentWriterText, CallerPositionsBeyondTheRangeAreDropped) {
  SchemaBuilder b;
  const Field f = b.add_text_field("f", Text(RecordOption::kWithFreqsAndPositions)).value();
  SegmentFixture fx(b.build());
  PreTokenizedString pre;
  pre.text = "x";
  // The largest accepted position is 2^32 - 2, so 0xFFFFFFFF is the first one refused. 2^40 would
  // become 0 if it were merely cut to 32 bits, and "far" would then show up as a key.
  pre.tokens = {{0, 1, 0, "ok", 1}, {0, 1, 0xFFFFFFFFull, "edge", 1}, {0, 1, 1ull << 40, "far", 1}};
  ASSERT_OK_AND_ASSIGN(WrittenSegment seg,
                          fx.write({Doc({{f, OwnedValue::PreTokStr(pre)}}),
                                    Doc({{f, Str("ok")}})}));
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(f));
  EXPECT_EQ(keys, (std::vector<std::string>{"ok"}));
  ASSERT_OK_AND_ASSIGN(auto ok, seg.postings(f, "ok", RecordOption::kWithFreqsAndPositions));
  // Document 1 starts at position 0 again: the dropped tokens of document 0 leave no trace in
  // later documents.
  EXPECT_EQ(ok, (std::vector<DocPosting>{P(0, 1, {0}), P(1, 1, {0})}));
}

TEST(SegmentWriterText, TokensLongerThanTheKeyLimitAreDropped) {
  SchemaBuilder b;
  const Field f = b.add_text_field("f", Text(RecordOption::kWithFreqs, false, "raw")).value();
  SegmentFixture fx(b.build());
  // The term header takes 5 bytes, 4 for the field number and 1 for the type code. 65,531 + 5 =
  // 65,536 is one byte over the key limit, while 65,530 + 5 = 65,535 just fits. The "raw"
  // tokenizer leaves each value as a single token.
  const std::string too_long(65531, 'a');
  const std::string longest(65530, 'b');
  ASSERT_OK_AND_ASSIGN(WrittenSegment seg,
                          fx.write({Doc({{f, Str(too_long)}}), Doc({{f, Str(longest)}})}));
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(f));
  EXPECT_EQ(keys, (std::vector<std::string>{longest}));
  ASSERT_OK_AND_ASSIGN(auto postings, seg.postings(f, longest, RecordOption::kWithFreqs));
  EXPECT_EQ(postings, (std::vector<DocPosting>{P(1, 1)}));
  ASSERT_OK_AND_ASSIGN(auto norms, seg.fieldnorm_ids(f));
  // A dropped token does not count for the norm or for the field's token total, so document 0 has
  // length 0 although it has a value.
  EXPECT_EQ(*norms, (std::vector<uint8_t>{0, 1}));
  ASSERT_OK_AND_ASSIGN(uint64_t total, seg.total_num_tokens(f));
  EXPECT_EQ(total, 1u);
}

// --- Non-text fields -----------------------------------------------------------

TEST(SegmentWriterTyped, EachValueIsOneTermAndTheNormCountsValues) {
  // Only "u" asks for norms here, so the test can compare a typed field that has a fieldnorm
  // section with one, "i", that has none.
  SchemaBuilder b;
  const Field u = b.add_u64_field("u", Numeric(true, true)).value();
  const Field i = b.add_i64_field("i", Numeric(true)).value();
  const Field fl = b.add_f64_field("fl", Numeric(true)).value();
  const Field bo = b.add_bool_field("bo", Numeric(true)).value();
  BytesOptions bytes_options;
  bytes_options.indexed = true;
  const Field by = b.add_bytes_field("by", bytes_options).value();
  IpAddrOptions ip_options;
  ip_options.indexed = true;
  const Field ip = b.add_ip_addr_field("ip", ip_options).value();
  const Field not_indexed = b.add_u64_field("ni", Numeric(false, false, false, true)).value();
  SegmentFixture fx(b.build());
  const Ipv6Addr addr = Ipv6Addr::FromV4(192, 168, 0, 1);
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{u, OwnedValue::U64(5)}, {u, OwnedValue::U64(5)}, {u, OwnedValue::U64(7)},
                     {i, OwnedValue::I64(-3)}, {fl, OwnedValue::F64(-1.5)},
                     {bo, OwnedValue::Bool(true)}, {by, OwnedValue::Bytes({1, 2, 3})},
                     {ip, OwnedValue::IpAddr(addr)}, {not_indexed, OwnedValue::U64(1)}}),
                Doc({{u, OwnedValue::U64(7)}, {i, OwnedValue::I64(-3)}})}));

  const RecordOption basic = RecordOption::kBasic;
  ASSERT_OK_AND_ASSIGN(auto five, seg.postings(Term::FromFieldU64(u, 5), basic));
  // The value 5 is given twice in document 0 but makes one posting: the second occurrence finds
  // the document already recorded for that term.
  EXPECT_EQ(five, (std::vector<DocPosting>{P(0, 1)}));
  ASSERT_OK_AND_ASSIGN(auto seven, seg.postings(Term::FromFieldU64(u, 7), basic));
  EXPECT_EQ(seven, (std::vector<DocPosting>{P(0, 1), P(1, 1)}));
  ASSERT_OK_AND_ASSIGN(auto neg, seg.postings(Term::FromFieldI64(i, -3), basic));
  EXPECT_EQ(neg, (std::vector<DocPosting>{P(0, 1), P(1, 1)}));
  ASSERT_OK_AND_ASSIGN(auto f64, seg.postings(Term::FromFieldF64(fl, -1.5), basic));
  EXPECT_EQ(f64.size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto tru, seg.postings(Term::FromFieldBool(bo, true), basic));
  EXPECT_EQ(tru.size(), 1u);
  const std::vector<uint8_t> raw = {1, 2, 3};
  ASSERT_OK_AND_ASSIGN(auto bytes, seg.postings(Term::FromFieldBytes(by, raw), basic));
  EXPECT_EQ(bytes.size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto ipv, seg.postings(Term::FromFieldIpAddr(ip, addr), basic));
  EXPECT_EQ(ipv.size(), 1u);
  // A stored-only field accepts its value and still adds no term to the dictionary.
  ASSERT_OK_AND_ASSIGN(auto ni_keys, seg.keys(not_indexed));
  EXPECT_TRUE(ni_keys.empty());

  // Values, not distinct terms, make the norm of the field.
  ASSERT_OK_AND_ASSIGN(auto norms, seg.fieldnorm_ids(u));
  // Document 0 has the values 5, 5 and 7, hence 3, although only two distinct terms come from
  // them.
  EXPECT_EQ(*norms, (std::vector<uint8_t>{3, 1}));
  ASSERT_OK_AND_ASSIGN(auto i_norms, seg.fieldnorm_ids(i));
  EXPECT_FALSE(i_norms.has_value());
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(u));
  // Two distinct values give two keys, in numeric order because the value bytes are big-endian.
  EXPECT_EQ(keys, (std::vector<std::string>{U64Key(5), U64Key(7)}));
}

TEST(SegmentWriterTyped, DatesAreIndexedAtSecondPrecision) {
  SchemaBuilder b;
  DateOptions o;
  o.indexed = true;
  // The finest precision is chosen, so the cut to whole seconds seen below belongs to the terms
  // and does not come from this option.
  o.precision = DatePrecision::kNanoseconds;
  const Field d = b.add_date_field("d", o).value();
  SegmentFixture fx(b.build());
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{d, OwnedValue::Date(DateTime::FromTimestampNanos(1'200'000'000))}}),
                Doc({{d, OwnedValue::Date(DateTime::FromTimestampNanos(1'999'000'000))}}),
                Doc({{d, OwnedValue::Date(DateTime::FromTimestampNanos(-500'000'000))}})}));
  // 1.2 s and 1.999 s are both cut to 1 s and share one term.
  ASSERT_OK_AND_ASSIGN(
      auto one, seg.postings(Term::FromFieldDate(d, DateTime::FromTimestampSecs(1)),
                             RecordOption::kBasic));
  EXPECT_EQ(one, (std::vector<DocPosting>{P(0, 1), P(1, 1)}));
  // Truncation goes toward zero: -0.5 s becomes 0 s. Rounding down would give -1 s and a different
  // key.
  ASSERT_OK_AND_ASSIGN(
      auto zero, seg.postings(Term::FromFieldDate(d, DateTime::FromTimestampSecs(0)),
                              RecordOption::kBasic));
  EXPECT_EQ(zero, (std::vector<DocPosting>{P(2, 1)}));
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(d));
  EXPECT_EQ(keys.size(), 2u);
}

TEST(SegmentWriterTyped, FacetsIndexEveryAncestor) {
  SchemaBuilder b;
  const Field f = b.add_facet_field("cat", FacetOptions{}).value();
  SegmentFixture fx(b.build());
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{f, OwnedValue::FacetValue(*Facet::Parse("/a/b"))}}),
                Doc({{f, OwnedValue::FacetValue(*Facet::Parse("/a/c"))}})}));
  // "/a/b" gives three terms: the root as an empty key, "a", and "a" and "b" joined by a zero
  // byte. The expected strings carry an explicit length of 3 because a plain literal would end at
  // that zero byte.
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(f));
  EXPECT_EQ(keys, (std::vector<std::string>{"", "a", std::string("a\0b", 3),
                                            std::string("a\0c", 3)}));
  ASSERT_OK_AND_ASSIGN(auto a, seg.postings(f, "a", RecordOption::kBasic));
  EXPECT_EQ(a, (std::vector<DocPosting>{P(0, 1), P(1, 1)}));
  ASSERT_OK_AND_ASSIGN(auto norms, seg.fieldnorm_ids(f));
  EXPECT_FALSE(norms.has_value());
}

// --- Refused documents ---------------------------------------------------------

TEST(SegmentWriterCheck, WrongKindsAreRefusedUpFrontAndLeaveTheWriterUsable) {
  SchemaBuilder b;
  const Field u = b.add_u64_field("count", Numeric(true)).value();
  // This field is only fast, not indexed, so its case shows that values are also checked for
  // fields that merely feed a column.
  const Field i = b.add_i64_field("delta", Numeric(false, false, true)).value();
  DateOptions date_options;
  date_options.indexed = true;
  const Field d = b.add_date_field("when", date_options).value();
  const Field facet = b.add_facet_field("cat", FacetOptions{}).value();
  const Field json = b.add_json_field("attrs", Json(RecordOption::kBasic)).value();
  IpAddrOptions ip_options;
  ip_options.indexed = true;
  const Field ip = b.add_ip_addr_field("ip", ip_options).value();
  const Field stored_only = b.add_u64_field("stored", Numeric(false, false, false, true)).value();
  const Field text = b.add_text_field("text", Text(RecordOption::kBasic)).value();
  // The schema is shared by the cases, but each case opens its own fixture, so no case can see
  // terms or files of another.
  auto schema = b.build();

  struct Case {
    Field field;
    OwnedValue value;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({u, Str("12"), "Expected a U64 for field count"});
  // Kinds must match exactly: 12 would fit a u64, yet an I64 value is refused instead of being
  // converted.
  cases.push_back({u, OwnedValue::I64(12), "Expected a U64 for field count"});
  cases.push_back({i, OwnedValue::U64(1), "Expected a I64 for field delta"});
  cases.push_back({d, OwnedValue::I64(1000), "Expected a Date for field when"});
  cases.push_back({facet, Str("/a"), "Expected a Facet for field cat"});
  cases.push_back({json, Str("{}"), "Expected a Json for field attrs"});
  cases.push_back({ip, Str("::1"), "Expected a IpAddr for field ip"});
  cases.push_back({text, OwnedValue::F64(3.5), "Expected a Str for field text"});
  cases.push_back({text, OwnedValue::Bool(true), "Expected a Str for field text"});
  cases.push_back({text, OwnedValue::Date(DateTime::FromTimestampSecs(1)), "Expected a Str for field text"});
  cases.push_back({json, Obj({{"k", OwnedValue::FacetValue(Facet::Root())}}),
                   "not implemented: Facet support in dynamic fields is not yet implemented"});
  // The unsupported leaf sits inside an array, so the check has to walk into arrays as well as
  // objects.
  cases.push_back({json, Obj({{"k", OwnedValue::Array({OwnedValue::Bytes({1})})}}),
                   "not implemented: Bytes support in dynamic fields is not yet implemented"});
  cases.push_back({json, Obj({{"k", OwnedValue::IpAddr(Ipv6Addr{})}}),
                   "not implemented: IP address support in dynamic fields is not yet implemented"});
  cases.push_back({json, Obj({{"k", OwnedValue::PreTokStr(PreTokenizedString{})}}),
                   "not implemented: Pre-tokenized string support in dynamic fields is not yet "
                   "implemented"});
  // No field has the number 99. The check must notice this before it looks up the field's type.
  cases.push_back({99, OwnedValue::U64(1), "The field does not exist: '99'"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SegmentFixture fx(schema);
    ASSERT_OK_AND_ASSIGN(auto writer, fx.new_writer());
    // A valid value before the wrong one: nothing of the document may stay.
    Document doc = Doc({{u, OwnedValue::U64(1)}, {text, Str("lost")}});
    // The wrong value goes in last, behind two valid ones. A writer that recorded values while
    // checking them would already have kept "lost" and the number 1.
    ASSERT_TRUE(doc.add(c.field, OwnedValue(c.value)).ok());
    Status check = CheckDocumentAgainstSchema(*schema, doc);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().message(), c.message);
    // add_document must give the same message as the check called alone, and the document must not
    // be counted.
    Status added = writer->add_document(AddOperation{7, doc});
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message(), c.message);
    EXPECT_EQ(writer->max_doc(), 0u);

    ASSERT_OK(writer->add_document(AddOperation{8, Doc({{text, Str("kept")}})}));
    ASSERT_OK_AND_ASSIGN(auto opstamps, writer->finalize());
    // Opstamp 7 belonged to the refused document. Only 8 comes back, so opstamps and document
    // numbers stay in step.
    EXPECT_EQ(opstamps, (std::vector<Opstamp>{8}));
    ASSERT_OK_AND_ASSIGN(WrittenSegment seg, WrittenSegment::Open(fx.segment(), 1));
    ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(text));
    EXPECT_EQ(keys, (std::vector<std::string>{"kept"}));
    // An empty dictionary for "count" shows that the valid value 1 of the refused document was not
    // recorded either.
    ASSERT_OK_AND_ASSIGN(auto count_keys, seg.keys(u));
    EXPECT_TRUE(count_keys.empty());
  }

  // Accepted: any value for a stored-only field, matching kinds (text or
  // pre-tokenized text for a text field), JSON keys with 0x00 hiding
  // unsupported leaves.
  Document ok = Doc({{text, Str("words")},
                     {text, OwnedValue::PreTokStr(PreTokenizedString{})},
                     {stored_only, Str("anything")},
                     {u, OwnedValue::U64(3)},
                     {json, Obj({{std::string("k\0", 2), OwnedValue::Bytes({1})}})}});
  // The Bytes leaf would be refused under the key "k", as in the cases above. Under a key with a
  // zero byte the whole entry is skipped, so its leaf is never judged.
  EXPECT_TRUE(CheckDocumentAgainstSchema(*schema, ok).ok());
}

TEST(SegmentWriterCheck, CreationAndFinalizeErrors) {
  SchemaBuilder b;
  // Building the schema does not look up the tokenizer name; the error comes only when a writer is
  // created.
  b.add_text_field("title", Text(RecordOption::kBasic, false, "no_such_analyzer")).value();
  auto bad_schema = b.build();
  {
    SegmentFixture fx(bad_schema);
    auto writer = fx.new_writer();
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error().message(),
              "Schema error: 'Error getting tokenizer for field: title'");
  }
  SchemaBuilder b2;
  const Field f = b2.add_text_field("f", Text(RecordOption::kBasic)).value();
  SegmentFixture fx(b2.build());
  {
    // 3 * 8192 = 24,576 bytes is too little for even the smallest postings table.
    // RandomDocumentsMatchAModel runs with 49,152, which is enough.
    auto writer = fx.new_writer(3 * 8192);
    ASSERT_FALSE(writer.ok());
    EXPECT_NE(writer.error().message().find("per thread memory budget (=24576) is too small."),
              std::string::npos);
  }
  {
    ASSERT_OK_AND_ASSIGN(auto writer, fx.new_writer());
    // Finalizing without documents is an error and also spends the writer, so the add_document
    // that follows must fail although its document is valid.
    auto empty = writer->finalize();
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "Internal error: 'assertion failed: max_doc > 0'");
    // Spent: no further use.
    EXPECT_FALSE(writer->add_document(AddOperation{0, Doc({{f, Str("x")}})}).ok());
  }
}

// --- JSON fields ---------------------------------------------------------------

TEST(SegmentWriterJson, LeavesBecomeTypedTermsUnderTheirPath) {
  SchemaBuilder b;
  const Field j = b.add_json_field("attrs", Json(RecordOption::kWithFreqsAndPositions)).value();
  const Field dotted =
      b.add_json_field("dotted", Json(RecordOption::kBasic, /*expand_dots=*/true)).value();
  SegmentFixture fx(b.build());
  // 2^63 is one more than the largest i64. It therefore keeps the unsigned code 'u', while a U64
  // of 1 fits an i64 and is indexed with code 'i'.
  const uint64_t two63 = uint64_t{1} << 63;
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{j, Obj({{"a", Obj({{"b", OwnedValue::U64(1)}})},
                              {"big", OwnedValue::U64(two63)},
                              {std::string("bad\0key", 7), Obj({{"c", OwnedValue::U64(5)}})},
                              {"s", Str("Hello World")},
                              {"n", OwnedValue::Null()},
                              {"neg", OwnedValue::I64(-1)},
                              {"list", OwnedValue::Array({OwnedValue::Bool(true),
                                                          OwnedValue::F64(0.5)})}})},
                     {dotted, Obj({{"x.y", OwnedValue::I64(2)}})}})}));
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(j));
  const std::vector<std::string> expected = {
      JsonKey("a\x01" "b", 'i', I64ToSortable(1)),
      JsonKey("big", 'u', two63),
      JsonKey("list", 'f', F64ToSortable(0.5)),
      JsonKey("list", 'o', 1),
      JsonKey("neg", 'i', I64ToSortable(-1)),
      JsonStrKey("s", "hello"),
      JsonStrKey("s", "world"),
  };
  // Seven keys remain. The null and everything below "bad\0key" give none, array elements share
  // the path "list", and under that path the float comes before the bool because 'f' sorts before
  // 'o', whatever their order in the array.
  EXPECT_EQ(keys, expected);
  ASSERT_OK_AND_ASSIGN(auto dotted_keys, seg.keys(dotted));
  // With expand_dots set, "x.y" gives the same key as an object y nested in x: the dot becomes the
  // separator byte 0x01.
  EXPECT_EQ(dotted_keys, (std::vector<std::string>{JsonKey("x\x01y", 'i', I64ToSortable(2))}));

  // Text leaves carry positions; other leaves only documents.
  const RecordOption pos = RecordOption::kWithFreqsAndPositions;
  ASSERT_OK_AND_ASSIGN(auto world, seg.postings(j, JsonStrKey("s", "world"), pos));
  EXPECT_EQ(world, (std::vector<DocPosting>{P(0, 1, {1})}));
  // The literal is split after \x01 because "b" is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  ASSERT_OK_AND_ASSIGN(auto one, seg.postings(j, JsonKey("a\x01" "b", 'i', I64ToSortable(1)), pos));
  EXPECT_EQ(one, (std::vector<DocPosting>{P(0, 1)}));
  // No norms for JSON fields, though their options ask for them.
  ASSERT_OK_AND_ASSIGN(auto norms, seg.fieldnorm_ids(j));
  ASSERT_TRUE(norms.has_value());
  // The section exists, but the document's norm is 0 even though two words were indexed.
  EXPECT_EQ(*norms, (std::vector<uint8_t>{0}));
  ASSERT_OK_AND_ASSIGN(uint64_t total, seg.total_num_tokens(j));
  // Only "hello" and "world" count as tokens; the numbers and the bool do not.
  EXPECT_EQ(total, 2u);
}

TEST(SegmentWriterJson, TermsAreOrderedByPathThenValue) {
  SchemaBuilder b;
  const Field j = b.add_json_field("j", Json(RecordOption::kBasic)).value();
  SegmentFixture fx(b.build());
  // Paths appear as ab, a.b (nested), a, b; their byte order is a, a.b, ab, b.
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{j, Obj({{"ab", OwnedValue::I64(1)}, {"b", Str("zz")}})}}),
                Doc({{j, Obj({{"a", Obj({{"b", OwnedValue::I64(9)}})}, {"b", Str("aa")}})}}),
                Doc({{j, Obj({{"a", OwnedValue::I64(3)}, {"ab", OwnedValue::I64(0)}})},
                     {j, Obj({{"a", OwnedValue::I64(-2)}})}})}));
  // While documents are added, terms carry path ids given by first appearance, so "ab" has a lower
  // id than "a". The dictionary must be ordered by the path bytes instead: "a" ends in 0x00, which
  // sorts before the 0x01 of a nested path, which sorts before the "b" of "ab".
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(j));
  const std::vector<std::string> expected = {
      JsonKey("a", 'i', I64ToSortable(-2)),      JsonKey("a", 'i', I64ToSortable(3)),
      JsonKey("a\x01" "b", 'i', I64ToSortable(9)), JsonKey("ab", 'i', I64ToSortable(0)),
      JsonKey("ab", 'i', I64ToSortable(1)),      JsonStrKey("b", "aa"),
      JsonStrKey("b", "zz"),
  };
  // Within a path the mapped value decides: -2 comes before 3 because the sortable form keeps the
  // order of signed numbers.
  EXPECT_EQ(keys, expected);
  ASSERT_OK_AND_ASSIGN(auto b_zz, seg.postings(j, JsonStrKey("b", "zz"), RecordOption::kBasic));
  EXPECT_EQ(b_zz, (std::vector<DocPosting>{P(0, 1)}));
}

TEST(SegmentWriterJson, EachPathKeepsItsOwnPositions) {
  SchemaBuilder b;
  const Field j = b.add_json_field("j", Json(RecordOption::kWithFreqsAndPositions)).value();
  SegmentFixture fx(b.build());
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{j, Obj({{"a", Str("x y")}, {"b", Str("x")}})},
                     {j, Obj({{"a", Str("z")}})}}),
                Doc({{j, Obj({{"a", Str("z")}})}})}));
  const RecordOption pos = RecordOption::kWithFreqsAndPositions;
  ASSERT_OK_AND_ASSIGN(auto az, seg.postings(j, JsonStrKey("a", "z"), pos));
  // Doc 0: after "x y" in the first value, the second value starts at 3.
  // Doc 1: positions start again at 0.
  EXPECT_EQ(az, (std::vector<DocPosting>{P(0, 1, {3}), P(1, 1, {0})}));
  // In the same object "a" has already used positions 0 and 1, yet "x" under "b" is at 0, since
  // the end position is kept per path and not per field.
  ASSERT_OK_AND_ASSIGN(auto bx, seg.postings(j, JsonStrKey("b", "x"), pos));
  EXPECT_EQ(bx, (std::vector<DocPosting>{P(0, 1, {0})}));
}

// --- Stored and fast fields ------------------------------------------------------

TEST(SegmentWriterStoreAndFast, StoredValuesAndColumnsComeBack) {
  SchemaBuilder b;
  const Field title = b.add_text_field("title", Text(RecordOption::kBasic, true)).value();
  const Field price = b.add_u64_field("price", Numeric(true, false, true, true)).value();
  DateOptions date_options;
  date_options.fast = true;
  date_options.precision = DatePrecision::kMilliseconds;
  const Field when = b.add_date_field("when", date_options).value();
  TextOptions tag_options;
  tag_options.fast.enabled = true;
  const Field tag = b.add_text_field("tag", tag_options).value();
  JsonObjectOptions json_options;
  json_options.fast.enabled = true;
  const Field attrs = b.add_json_field("attrs", json_options).value();
  b.add_u64_field("stock", Numeric(false, false, true)).value();
  SegmentFixture fx(b.build());
  ASSERT_OK_AND_ASSIGN(
      WrittenSegment seg,
      fx.write({Doc({{price, OwnedValue::U64(10)}, {title, Str("First Doc")},
                     {tag, Str("Red Wine")}, {title, Str("again")},
                     {when, OwnedValue::Date(DateTime::FromTimestampNanos(1'234'567'891))},
                     {attrs, Obj({{"a", OwnedValue::I64(1)}, {"b", Str("x")}})}}),
                Doc({{price, OwnedValue::U64(20)}})}));

  // Stored: the stored fields only, in the document's order.
  ASSERT_OK_AND_ASSIGN(StoredDocument d0, seg.store().get(0));
  ASSERT_EQ(d0.size(), 3u);
  // The price comes first although title has the lower field number: the store keeps the order of
  // the document, while indexing groups the values by field.
  EXPECT_EQ(d0[0].field, price);
  EXPECT_EQ(d0[0].value, OwnedValue::U64(10));
  EXPECT_EQ(d0[1].value, Str("First Doc"));
  EXPECT_EQ(d0[2].value, Str("again"));
  ASSERT_OK_AND_ASSIGN(StoredDocument d1, seg.store().get(1));
  ASSERT_EQ(d1.size(), 1u);
  EXPECT_EQ(d1[0].value, OwnedValue::U64(20));

  // Fast: a full u64 column, an optional date column at its precision, the
  // raw text, and one column per JSON path and kind.
  EXPECT_EQ(seg.fast().num_rows(), 2u);
  ASSERT_OK_AND_ASSIGN(auto price_cols, seg.fast().columns_by_name("price"));
  ASSERT_EQ(price_cols.size(), 1u);
  EXPECT_EQ(price_cols[0].type, columnar::ColumnType::kU64);
  ASSERT_OK_AND_ASSIGN(auto price_col, price_cols[0].open_u64());
  EXPECT_EQ(price_col->cardinality(), columnar::Cardinality::kFull);
  EXPECT_EQ(price_col->first(1), std::optional<uint64_t>(20));

  ASSERT_OK_AND_ASSIGN(auto when_cols, seg.fast().columns_by_name("when"));
  ASSERT_EQ(when_cols.size(), 1u);
  EXPECT_EQ(when_cols[0].type, columnar::ColumnType::kDateTime);
  ASSERT_OK_AND_ASSIGN(auto when_col, when_cols[0].open_u64());
  EXPECT_EQ(when_col->cardinality(), columnar::Cardinality::kOptional);
  // 1,234,567,891 ns cut to milliseconds is 1,234,000,000 ns. The column holds it in the mapped
  // unsigned form, so the expected value needs I64ToSortable.
  EXPECT_EQ(when_col->first(0), std::optional<uint64_t>(I64ToSortable(1'234'000'000)));
  EXPECT_EQ(when_col->first(1), std::nullopt);

  ASSERT_OK_AND_ASSIGN(auto tag_cols, seg.fast().columns_by_name("tag"));
  ASSERT_EQ(tag_cols.size(), 1u);
  ASSERT_OK_AND_ASSIGN(auto tag_col, tag_cols[0].open_str());
  ASSERT_OK_AND_ASSIGN(auto first_tag, tag_col->first_term(0));
  // The text is neither split nor lower-cased: the column holds "Red Wine" as given.
  EXPECT_EQ(first_tag, std::optional<std::string>("Red Wine"));

  // The column name is the field name, the byte 0x01 and then the JSON path.
  ASSERT_OK_AND_ASSIGN(auto a_cols, seg.fast().columns_by_name("attrs\x01" "a"));
  ASSERT_EQ(a_cols.size(), 1u);
  // Only a numerical type is required here, since the exact type is the columnar's choice.
  EXPECT_TRUE(columnar::IsNumerical(a_cols[0].type));
  ASSERT_OK_AND_ASSIGN(auto b_cols, seg.fast().columns_by_name("attrs\x01" "b"));
  ASSERT_EQ(b_cols.size(), 1u);
  EXPECT_EQ(b_cols[0].type, columnar::ColumnType::kStr);
  // A fast field that got no value has no column.
  ASSERT_OK_AND_ASSIGN(auto stock_cols, seg.fast().columns_by_name("stock"));
  EXPECT_TRUE(stock_cols.empty());
  // The JSON field is not indexed: no terms.
  ASSERT_OK_AND_ASSIGN(auto attr_keys, seg.keys(attrs));
  EXPECT_TRUE(attr_keys.empty());
}

TEST(SegmentWriterStoreAndFast, DeepJsonLeavesAreNotFastButStillIndexed) {
  SchemaBuilder b;
  JsonObjectOptions o = Json(RecordOption::kBasic);
  o.fast.enabled = true;
  const Field j = b.add_json_field("j", o).value();
  SegmentFixture fx(b.build());
  // depth levels of objects around the leaf.
  auto nested = [](int depth) {
    // The leaf holds its own depth, so the two documents' values differ in value as well as in
    // path.
    OwnedValue v = OwnedValue::I64(depth);
    for (int i = 0; i < depth; ++i) v = Obj({{"k", std::move(v)}});
    return v;
  };
  ASSERT_OK_AND_ASSIGN(WrittenSegment seg,
                          fx.write({Doc({{j, nested(20)}, {j, nested(21)}})}));
  ASSERT_OK_AND_ASSIGN(auto columns, seg.fast().list_columns());
  // The leaf 20 objects deep gets a column and the one at 21 does not. The value that is too deep
  // is left out of the columnar without an error.
  ASSERT_EQ(columns.size(), 1u);
  std::string name20 = "j";
  for (int i = 0; i < 20; ++i) name20 += "\x01k";
  EXPECT_EQ(columns[0].name, name20);
  ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(j));
  // Both leaves are indexed: the depth limit applies to the columns, not to the terms.
  EXPECT_EQ(keys.size(), 2u);
}

TEST(SegmentWriterStoreAndFast, TheIndexStoreSettingsAreUsed) {
  struct Case {
    DocstoreCompression compression;
    bool dedicated_thread;
    uint64_t block_size;
  };
  // The 50 texts are 17 or 18 bytes each, 890 bytes together. They fit well within one block of
  // 16,384 bytes, need many blocks of 64, and each is larger than a block size of 1.
  for (const Case& c : {Case{DocstoreCompression::kLz4, true, 16384},
                        Case{DocstoreCompression::kNone, false, 64},
                        Case{DocstoreCompression::kLz4, false, 1}}) {
    SCOPED_TRACE(c.block_size);
    SchemaBuilder b;
    const Field f = b.add_text_field("f", Text(RecordOption::kBasic, true)).value();
    IndexSettings settings;
    settings.docstore_compression = c.compression;
    settings.docstore_compress_dedicated_thread = c.dedicated_thread;
    settings.docstore_blocksize = c.block_size;
    SegmentFixture fx(b.build(), settings);
    std::vector<Document> docs;
    for (int i = 0; i < 50; ++i) docs.push_back(Doc({{f, Str("document number " + std::to_string(i))}}));
    ASSERT_OK_AND_ASSIGN(WrittenSegment seg, fx.write(docs));
    EXPECT_EQ(seg.store().compressor(),
              c.compression == DocstoreCompression::kLz4 ? Compressor::kLz4 : Compressor::kNone);
    // The first, a middle and the last document are read. With small blocks they lie in different
    // ones, and the last also shows that the final, partly filled block was written.
    for (DocId d : {0u, 17u, 49u}) {
      ASSERT_OK_AND_ASSIGN(StoredDocument stored, seg.store().get(d));
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].value, Str("document number " + std::to_string(d)));
    }
  }
}

// --- Whole segments against a model ----------------------------------------------

// Random documents over a small vocabulary, many above one block of 128
// documents per term, checked term by term against postings computed here.
// Some values run to a few hundred tokens (the writer records a value's
// tokens in runs, loading later terms ahead), and rare terms push the table
// through several growths while such runs are recorded.
TEST(SegmentWriterModel, RandomDocumentsMatchAModel) {
  SchemaBuilder b;
  const Field pos_f = b.add_text_field("p", Text(RecordOption::kWithFreqsAndPositions)).value();
  const Field freq_f = b.add_text_field("f", Text(RecordOption::kWithFreqs)).value();
  const Field basic_f = b.add_text_field("b", Text(RecordOption::kBasic)).value();
  const Field num_f = b.add_u64_field("n", Numeric(true, true)).value();
  SegmentFixture fx(b.build());

  // The seed is fixed and the draws use plain remainders, not library distributions, so the
  // documents are the same on each run and platform.
  std::mt19937 rng(42);
  // Common words are picked by min(rng() % 12, 7): results 7 to 11 all give w7, five in twelve,
  // and w0 to w6 get one each. This makes some posting lists far longer than others.
  const std::vector<std::string> vocab = {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7"};
  std::vector<Document> docs;
  // model[field][term][doc] = positions
  std::map<Field, std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>>> model;
  std::map<Field, std::vector<uint32_t>> lengths;
  const uint32_t num_docs = 700;
  for (uint32_t d = 0; d < num_docs; ++d) {
    Document doc;
    for (Field f : {pos_f, freq_f, basic_f}) {
      const uint32_t num_values = rng() % 3;  // 0, 1 or 2 values
      // next_start follows positions and length counts tokens. They must be kept apart, because
      // the gap between two values moves the first but not the second.
      uint32_t next_start = 0, length = 0;
      for (uint32_t v = 0; v < num_values; ++v) {
        // About one value in sixteen has 60 to 299 tokens, the others 1 to 6.
        const uint32_t n = rng() % 16 == 0 ? 60 + rng() % 240 : 1 + rng() % 6;
        std::string text;
        for (uint32_t t = 0; t < n; ++t) {
          // Skewed: w0 is in most documents; one token in five is rare.
          const std::string w = rng() % 5 == 0 ? "r" + std::to_string(rng() % 5000)
                                               : vocab[std::min<uint32_t>(rng() % 12, 7)];
          text += (t ? " " : "") + w;
          // Tokens are visited in rising position, so each list is already sorted, and its size is
          // the term's frequency in the document.
          model[f][w][d].push_back(next_start + t);
        }
        // The extra 1 is the gap between values: after three tokens at 0 to 2 the next value
        // starts at 4.
        next_start += n + 1;
        length += n;
        ASSERT_TRUE(doc.add(f, Str(text)).ok());
      }
      // Pushed for documents without values too, as 0, so the index into lengths stays the
      // document number.
      lengths[f].push_back(length);
    }
    const uint32_t nums = rng() % 3;
    for (uint32_t v = 0; v < nums; ++v) {
      const uint64_t x = rng() % 5;
      // The subscript alone creates the entry, with no positions. A number drawn twice in one
      // document falls on the same entry, which matches the single posting expected of a basic
      // recorder.
      model[num_f][U64Key(x)][d];
      ASSERT_TRUE(doc.add_u64(num_f, x).ok());
    }
    lengths[num_f].push_back(nums);
    docs.push_back(std::move(doc));
  }
  // The smallest postings table (1,024 slots), so that it grows under the runs.
  ASSERT_OK_AND_ASSIGN(WrittenSegment seg, fx.write(docs, /*budget=*/49'152));

  for (auto& [field, terms] : model) {
    const RecordOption option =
        field == pos_f ? RecordOption::kWithFreqsAndPositions
                       : (field == freq_f ? RecordOption::kWithFreqs : RecordOption::kBasic);
    // std::map visits terms in byte order, the order of the dictionary, so the keys need no
    // sorting: "r10" comes before "r2".
    std::vector<std::string> expected_keys;
    for (auto& [term, by_doc] : terms) {
      SCOPED_TRACE(term);
      expected_keys.push_back(term);
      std::vector<DocPosting> expected;
      for (auto& [doc, positions] : by_doc) {
        // A frequency of 1 is what reading gives when none was recorded; it is replaced only for
        // fields that keep frequencies.
        DocPosting p{doc, 1, {}};
        if (HasFreqs(option)) p.tf = static_cast<uint32_t>(positions.size());
        if (HasPositions(option)) p.positions = positions;
        expected.push_back(p);
      }
      ASSERT_OK_AND_ASSIGN(auto got, seg.postings(field, term, option));
      EXPECT_EQ(got, expected);
    }
    ASSERT_OK_AND_ASSIGN(auto keys, seg.keys(field));
    EXPECT_EQ(keys, expected_keys);
    ASSERT_OK_AND_ASSIGN(auto norms, seg.fieldnorm_ids(field));
    ASSERT_TRUE(norms.has_value());
    std::vector<uint8_t> expected_norms;
    // A document can have up to 598 tokens, more than one byte can tell apart. Lengths are
    // therefore mapped to ids before they are compared.
    for (uint32_t len : lengths[field]) expected_norms.push_back(FieldNormToId(len));
    EXPECT_EQ(*norms, expected_norms);
  }
  // The total is the sum of the exact lengths. Summing norms would lose the tokens that the
  // one-byte ids cannot express.
  uint64_t total = 0;
  for (uint32_t len : lengths[pos_f]) total += len;
  ASSERT_OK_AND_ASSIGN(uint64_t written_total, seg.total_num_tokens(pos_f));
  EXPECT_EQ(written_total, total);
}

TEST(SegmentWriterModel, MemoryUsageGrowsWithTheDocumentsAndOpstampsComeBack) {
  SchemaBuilder b;
  const Field f = b.add_text_field("f", Text(RecordOption::kWithFreqsAndPositions, true)).value();
  SegmentFixture fx(b.build());
  ASSERT_OK_AND_ASSIGN(auto writer, fx.new_writer());
  const size_t initial = writer->mem_usage();
  // At least one arena page and the table sized from the budget.
  EXPECT_GE(initial, size_t{1} << 20);
  std::string text;
  // 2,000 distinct words, about 17 KB of text. The later documents repeat them, so most of the
  // growth in the index comes from postings and positions and not from new terms.
  for (int i = 0; i < 2000; ++i) text += "word" + std::to_string(i) + " ";
  for (uint64_t d = 0; d < 200; ++d) {
    // Opstamps run 100, 102 up to 498, so they cannot be mistaken for document numbers.
    ASSERT_OK(writer->add_document(AddOperation{100 + d * 2, Doc({{f, Str(text)}})}));
  }
  EXPECT_EQ(writer->max_doc(), 200u);
  // 200 documents of 2,000 words are 400,000 recorded occurrences, and mem_usage must show them
  // while the writer is still open, because the indexing thread compares it with its budget.
  EXPECT_GT(writer->mem_usage(), initial + (size_t{1} << 20));
  ASSERT_OK_AND_ASSIGN(auto opstamps, writer->finalize());
  ASSERT_EQ(opstamps.size(), 200u);
  EXPECT_EQ(opstamps[0], 100u);
  EXPECT_EQ(opstamps[199], 100u + 199 * 2);
  ASSERT_OK_AND_ASSIGN(WrittenSegment seg, WrittenSegment::Open(fx.segment(), 200));
  // The field was indexed with positions but is read with frequencies only, so the expected
  // posting has none.
  ASSERT_OK_AND_ASSIGN(auto w7, seg.postings(f, "word7", RecordOption::kWithFreqs));
  ASSERT_EQ(w7.size(), 200u);
  EXPECT_EQ(w7[199], P(199, 1));
  ASSERT_OK_AND_ASSIGN(StoredDocument last, seg.store().get(199));
  ASSERT_EQ(last.size(), 1u);
  // The text comes back whole, with its trailing space: the store keeps the value itself and not
  // its tokens.
  EXPECT_EQ(last[0].value, Str(text));
}

}  // namespace
}  // namespace quarnel
