/*
 * Checks schemas through their public calls: building, writing and reading JSON, resolving dotted
 * paths and printing. Sample builds a schema with a field of each kind, shared by the round-trip
 * and debug tests, while the others make their own small schemas. The round-trip test looks at the
 * written text as well as the values, because key order and left-out keys are part of the form.
 * The read-error test compares exact detail text, so a reworded message makes it fail.
 */
#include "schema/schema.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

// Fields are numbered in the order of the calls, from "title" as 0 to "ip" as 11. Adding one in
// front would break the Field(0) check on "title" in the debug test.
std::shared_ptr<const Schema> Sample() {
  SchemaBuilder b;
  TextOptions title;
  title.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  title.stored = true;
  EXPECT_TRUE(b.add_text_field("title", title).ok());
  TextOptions id;
  id.indexing = TextFieldIndexing{RecordOption::kBasic, true, "raw"};
  id.fast.with_tokenizer = "raw";
  EXPECT_TRUE(b.add_text_field("id", id).ok());
  EXPECT_TRUE(b.add_text_field("plain", TextOptions{}).ok());
  // fieldnorms is false while indexed is true, so losing the fieldnorms key would show: when
  // absent, it is read as the value of indexed.
  EXPECT_TRUE(b.add_u64_field("size", NumericOptions{true, false, true, true, true}).ok());
  EXPECT_TRUE(b.add_i64_field("delta", NumericOptions{}).ok());
  EXPECT_TRUE(b.add_f64_field("score", NumericOptions{false, false, true, false, false}).ok());
  EXPECT_TRUE(b.add_bool_field("ok", NumericOptions{true, false, false, false, false}).ok());
  DateOptions d;
  d.indexed = d.stored = true;
  // An absent precision reads as seconds, so another unit is needed to notice a dropped key.
  d.precision = DatePrecision::kMicroseconds;
  EXPECT_TRUE(b.add_date_field("when", d).ok());
  EXPECT_TRUE(b.add_facet_field("cat", FacetOptions{true}).ok());
  EXPECT_TRUE(b.add_bytes_field("blob", BytesOptions{false, false, true, true}).ok());
  JsonObjectOptions j;
  j.stored = true;
  EXPECT_TRUE(b.add_json_field("attrs", j).ok());
  EXPECT_TRUE(b.add_ip_addr_field("ip", IpAddrOptions{true, false, true, false}).ok());
  return b.build();
}

TEST(Schema, JsonRoundTripKeepsEveryOptionAndTheWrittenForm) {
  auto schema = Sample();
  std::string text = schema->ToJson().dump();
  auto back = Schema::FromJsonText(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(**back == *schema);
  // Equality sees only the entries; the second dump also pins key order and which keys are left
  // out.
  EXPECT_EQ((*back)->ToJson().dump(), text);
  // A text field without indexing has no "indexing" key; a JSON field writes null.
  EXPECT_NE(text.find(R"({"name":"plain","type":"text","options":{"stored":false,"fast":false}})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("indexing":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("fast":{"with_tokenizer":"raw"})"), std::string::npos);
  // coerce is written only when true.
  EXPECT_NE(text.find(R"({"indexed":true,"fieldnorms":false,"fast":true,"stored":true,"coerce":true})"),
            std::string::npos);
  EXPECT_EQ(text.find(R"("coerce":false)"), std::string::npos);
  EXPECT_NE(text.find(R"("precision":"microseconds")"), std::string::npos);
  EXPECT_NE(text.find(R"({"fast":true,"stored":false,"indexed":true,"fieldnorms":false})"),
            std::string::npos);
}

// Leaves out optional keys and checks the value each then takes. Entry numbers below are positions
// in this array, so entry(5) is "b", whose "unknown" key also shows that unrecognised options are
// ignored.
TEST(Schema, ReadDefaults) {
  auto s = Schema::FromJsonText(R"([
    {"name":"t","type":"text","options":{}},
    {"name":"ti","type":"text","options":{"indexing":{}}},
    {"name":"n","type":"u64","options":{"stored":true,"indexed":true}},
    {"name":"m","type":"i64","options":{"stored":false,"indexed":false}},
    {"name":"d","type":"date","options":{"indexed":true,"fieldnorms":false,"stored":false}},
    {"name":"b","type":"bytes","options":{"indexed":false,"fast":true,"stored":false,"unknown":1}},
    {"name":"j","type":"json_object","options":{"stored":false,"fast":false}}
  ])");
  ASSERT_TRUE(s.ok()) << s.error().message();
  const Schema& schema = **s;
  EXPECT_FALSE(schema.entry(0).type.is_indexed());
  EXPECT_FALSE(schema.entry(0).type.is_stored());
  EXPECT_FALSE(schema.entry(0).type.is_fast());
  EXPECT_FALSE(schema.entry(0).type.text().coerce);
  const auto& ix = *schema.entry(1).type.text().indexing;
  EXPECT_EQ(ix.record, RecordOption::kBasic);
  EXPECT_TRUE(ix.fieldnorms);
  EXPECT_EQ(ix.tokenizer, "default");
  EXPECT_FALSE(schema.entry(2).type.numeric().fast);
  EXPECT_TRUE(schema.entry(2).type.numeric().fieldnorms);  // absent fieldnorms follows indexed
  EXPECT_FALSE(schema.entry(3).type.numeric().fieldnorms);
  EXPECT_EQ(schema.entry(4).type.date().precision, DatePrecision::kSeconds);
  EXPECT_TRUE(schema.entry(5).type.is_fast());
  EXPECT_FALSE(schema.entry(6).type.is_indexed());
  EXPECT_FALSE(schema.entry(6).type.json().expand_dots_enabled);
}

// Each text holds a single fault, since reading stops at the first. The repeated-name case expects
// the whole Schema error text, because FromJson passes on the builder's message() and not its
// detail().
TEST(Schema, ReadErrors) {
  struct Case { const char* json; const char* error; };
  const Case cases[] = {
      {R"([{"name":"n","type":"u64","options":{"stored":true}}])", "missing field `indexed`"},
      {R"([{"name":"n","type":"u64","options":{"indexed":true}}])", "missing field `stored`"},
      {R"([{"name":"n","type":"date","options":{"indexed":true,"stored":true}}])",
       "missing field `fieldnorms`"},
      {R"([{"name":"n","type":"facet","options":{}}])", "missing field `stored`"},
      {R"([{"name":"n","type":"str","options":{}}])",
       "unknown variant `str`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, "
       "`facet`, `bytes`, `json_object`, `ip_addr`"},
      {R"([{"name":"t","type":"text","options":{"fast":"yes"}}])",
       "data did not match any variant of untagged enum FastFieldTextOptions"},
      {R"([{"name":"t","type":"text","options":{"stored":1}}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"([{"name":"t","type":"text","options":{"indexing":{"record":"pos"}}}])",
       "unknown variant `pos`, expected one of `basic`, `freq`, `position`"},
      {R"([{"name":"a","type":"text","options":{}},{"name":"a","type":"text","options":{}}])",
       "Schema error: 'Field already exists in schema a'"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto s = Schema::FromJsonText(c.json);
    ASSERT_FALSE(s.ok()) << c.json;
    EXPECT_EQ(s.error().detail(), c.error) << c.json;
  }
}

TEST(SchemaBuilder, RefusesBadAndRepeatedNamesAndKeepsEarlierFields) {
  SchemaBuilder b;
  ASSERT_EQ(*b.add_text_field("a", {}), 0u);
  for (const char* bad : {"", "-x"}) {
    auto r = b.add_text_field(bad, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::kInvalidArgument);
  }
  // This "a" has another type than the first; the name alone decides, so it is still refused.
  auto dup = b.add_u64_field("a", {});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().detail(), "Field already exists in schema a");
  // Three refused adds lie between "a" and "b", yet "b" gets 1: a refusal uses up no number.
  ASSERT_EQ(*b.add_text_field("b", {}), 1u);
  auto s = b.build();
  EXPECT_EQ(s->num_fields(), 2u);
  EXPECT_EQ(s->get_field("zz").error().message(), "The field does not exist: 'zz'");
  EXPECT_TRUE(IsValidFieldName("a-"));
}

// The fields are "attributes" 0, "a" 1 and "a.b" 2, so "a.b.c" must give field 2 with "c", not
// field 1 with "b.c". The cases with backslashes match through the unescaped prefix: "\a" finds
// "a", and "a\.\b" finds "a.b".
TEST(Schema, ResolveFieldPath) {
  SchemaBuilder b;
  ASSERT_TRUE(b.add_json_field("attributes", {}).ok());
  ASSERT_TRUE(b.add_text_field("a", {}).ok());
  ASSERT_TRUE(b.add_text_field("a.b", {}).ok());
  auto s = b.build();
  struct Case { const char* path; std::optional<std::pair<Field, std::string>> want; };
  const Case cases[] = {
      {"attributes.color", std::make_pair(0u, std::string("color"))},
      {"attributes.color.dark", std::make_pair(0u, std::string("color.dark"))},
      {"a.b.c", std::make_pair(2u, std::string("c"))},
      {"a.b", std::make_pair(2u, std::string())},
      {"a\\.b.c", std::make_pair(2u, std::string("c"))},
      {"a.x", std::make_pair(1u, std::string("x"))},
      {"zz.y", std::nullopt},
      {"\\a.x", std::make_pair(1u, std::string("x"))},
      {"a\\.\\b.c", std::make_pair(2u, std::string("c"))},
  };
  for (const auto& c : cases) EXPECT_EQ(s->resolve_field_path(c.path), c.want) << c.path;

  // Paths of many dots: a linear walk (only prefixes no longer than a field
  // name can be tried), with the same answers.
  std::string dots;
  // This makes one million bytes. The longest name is "attributes" with 10, so no dot past index
  // 20 is collected; looking up every prefix would copy and hash 500,000 strings of growing
  // length.
  for (int i = 0; i < 500000; ++i) dots += ".x";
  EXPECT_EQ(s->resolve_field_path("attributes" + dots), std::make_pair(0u, dots.substr(1)));
  EXPECT_EQ(s->resolve_field_path("a.b" + dots), std::make_pair(2u, dots.substr(1)));
  EXPECT_EQ(s->resolve_field_path("zz" + dots), std::nullopt);
  // Neither the empty prefix before the first dot nor one made of dots names a field.
  EXPECT_EQ(s->resolve_field_path(std::string(1000000, '.')), std::nullopt);

  // Here the full path is itself a field name: text field 1 wins over the path "color" in JSON
  // field 0, and the returned path is empty.
  SchemaBuilder b2;
  ASSERT_TRUE(b2.add_json_field("attributes", {}).ok());
  ASSERT_TRUE(b2.add_text_field("attributes.color", {}).ok());
  auto s2 = b2.build();
  EXPECT_EQ(s2->resolve_field_path("attributes.color"), std::make_pair(1u, std::string()));
}

TEST(Schema, DebugStringNamesFieldsAndMap) {
  auto s = Sample();
  std::string d = s->DebugString();
  // With a start of 0, rfind can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(d.rfind("Schema(InnerSchema { fields: [", 0), 0u);
  EXPECT_NE(d.find("fields_map: {"), std::string::npos);
  EXPECT_NE(d.find("\"title\": Field(0)"), std::string::npos);
}

}  // namespace
}  // namespace quarnel
