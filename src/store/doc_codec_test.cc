/*
 * Tests the document encoding in both directions. Encode feeds most of the tests: its bytes are
 * decoded and compared with the source, matched against fixed layouts, or cut at every length.
 * Forms the encoder does not write, such as older type codes and damaged data, are put together by
 * hand from a header for one value of field 0 and a payload. In the literals a VInt ends at the
 * byte with its high bit set, so 0x80 is 0, 0x81 is 1 and 0x82 is 2.
 */
#include "store/doc_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/vint.h"

namespace quarnel {
namespace {

// A failed encoding is recorded without stopping the test, and the rolled-back, empty output is
// returned.
std::vector<uint8_t> Encode(const StoredDocument& doc) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(SerializeDocument(doc, out).ok());
  return out;
}

// Bit-exact comparison of decoded values (OwnedValue compares floats by bits).
void ExpectRoundTrip(const StoredDocument& doc) {
  std::vector<uint8_t> bytes = Encode(doc);
  Result<StoredDocument> back = DeserializeDocument(bytes);
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Equal sizes are required before the loop, which indexes both documents.
  ASSERT_EQ(back->size(), doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    EXPECT_EQ((*back)[i].field, doc[i].field);
    EXPECT_TRUE((*back)[i].value == doc[i].value)
        << (*back)[i].value.DebugString() << " vs " << doc[i].value.DebugString();
  }
}

// Covers the limits of each type as well as ordinary values. Pre-tokenized strings are absent
// because they come back as plain text and would not compare equal; ExactLayoutOfEachPayload
// covers them.
TEST(DocCodec, EveryValueKindRoundTrips) {
  Ipv6Addr ip{};
  // Sixteen different octets, 0xF0 to 0xFF, so that a wrong byte order cannot go unnoticed as it
  // could with repeated values.
  for (size_t i = 0; i < 16; ++i) ip.octets[i] = static_cast<uint8_t>(0xF0 + i);
  ValueObject obj;
  obj.emplace_back("a", OwnedValue::U64(1));
  // An array mixing kinds, and below it an empty key holding an empty object: neither emptiness
  // may be taken for an end.
  obj.emplace_back("nested", OwnedValue::Array({OwnedValue::Str("x"), OwnedValue::Null(),
                                                OwnedValue::Bool(false)}));
  obj.emplace_back("", OwnedValue::Object({}));
  StoredDocument doc = {
      {0, OwnedValue::Str("hello w\xC3\xB6rld")},
      {0, OwnedValue::Str("")},
      {1, OwnedValue::U64(0)},
      {1, OwnedValue::U64(std::numeric_limits<uint64_t>::max())},
      {2, OwnedValue::I64(std::numeric_limits<int64_t>::min())},
      {2, OwnedValue::I64(-1)},
      {2, OwnedValue::I64(std::numeric_limits<int64_t>::max())},
      {3, OwnedValue::F64(1.5)},
      {3, OwnedValue::F64(-0.0)},
      {3, OwnedValue::F64(std::numeric_limits<double>::quiet_NaN())},
      {3, OwnedValue::F64(std::bit_cast<double>(uint64_t{0xFFF8000000000123}))},  // negative NaN
      {3, OwnedValue::F64(-std::numeric_limits<double>::infinity())},
      {3, OwnedValue::F64(std::numeric_limits<double>::denorm_min())},
      {4, OwnedValue::Date(DateTime::FromTimestampNanos(std::numeric_limits<int64_t>::min()))},
      {4, OwnedValue::Date(DateTime::FromTimestampNanos(std::numeric_limits<int64_t>::max()))},
      {4, OwnedValue::Date(DateTime::FromTimestampNanos(-1))},
      {5, OwnedValue::FacetValue(Facet::FromPath({"a", "b/c", ""}))},
      {5, OwnedValue::FacetValue(Facet::Root())},
      {6, OwnedValue::Bytes({0, 1, 2, 255})},
      {6, OwnedValue::Bytes({})},
      {7, OwnedValue::IpAddr(ip)},
      {7, OwnedValue::IpAddr(Ipv6Addr::FromV4(192, 168, 0, 1))},
      {8, OwnedValue::Bool(true)},
      {8, OwnedValue::Bool(false)},
      {9, OwnedValue::Null()},
      {10, OwnedValue::Array({})},
      {10, OwnedValue::Array({OwnedValue::I64(-5), OwnedValue::Array({OwnedValue::F64(-0.0)})})},
      {11, OwnedValue::Object(obj)},
      {std::numeric_limits<Field>::max(), OwnedValue::Str("field number is 32-bit")},
  };
  ExpectRoundTrip(doc);
  // No values at all: a lone count of zero must decode to an empty document.
  ExpectRoundTrip({});
}

// A round trip would still pass if writer and reader changed together; comparing with literal
// bytes catches that, and with it the loss of existing stores.
TEST(DocCodec, ExactLayoutOfEachPayload) {
  // Fixed layouts that other stores rely on: u32 field, code, payload.
  struct Case {
    OwnedValue value;
    std::vector<uint8_t> payload;  // after the 4-byte field number
  };
  // An IPv4 address is held in its IPv6-mapped form, ending in FF FF 1 2 3 4. Stored in reverse it
  // begins 4 3 2 1 FF FF, followed by ten zero bytes.
  Ipv6Addr ip = Ipv6Addr::FromV4(1, 2, 3, 4);
  const Case cases[] = {
      {OwnedValue::Str("ab"), {0, 0x82, 'a', 'b'}},
      {OwnedValue::U64(0x0102030405060708), {1, 8, 7, 6, 5, 4, 3, 2, 1}},
      {OwnedValue::I64(-2), {2, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {OwnedValue::FacetValue(Facet::FromPath({"a", "b"})), {3, 0x83, 'a', 0, 'b'}},
      {OwnedValue::Bytes({9}), {4, 0x81, 9}},
      {OwnedValue::Date(DateTime::FromTimestampNanos(1)), {5, 1, 0, 0, 0, 0, 0, 0, 0}},
      // +1.0 = 0x3FF0..., sign bit flipped: 0xBFF0..., little-endian.
      {OwnedValue::F64(1.0), {6, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      // -0.0 = 0x8000..., all bits inverted: 0x7FFF...
      {OwnedValue::F64(-0.0), {6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {OwnedValue::Bool(true), {9, 1}},
      {OwnedValue::IpAddr(ip), {10, 4, 3, 2, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::Null(), {11}},
      {OwnedValue::Array({OwnedValue::Null()}), {12, 0x81, 11}},
      {OwnedValue::Object({{"k", OwnedValue::Bool(false)}}), {13, 0x81, 0x81, 'k', 9, 0}},
      // Only the text of a pre-tokenized string is stored, as plain text.
      {OwnedValue::PreTokStr(PreTokenizedString{"hi", {PreTokenizedToken{0, 2, 0, "hi", 1}}}),
       {0, 0x82, 'h', 'i'}},
  };
  for (const Case& c : cases) {
    // One value (0x81), then field number 7 as four little-endian bytes; the payload of the case
    // completes the document.
    std::vector<uint8_t> expected = {0x81, 7, 0, 0, 0};
    expected.insert(expected.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(Encode({{7, c.value}}), expected) << c.value.DebugString();
  }
  // A document without values is the single VInt 0.
  EXPECT_EQ(Encode({}), std::vector<uint8_t>({0x80}));
}

// Goes through the template that filters by schema, here with pairs, so the branches of FieldOf
// and ValueOf that use `first` and `second` are the ones taken.
TEST(DocCodec, SchemaFilterKeepsOnlyStoredFieldsInOrder) {
  SchemaBuilder b;
  TextOptions stored;
  stored.stored = true;
  Field title = *b.add_text_field("title", stored);
  Field body = *b.add_text_field("body", TextOptions{});
  NumericOptions num;
  num.stored = true;
  Field n = *b.add_u64_field("n", num);
  auto schema = b.build();
  // `n` was added last but comes first here: the output follows the order of the values, not of
  // the schema. Field 99 does not exist in the schema and must be dropped without looking up its
  // entry.
  std::vector<std::pair<Field, OwnedValue>> values = {
      {n, OwnedValue::U64(3)},     {body, OwnedValue::Str("not stored")},
      {title, OwnedValue::Str("t1")}, {title, OwnedValue::Str("t2")},
      {99, OwnedValue::Str("no such field")}};
  std::vector<uint8_t> out;
  // Of the five values three are stored. The count written in front has to be 3 as well, or
  // decoding below would run short.
  ASSERT_TRUE(SerializeStoredDocument(values, *schema, out).ok());
  Result<StoredDocument> back = DeserializeDocument(out);
  ASSERT_TRUE(back.ok());
  StoredDocument expected = {
      {n, OwnedValue::U64(3)}, {title, OwnedValue::Str("t1")}, {title, OwnedValue::Str("t2")}};
  EXPECT_EQ(*back, expected);

  // With everything filtered out the result is still a valid document, the single byte for a count
  // of zero, and not an empty buffer.
  std::vector<uint8_t> empty;
  ASSERT_TRUE(SerializeStoredDocument(std::vector<std::pair<Field, OwnedValue>>{
                                          {body, OwnedValue::Str("x")}},
                                      *schema, empty)
                  .ok());
  EXPECT_EQ(empty, std::vector<uint8_t>({0x80}));
}

// The dates are encoded as nanoseconds and then read as if from a version 1 store, which takes the
// same number for microseconds: 1234 becomes 1234000.
TEST(DocCodec, Version1DatesAreMicroseconds) {
  std::vector<uint8_t> bytes = Encode({{0, OwnedValue::Date(DateTime::FromTimestampNanos(1234))},
                                       {0, OwnedValue::Date(DateTime::FromTimestampNanos(
                                               std::numeric_limits<int64_t>::max()))}});
  Result<StoredDocument> v1 = DeserializeDocument(bytes, kStoreVersion1);
  ASSERT_TRUE(v1.ok());
  EXPECT_EQ((*v1)[0].value.as_date().timestamp_nanos(), 1234000);
  // Beyond the nanosecond range: saturates rather than wrapping around.
  EXPECT_EQ((*v1)[1].value.as_date().timestamp_nanos(), std::numeric_limits<int64_t>::max());

  // The transcoded bytes are read with the default version, so equality shows that the scaling was
  // done once, while transcoding, and the saturated date stays at the limit.
  std::vector<uint8_t> transcoded;
  ASSERT_TRUE(TranscodeDocument(bytes, kStoreVersion1, transcoded).ok());
  Result<StoredDocument> v2 = DeserializeDocument(transcoded);
  ASSERT_TRUE(v2.ok());
  EXPECT_EQ(*v2, *v1);
}

TEST(DocCodec, ReadsOlderAndExtendedForms) {
  // Prepends the header of a document with one value in field 0, leaving the payload to start at
  // its type code.
  auto with_payload = [](std::vector<uint8_t> payload) {
    std::vector<uint8_t> b = {0x81, 0, 0, 0, 0};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  };
  // `prefix` goes between the type code and the length, where the extension byte of code 7
  // belongs.
  auto string_payload = [](uint8_t code, std::string_view s, std::vector<uint8_t> prefix = {}) {
    std::vector<uint8_t> p = {code};
    p.insert(p.end(), prefix.begin(), prefix.end());
    WriteVInt(s.size(), p);
    p.insert(p.end(), s.begin(), s.end());
    return p;
  };
  // Code 8: a JSON object kept as text, read back as an object.
  Result<StoredDocument> json = DeserializeDocument(
      with_payload(string_payload(8, R"({"a":[1,-2,"x"],"b":null})")));
  ASSERT_TRUE(json.ok()) << json.error().message();
  // The text must come back as a real object, indistinguishable in kind from one stored as code
  // 13, with its keys in the order of the text.
  ASSERT_EQ((*json)[0].value.kind(), ValueKind::kObject);
  const ValueObject& o = (*json)[0].value.as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].first, "a");
  EXPECT_EQ(o[0].second.as_array()[1].as_i64(), -2);
  EXPECT_TRUE(o[1].second.is_null());

  // Code 7, extension 0: a pre-tokenized string in its JSON form.
  Result<StoredDocument> pre = DeserializeDocument(with_payload(string_payload(
      7,
      R"({"text":"Hi you","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1}]})",
      {0})));
  // Tokens are kept when this form is read, although the encoder would write the text alone. The
  // token "hi" differs from the "Hi" of the text, so it must come from the JSON and not from the
  // offsets.
  ASSERT_TRUE(pre.ok()) << pre.error().message();
  const PreTokenizedString& p = (*pre)[0].value.as_pre_tok_str();
  EXPECT_EQ(p.text, "Hi you");
  ASSERT_EQ(p.tokens.size(), 1u);
  EXPECT_EQ(p.tokens[0].text, "hi");
}

// Pins the kind and the full message of each decode failure, so that a problem found by a
// different check than before shows up here.
TEST(DocCodec, DecodeErrors) {
  auto doc = [](std::vector<uint8_t> payload) {
    std::vector<uint8_t> b = {0x81, 0, 0, 0, 0};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Two cases fail as a pre-tokenized string for different reasons: "{}x" is not JSON, while "{}"
  // is but lacks the members. A length byte of 0x05 has no high bit, so the VInt runs off the end.
  // In the count cases 0xFF is a complete VInt of 127, more than the 7 or 4 bytes that follow it.
  const Case cases[] = {
      {doc({14}), "An IO error occurred: 'No field type is associated with code 14'"},
      {doc({255}), "An IO error occurred: 'No field type is associated with code 255'"},
      {doc({7, 1}), "An IO error occurred: 'No extended field type is associated with code 1'"},
      {doc({9, 2}), "An IO error occurred: 'invalid bool value on deserialization, data corrupted'"},
      {doc({7, 0, 0x83, '{', '}', 'x'}),
       "An IO error occurred: 'Failed to parse string data as PreTokenizedString.'"},
      {doc({7, 0, 0x82, '{', '}'}),
       "An IO error occurred: 'Failed to parse string data as PreTokenizedString.'"},
      {doc({0, 0x05}), "An IO error occurred: 'Reach end of buffer while reading VInt'"},
      {doc({0, 0x85, 'a'}), "An IO error occurred: 'failed to fill whole buffer'"},
      {doc({1, 1, 2, 3}), "An IO error occurred: 'failed to fill whole buffer'"},
      {{}, "An IO error occurred: 'Reach end of buffer while reading VInt'"},
      {{0x81, 0, 0}, "An IO error occurred: 'failed to fill whole buffer'"},
      // A count larger than the bytes left cannot be honest.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F}, "An IO error occurred: 'failed to fill whole buffer'"},
      {doc({12, 0xFF, 0xFF, 0xFF, 0x8F, 11}), "An IO error occurred: 'failed to fill whole buffer'"},
      {doc({11, 0}), "An IO error occurred: 'trailing bytes after stored document, data corrupted'"},
  };
  for (const Case& c : cases) {
    Result<StoredDocument> r = DeserializeDocument(c.bytes);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// The count in front promises four values, so no shorter prefix can pass for a complete document.
// The mix of kinds puts cuts inside field numbers, lengths, text, nested values and fixed-width
// payloads.
TEST(DocCodec, EveryTruncationIsAnError) {
  ValueObject obj = {{"k", OwnedValue::Array({OwnedValue::F64(2.5), OwnedValue::Str("v")})}};
  std::vector<uint8_t> bytes =
      Encode({{1, OwnedValue::Str("some text")},
              {2, OwnedValue::Object(obj)},
              {3, OwnedValue::IpAddr(Ipv6Addr::FromV4(10, 0, 0, 1))},
              {4, OwnedValue::Bytes({1, 2, 3})}});
  // Starts with the empty input and stops one byte before the whole document, which would decode.
  for (size_t len = 0; len < bytes.size(); ++len) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    Result<StoredDocument> r = DeserializeDocument(cut);
    ASSERT_FALSE(r.ok()) << "prefix of " << len << " bytes decoded";
    // The kind is checked and not the message, which depends on where the cut falls.
    EXPECT_EQ(r.error().kind(), ErrorKind::kIo);
  }
}

// The length walk agrees with the encoder on documents of every value kind,
// finds the end of a document followed by others, and gives nothing for any
// cut of it or an unknown code.
TEST(DocCodec, SerializedDocumentLengthWalksEveryKind) {
  ValueObject obj = {{"k", OwnedValue::Array({OwnedValue::F64(2.5), OwnedValue::Str("v")})},
                     {"", OwnedValue::Object({{"deep", OwnedValue::Null()}})}};
  // The empty document comes first: one byte long, with the empty input as its only cut. The
  // 300-byte string near the end needs a length VInt of two bytes, since one byte holds values up
  // to 127.
  const StoredDocument docs[] = {
      {},
      {{1, OwnedValue::Str("some text")}, {1, OwnedValue::Str("")}},
      {{2, OwnedValue::U64(7)}, {2, OwnedValue::I64(-7)}, {2, OwnedValue::F64(-0.0)},
       {3, OwnedValue::Date(DateTime::FromTimestampNanos(-1))}, {4, OwnedValue::Bool(true)},
       {5, OwnedValue::Null()}},
      {{6, OwnedValue::FacetValue(Facet::FromPath({"a", "b"}))}, {7, OwnedValue::Bytes({1, 2, 3})},
       {8, OwnedValue::IpAddr(Ipv6Addr::FromV4(10, 0, 0, 1))}},
      {{9, OwnedValue::Object(obj)}, {9, OwnedValue::Array({})},
       {10, OwnedValue::Array({OwnedValue::Array({OwnedValue::Str(std::string(300, 'x'))})})}},
  };
  std::vector<uint8_t> all;
  std::vector<size_t> lengths;
  for (const StoredDocument& d : docs) {
    std::vector<uint8_t> bytes = Encode(d);
    // The walk must stop exactly where the encoder did, neither before nor beyond.
    EXPECT_EQ(SerializedDocumentLength(bytes), bytes.size());
    for (size_t len = 0; len < bytes.size(); ++len) {
      EXPECT_EQ(SerializedDocumentLength(std::span(bytes).first(len)), std::nullopt) << len;
    }
    lengths.push_back(bytes.size());
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  // Back to back, as in a store block: each length found from its start.
  size_t pos = 0;
  for (size_t len : lengths) {
    // The span runs on to the end of the buffer, so the walk has to stop at the document's own end
    // with further documents behind it.
    EXPECT_EQ(SerializedDocumentLength(std::span(all).subspan(pos)), len);
    pos += len;
  }
  // Older forms are walked too: a JSON object kept as text, a pre-tokenized
  // string (extension 0).
  const std::vector<uint8_t> json_text = {0x81, 0, 0, 0, 0, 8, 0x82, '{', '}'};
  EXPECT_EQ(SerializedDocumentLength(json_text), json_text.size());
  // DeserializeDocument refuses this payload, because "{}" lacks the members of a pre-tokenized
  // string. The walk looks at sizes alone and still finds the end after ten bytes.
  const std::vector<uint8_t> pre_tok = {0x81, 0, 0, 0, 0, 7, 0, 0x82, '{', '}'};
  EXPECT_EQ(SerializedDocumentLength(pre_tok), pre_tok.size());
  // 14 is the first value past kObject. Without knowing the code the walk cannot tell how long the
  // payload is, so there is no length to return.
  const std::vector<uint8_t> unknown = {0x81, 0, 0, 0, 0, 14};
  EXPECT_EQ(SerializedDocumentLength(unknown), std::nullopt);
}

TEST(DocCodec, NestingIsBounded) {
  OwnedValue v = OwnedValue::Null();
  // Wraps the null in 1000 arrays. The outermost array has depth 0, which puts the null at depth
  // 1000, the deepest level still accepted.
  for (size_t i = 0; i < kMaxStoredValueDepth; ++i) v = OwnedValue::Array({std::move(v)});
  std::vector<uint8_t> out;
  ASSERT_TRUE(SerializeDocument({{StoredFieldValue{0, v}}}, out).ok());
  EXPECT_TRUE(DeserializeDocument(out).ok());

  // One more level moves the null to depth 1001, just past the limit.
  OwnedValue deeper = OwnedValue::Array({v});
  std::vector<uint8_t> refused;
  Status st = SerializeDocument({{StoredFieldValue{0, deeper}}}, refused);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::kInvalidArgument);
  // By the time the limit is hit the count, the field number and the array headers have been
  // written; they must be gone again.
  EXPECT_TRUE(refused.empty());

  // Crafted data nesting far deeper is refused without recursing through it.
  std::vector<uint8_t> bomb = {0x81, 0, 0, 0, 0};
  // Each pair is an array code and a count of 1, so every round nests one level deeper at a cost
  // of two bytes. The counts pass the check against the bytes left; the depth limit is what stops
  // the decoder, at level 1001 of the 100000.
  for (int i = 0; i < 100000; ++i) {
    bomb.push_back(12);
    bomb.push_back(0x81);
  }
  bomb.push_back(11);
  Result<StoredDocument> r = DeserializeDocument(bomb);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "An IO error occurred: 'stored document nested too deeply, data corrupted'");
}

TEST(DocCodec, OrderedF64MappingIsMonotoneAndInvertible) {
  // In ascending order, with both zeros side by side. They are equal as doubles, yet -0.0 maps to
  // 0x7FFFFFFFFFFFFFFF and 0.0 to 0x8000000000000000, so the strict comparison holds for them too.
  const double values[] = {-std::numeric_limits<double>::infinity(), -1.5, -0.0, 0.0, 1e-300,
                           std::numeric_limits<double>::infinity()};
  for (size_t i = 0; i + 1 < std::size(values); ++i) {
    EXPECT_LT(F64ToOrderedU64(values[i]), F64ToOrderedU64(values[i + 1])) << values[i];
  }
  // Both zeros, a NaN with a payload, a negative NaN with all bits set and an ordinary number. The
  // results are compared as bits because a NaN is not equal to itself and the two zeros are equal
  // to each other.
  for (uint64_t bits : {uint64_t{0}, uint64_t{1} << 63, uint64_t{0x7FF8000000000001},
                        uint64_t{0xFFFFFFFFFFFFFFFF}, uint64_t{0x1234567890ABCDEF}}) {
    EXPECT_EQ(std::bit_cast<uint64_t>(OrderedU64ToF64(F64ToOrderedU64(std::bit_cast<double>(bits)))),
              bits);
  }
}

}  // namespace
}  // namespace quarnel
