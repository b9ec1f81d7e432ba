/*
 * Checks how parsed JSON becomes typed values and documents, and how those are written back as
 * JSON. A table drives single conversions through ValueFromJson and compares debug texts or error
 * messages word for word. The document tests share one three-field schema and follow field
 * numbers, array splitting and the wording of failures. The last tests build OwnedValue objects
 * directly, to fix what equality means and what JSON each kind gives.
 */
#include "schema/document.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarnel {
namespace {

// Builds an indexed field type that varies only in kind and coercion. kBool has no case of its
// own: it reaches the default branch, as would any other kind not listed.
FieldType Numeric(FieldKind kind, bool coerce) {
  NumericOptions o;
  o.indexed = true;
  o.coerce = coerce;
  switch (kind) {
    case FieldKind::kU64: return FieldType::U64(o);
    case FieldKind::kI64: return FieldType::I64(o);
    case FieldKind::kF64: return FieldType::F64(o);
    default: return FieldType::Bool(o);
  }
}
// Leaves the indexing unset, so the type is not indexed; only coerce varies between the rows that
// use it.
FieldType Text(bool coerce) {
  TextOptions o;
  o.coerce = coerce;
  return FieldType::Text(o);
}

// One row of the conversion table. The json member is JSON source text, so a string input carries
// its own quotes, and a row must name a type because FieldType has no default constructor.
struct Case {
  const char* label;
  FieldType type;
  const char* json;
  // Either the expected value's debug text, or (when it begins with "!") the
  // expected error text.
  std::string want;
};

// Pins the result of each pairing of field type and JSON input. Since the match is exact, a
// reworded error message or a changed debug form fails here.
TEST(ValueFromJson, ConversionTable) {
  const FieldType date = FieldType::Date(DateOptions{});
  const FieldType facet = FieldType::Facet(FacetOptions{});
  const FieldType bytes = FieldType::Bytes(BytesOptions{});
  const FieldType json = FieldType::JsonObject(JsonObjectOptions{});
  const FieldType ip = FieldType::IpAddr(IpAddrOptions{});
  // Names ending in c are the coercing twins: u64 refuses the string "5", while u64c accepts "+5"
  // and gives U64(5).
  const FieldType u64 = Numeric(FieldKind::kU64, false), u64c = Numeric(FieldKind::kU64, true);
  const FieldType i64 = Numeric(FieldKind::kI64, false), i64c = Numeric(FieldKind::kI64, true);
  const FieldType f64 = Numeric(FieldKind::kF64, false), f64c = Numeric(FieldKind::kF64, true);
  const FieldType boo = Numeric(FieldKind::kBool, false), booc = Numeric(FieldKind::kBool, true);
  // Several rows sit on a limit: 18446744073709551615 is the largest u64, and 9223372036854775808
  // is one above the largest i64. Coercion turns null into the text "null" but does not make it a
  // u64. A date field given the integer 12 yields an I64, not a Date, and the +01:00 offset moves
  // midnight back to 23:00 the day before. "AQL/" is a full base64 group of four characters; "AQL"
  // is one short and lacks its padding.
  const std::vector<Case> cases = {
      // text
      {"text string", Text(false), "\"hi\"", "Str(\"hi\")"},
      {"text number", Text(false), "5", "!Type error. Expected a string, got 5"},
      {"text number coerced", Text(true), "5", "Str(\"5\")"},
      {"text float coerced", Text(true), "1.5", "Str(\"1.5\")"},
      {"text bool", Text(false), "true", "!Type error. Expected a string, got true"},
      {"text bool coerced", Text(true), "false", "Str(\"false\")"},
      {"text null", Text(false), "null", "!Type error. Expected a string, got null"},
      {"text null coerced", Text(true), "null", "Str(\"null\")"},
      {"text pretokenized", Text(false),
       R"({"text":"a b","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1}]})",
       R"(PreTokStr({"text":"a b","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1}]}))"},
      {"text other object", Text(false), "{\"a\":1}",
       "!Type error. Expected a string or an pretokenized string, got {\"a\":1}"},
      {"text nested array", Text(true), "[1]", "!Type error. Expected Str, got [1]"},
      // u64
      {"u64 number", u64, "18446744073709551615", "U64(18446744073709551615)"},
      {"u64 negative", u64, "-1", "!Overflow error. Expected u64, got -1"},
      {"u64 float", u64, "1.5", "!Overflow error. Expected u64, got 1.5"},
      {"u64 string", u64, "\"5\"", "!Type error. Expected a u64, got \"5\""},
      {"u64 string coerced", u64c, "\"+5\"", "U64(5)"},
      {"u64 bad string coerced", u64c, "\"5x\"",
       "!Type error. Expected a u64 or a u64 as string, got \"5x\""},
      {"u64 empty string coerced", u64c, "\"\"",
       "!Type error. Expected a u64 or a u64 as string, got \"\""},
      {"u64 bool", u64, "true", "!Type error. Expected U64, got true"},
      {"u64 null", u64c, "null", "!Type error. Expected U64, got null"},
      // i64
      {"i64 negative", i64, "-9223372036854775808", "I64(-9223372036854775808)"},
      {"i64 positive", i64, "9223372036854775807", "I64(9223372036854775807)"},
      {"i64 too large", i64, "9223372036854775808",
       "!Overflow error. Expected an i64 int, got 9223372036854775808"},
      {"i64 float", i64, "2.5", "!Overflow error. Expected an i64 int, got 2.5"},
      {"i64 string", i64, "\"-3\"", "!Type error. Expected a i64, got \"-3\""},
      {"i64 string coerced", i64c, "\"-3\"", "I64(-3)"},
      {"i64 lone sign coerced", i64c, "\"-\"",
       "!Type error. Expected a i64 or a i64 as string, got \"-\""},
      {"i64 object", i64, "{}", "!Type error. Expected I64, got {}"},
      // f64
      {"f64 integer", f64, "3", "F64(3)"},
      {"f64 negative", f64, "-2", "F64(-2)"},
      {"f64 float", f64, "0.25", "F64(0.25)"},
      {"f64 string", f64, "\"1.5\"", "!Type error. Expected a f64, got \"1.5\""},
      {"f64 string coerced", f64c, "\"1.5e2\"", "F64(150)"},
      {"f64 bad string coerced", f64c, "\"x\"",
       "!Type error. Expected a f64 or a f64 as string, got \"x\""},
      {"f64 bool", f64, "false", "!Type error. Expected F64, got false"},
      // bool
      {"bool true", boo, "true", "Bool(true)"},
      {"bool string", boo, "\"true\"", "!Type error. Expected a boolean, got \"true\""},
      {"bool string coerced", booc, "\"false\"", "Bool(false)"},
      {"bool other string coerced", booc, "\"yes\"", "!Type error. Expected a boolean, got \"yes\""},
      {"bool number", booc, "1", "!Type error. Expected a boolean, got 1"},
      {"bool null", boo, "null", "!Type error. Expected Bool, got null"},
      // date
      {"date string", date, "\"2000-01-01T00:00:00.5+01:00\"", "Date(1999-12-31T23:00:00.5Z)"},
      {"date bad string", date, "\"yesterday\"",
       "!Type error. Expected rfc3339 format, got \"yesterday\""},
      {"date integer", date, "12", "I64(12)"},
      {"date float", date, "1.5", "!Overflow error. Expected an i64 int, got 1.5"},
      {"date bool", date, "true", "!Type error. Expected Date, got true"},
      // facet
      {"facet", facet, "\"/a/b\"", "Facet(/a/b)"},
      {"facet bad", facet, "\"a/b\"", "!Failed to parse the facet string: 'a/b'"},
      {"facet number", facet, "1", "!Type error. Expected a string, got 1"},
      {"facet null", facet, "null", "!Type error. Expected Facet, got null"},
      // bytes
      {"bytes", bytes, "\"AQL/\"", "Bytes(AQL/)"},
      {"bytes bad", bytes, "\"AQL\"", "!Invalid base64: AQL (Invalid padding)"},
      {"bytes number", bytes, "1", "!Type error. Expected a string, got 1"},
      // json
      {"json object", json, R"({"a":1,"b":[-1,"x",null],"c":{"d":1.5}})",
       R"(Object({"a": U64(1), "b": Array([I64(-1), Str("x"), Null]), "c": Object({"d": F64(1.5)})}))"},
      {"json string", json, "\"x\"", "!Type error. Expected a json object, got \"x\""},
      {"json number", json, "1", "!Type error. Expected a json object, got 1"},
      {"json bool", json, "true", "!Type error. Expected Json, got true"},
      // ip
      {"ip v4", ip, "\"10.1.2.3\"", "IpAddr(::ffff:10.1.2.3)"},
      {"ip v6", ip, "\"2001:db8::1\"", "IpAddr(2001:db8::1)"},
      {"ip bad", ip, "\"10.1.2\"", "!Parse error on \"10.1.2\": invalid IP address syntax"},
      {"ip number", ip, "1", "!Type error. Expected a string with an ip addr, got 1"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseJson(c.json);
    // Must stop the test here, because the next line dereferences the parsed result.
    ASSERT_TRUE(parsed.ok()) << c.label;
    auto v = ValueFromJson(c.type, *parsed);
    // The marker picks the branch. No expected debug text begins with "!", so the two uses of the
    // string cannot clash.
    if (c.want[0] == '!') {
      // The streamed text is evaluated only when the assertion fails, that is when a value exists,
      // so reading v here is valid.
      ASSERT_FALSE(v.ok()) << c.label << " gave " << v->DebugString();
      // substr(1) drops the "!" marker before comparing.
      EXPECT_EQ(v.error().message(), c.want.substr(1)) << c.label;
    } else {
      ASSERT_TRUE(v.ok()) << c.label << ": " << v.error().message();
      // The debug text names the kind as well as the content, so I64(5) in place of U64(5) would
      // fail.
      EXPECT_EQ(v->DebugString(), c.want) << c.label;
    }
  }
}

// Fields are numbered in the order they are added: title is 0, count is 1 and attrs is 2. The
// tests below use these numbers directly, so a reordering here breaks them.
std::shared_ptr<const Schema> DocSchema() {
  SchemaBuilder b;
  TextOptions t;
  t.stored = true;
  // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(b.add_text_field("title", t).ok());
  // The flags follow the member order indexed, fieldnorms, fast, stored, coerce, so this field is
  // indexed and stored and does not coerce.
  EXPECT_TRUE(b.add_u64_field("count", NumericOptions{true, false, false, true, false}).ok());
  EXPECT_TRUE(b.add_json_field("attrs", JsonObjectOptions{}).ok());
  return b.build();
}

// An array at the top of a field becomes one value per element, and a name the schema lacks is
// dropped without an error.
TEST(JsonDocument, ConvertsKnownFieldsAndSplitsArrays) {
  auto schema = DocSchema();
  auto doc = ParseJsonDocument(
      *schema, R"({"title": ["a", "b"], "unknown": 1, "count": 3, "attrs": [{"x": 1}, {"y": 2}]})");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // Two titles, one count and two attrs make five; "unknown" adds nothing.
  ASSERT_EQ(doc->size(), 5u);
  auto titles = doc->get_all(0);
  // Asserted before the elements are read, and the values must keep the order of the input array.
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0]->as_str(), "a");
  EXPECT_EQ(titles[1]->as_str(), "b");
  EXPECT_EQ(doc->get_first(1)->as_u64(), 3u);
  EXPECT_EQ(doc->get_all(2).size(), 2u);
  // No field has number 3, and the answer is a null pointer, so callers must test it before use.
  EXPECT_EQ(doc->get_first(3), nullptr);
  // Each field is written as an array even when it has one value: the input "count": 3 comes back
  // as [3].
  EXPECT_EQ(DocumentToNamedJson(*doc, *schema).dump(),
            R"({"title":["a","b"],"count":[3],"attrs":[{"x":1},{"y":2}]})");
}

TEST(JsonDocument, ErrorTexts) {
  auto schema = DocSchema();
  // "[1]" and "\"x\"" are well-formed JSON but not objects, and they get the same message as
  // broken text. "{} x" shows that text after the object is refused too.
  for (const char* text : {"", "[1]", "\"x\"", "{\"title\": ", "{} x"}) {
    auto doc = ParseJsonDocument(*schema, text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_EQ(doc.error().message(), "The provided string is not valid JSON") << text;
  }
  // One bad element fails the whole document, though the title and the first count are good. The
  // message names the field and quotes only the offending element, -2.
  auto bad = ParseJsonDocument(*schema, R"({"title": "ok", "count": [1, -2]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "The field 'count' could not be parsed: Overflow error. Expected u64, got -2");
  // Valid JSON nested beyond the parser's depth limit says so.
  const std::string deep = "{\"attrs\": " + std::string(600, '[') + std::string(600, ']') + "}";
  // 600 arrays inside one object make 601 levels, above the limit of 512, and this has to be told
  // apart from malformed JSON.
  auto too_deep = ParseJsonDocument(*schema, deep);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_EQ(too_deep.error().message(),
            "The provided JSON is nested too deeply (more than 512 levels of arrays and objects)");
  // Only the outer array is split. The inner array [{"x":1}] then reaches the JSON field as a
  // single value and is refused because it is not an object.
  auto nested = ParseJsonDocument(*schema, R"({"attrs": [[{"x": 1}]]})");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().message(),
            "The field 'attrs' could not be parsed: Type error. Expected Json, got [{\"x\":1}]");
}

// 65535 is the last field number accepted, one below the 65536 that is refused, although Field
// itself is a 32-bit type.
TEST(Document, RefusesFieldNumbersAbove65535) {
  Document doc;
  EXPECT_TRUE(doc.add_u64(65535, 1).ok());
  Status s = doc.add_text(65536, "x");
  ASSERT_FALSE(s.ok());
  // Looks only for the limit within the message, which leaves the rest of the wording free to
  // change.
  EXPECT_NE(s.error().message().find("65535"), std::string::npos);
  // The refused add must leave the document as it was, with just the first value.
  EXPECT_EQ(doc.size(), 1u);
}

// Equality here differs from the == of double, and it also looks at the kind and at nested
// content.
TEST(OwnedValue, EqualityComparesFloatBitsAndTrees) {
  // 0.0 == -0.0 holds for doubles, but their sign bits differ.
  EXPECT_NE(OwnedValue::F64(0.0), OwnedValue::F64(-0.0));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN is unequal to itself under ==; comparing bits makes the same NaN equal.
  EXPECT_EQ(OwnedValue::F64(nan), OwnedValue::F64(nan));
  // The same number under two kinds is two different values.
  EXPECT_NE(OwnedValue::U64(1), OwnedValue::I64(1));
  ValueObject o1{{"a", OwnedValue::Array({OwnedValue::Null(), OwnedValue::Bool(true)})}};
  ValueObject o2 = o1;
  EXPECT_EQ(OwnedValue::Object(o1), OwnedValue::Object(o2));
  // Changes the array nested in the copy. The check below passes only if o1 kept its own array, so
  // copying an object must copy the tree beneath it.
  o2[0].second.as_array().push_back(OwnedValue::Str("x"));
  EXPECT_NE(OwnedValue::Object(o1), OwnedValue::Object(o2));
  OwnedValue p = OwnedValue::PreTokStr(PreTokenizedString{"t", {}});
  OwnedValue q = p;  // copies share the immutable pre-tokenized payload
  EXPECT_EQ(p, q);
  EXPECT_EQ(p.pre_tok_str_if()->text, "t");
  // Asking for the wrong kind through an _if accessor gives a null pointer.
  EXPECT_EQ(OwnedValue::Str("s").u64_if(), nullptr);
}

// Also covers reading a pre-tokenized string from JSON: which members may be left out and which
// may not.
TEST(OwnedValue, JsonFormOfEveryKind) {
  ValueArray arr{OwnedValue::Date(DateTime::FromTimestampSecs(1)),
                 OwnedValue::FacetValue(*Facet::Parse("/a")),
                 OwnedValue::Bytes({1, 2}),
                 OwnedValue::IpAddr(Ipv6Addr::FromV4(1, 2, 3, 4)),
                 OwnedValue::I64(-1),
                 OwnedValue::U64(1),
                 OwnedValue::F64(0.5),
                 OwnedValue::Null()};
  // Kinds without a JSON counterpart become strings: the date in RFC 3339 form, the bytes 1 and 2
  // as base64 "AQI=", and the IPv4 address in its mapped IPv6 form.
  EXPECT_EQ(ValueToJson(OwnedValue::Array(arr)).dump(),
            R"(["1970-01-01T00:00:01Z","/a","AQI=","::ffff:1.2.3.4",-1,1,0.5,null])");
  auto pre = PreTokenizedString::FromJson(*ParseJson(R"({"text":"x","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"x"}]})"));
  ASSERT_TRUE(pre.ok());
  // The input token gives no position_length, so 1 is its default.
  EXPECT_EQ(pre->tokens[0].position_length, 1u);
  // An empty token object is refused, unlike a token that lacks only position_length.
  EXPECT_FALSE(PreTokenizedString::FromJson(*ParseJson(R"({"text":"x","tokens":[{}]})")).ok());
  // The text member is required even when the token list is empty.
  EXPECT_FALSE(PreTokenizedString::FromJson(*ParseJson(R"({"tokens":[]})")).ok());
}

}  // namespace
}  // namespace quarnel
