/*
 * Checks the walk from parsed or hand-built values through to the visitor, then the encoding of
 * single leaves. The cases compare paths both as shown text and as raw bytes, since the shown form
 * hides whether a dot was in the key or came from nesting. They also check that the path writer is
 * empty again after success and after an error.
 */
#include "schema/json_walk.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

// Gives one "path=value" string per visited leaf, in visiting order. The JSON must parse, because
// the result is dereferenced unchecked.
std::vector<std::string> Walk(const char* json, bool expand_dots) {
  OwnedValue v = ValueFromJsonTree(*ParseJson(json));
  JsonPathWriter path(expand_dots);
  std::vector<std::string> out;
  Status s = WalkJsonValue(v, path, [&](std::string_view p, const OwnedValue& leaf) {
    out.push_back(JsonPathDisplay(p) + "=" + leaf.DebugString());
    return OkStatus();
  });
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(path.empty());
  return out;
}

TEST(JsonWalk, VisitsLeavesWithTheirPaths) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Walk(R"({"a": 1, "b": {"c": ["x", {"d": true}], "e": null}, "f": -2.5})", false),
            (V{"a=U64(1)", "b.c=Str(\"x\")", "b.c.d=Bool(true)", "f=F64(-2.5)"}));
  // Without expansion a dotted key is one segment (shown with a dot all the same).
  OwnedValue v = ValueFromJsonTree(*ParseJson(R"({"k.a": 1, "k": {"a": 2}})"));
  // Indexed by the flag itself: slot 0 holds the paths without expansion, slot 1 those with it.
  std::vector<std::string> raw_paths[2];
  for (bool expand : {false, true}) {
    JsonPathWriter path(expand);
    ASSERT_TRUE(WalkJsonValue(v, path, [&](std::string_view p, const OwnedValue&) {
      raw_paths[expand].emplace_back(p);
      return OkStatus();
    }).ok());
  }
  // The literal is split after \x01 because "a" is a hex digit and would otherwise be read as part
  // of the escape.
  EXPECT_EQ(raw_paths[0], (V{"k.a", "k\x01" "a"}));
  EXPECT_EQ(raw_paths[1], (V{"k\x01" "a", "k\x01" "a"}));
}

TEST(JsonWalk, SkipsKeysWithNulAndRejectsUnsupportedLeaves) {
  ValueObject obj;
  // The explicit length of 7 (3 + 1 + 3) keeps the bytes after the NUL, where a plain C string
  // would end at "bad".
  obj.emplace_back(std::string("bad\0key", 7), OwnedValue::Str("hidden"));
  obj.emplace_back("ok", OwnedValue::Str("shown"));
  JsonPathWriter path;
  int leaves = 0;
  ASSERT_TRUE(WalkJsonValue(OwnedValue::Object(obj), path, [&](std::string_view p, const OwnedValue&) {
    EXPECT_EQ(p, "ok");
    ++leaves;
    return OkStatus();
  }).ok());
  EXPECT_EQ(leaves, 1);

  const std::pair<OwnedValue, const char*> unsupported[] = {
      {OwnedValue::FacetValue(Facet::Root()), "not implemented: Facet support in dynamic fields is not yet implemented"},
      {OwnedValue::Bytes({1}), "not implemented: Bytes support in dynamic fields is not yet implemented"},
      {OwnedValue::IpAddr(Ipv6Addr{}), "not implemented: IP address support in dynamic fields is not yet implemented"},
      {OwnedValue::PreTokStr({}), "not implemented: Pre-tokenized string support in dynamic fields is not yet implemented"},
  };
  for (const auto& [leaf, message] : unsupported) {
    ValueObject o;
    // The array inside an object makes the error pass through both kinds of container before the
    // path is checked.
    o.emplace_back("k", OwnedValue::Array({leaf}));
    JsonPathWriter p;
    Status s = WalkJsonValue(OwnedValue::Object(o), p, [](std::string_view, const OwnedValue&) { return OkStatus(); });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), message);
    EXPECT_TRUE(p.empty());
  }
}

TEST(JsonWalk, FastLeavesShareOneEncodingForSmallIntegers) {
  Term base = *Term::FromJsonPathBytes(0, "n");
  Term a = base, b = base, c = base, d = base, e = base;
  ASSERT_TRUE(AppendJsonFastLeaf(a, OwnedValue::U64(5)));
  ASSERT_TRUE(AppendJsonFastLeaf(b, OwnedValue::I64(5)));
  EXPECT_EQ(a, b);
  // 2^63 is one more than the largest int64_t, so it has to stay U64.
  ASSERT_TRUE(AppendJsonFastLeaf(c, OwnedValue::U64(uint64_t{1} << 63)));
  EXPECT_EQ(c.json_leaf()->type, ValueType::kU64);
  // 1999 ms is cut to 1 s, not rounded to 2.
  ASSERT_TRUE(AppendJsonFastLeaf(d, OwnedValue::Date(DateTime::FromTimestampMillis(1999))));
  Term want = base;
  want.append_json_date(DateTime::FromTimestampSecs(1));
  EXPECT_EQ(d, want);
  EXPECT_FALSE(AppendJsonFastLeaf(e, OwnedValue::Str("x")));
  EXPECT_EQ(e, base);
}

}  // namespace
}  // namespace quarnel
