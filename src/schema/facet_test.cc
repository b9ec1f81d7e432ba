/*
 * Checks facet parsing, writing and ancestry. The table compares the encoded bytes as well as the
 * text, since two facets are equal exactly when their encoded bytes are.
 */
#include "schema/facet.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

using Segs = std::vector<std::string_view>;

TEST(Facet, ParsesTextIntoEncodedSegments) {
  struct Case {
    const char* text;
    std::string encoded;
    const char* canonical;  // text form written back
  };
  // Encodings that hold a zero byte need an explicit length, or the string would end at that byte.
  // The last row counts 8 bytes, the separator, and 13 more, as é takes two bytes in UTF-8.
  const Case cases[] = {
      {"/", "", "/"},
      {"/a", "a", "/a"},
      {"/a/b", std::string("a\0b", 3), "/a/b"},
      {"/a\\/b", "a/b", "/a\\/b"},
      {"/a/", std::string("a\0", 2), "/a/"},
      {"//", std::string("\0", 1), "//"},
      {"/back\\\\slash", "back\\slash", "/back\\\\slash"},
      {"/\\x", "x", "/x"},  // an escaped ordinary byte is just that byte
      {"/category/électronique", std::string("category\0électronique", 22), "/category/électronique"},
  };
  for (const Case& c : cases) {
    auto f = Facet::Parse(c.text);
    ASSERT_TRUE(f.has_value()) << c.text;
    EXPECT_EQ(f->encoded(), c.encoded) << c.text;
    EXPECT_EQ(f->ToString(), c.canonical) << c.text;
    auto again = Facet::Parse(f->ToString());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *f) << "text form of " << c.text << " does not parse back";
  }
}

TEST(Facet, RejectsTextWithoutLeadingSlash) {
  // "\/a" fails because the first byte is tested before escapes are considered.
  for (const char* text : {"", "a/b", "a", " /a", "\\/a"}) {
    FacetParseError err;
    EXPECT_FALSE(Facet::Parse(text, &err).has_value()) << text;
    EXPECT_EQ(err.message(), std::string("Failed to parse the facet string: '") + text + "'");
  }
}

TEST(Facet, RootPathAndForms) {
  Facet root = Facet::Root();
  EXPECT_TRUE(root.is_root());
  EXPECT_TRUE(root.segments().empty());
  EXPECT_EQ(root.ToString(), "/");
  EXPECT_EQ(root.DebugString(), "Facet(/)");
  // FromPath takes "b/c" as one segment, so its slash is escaped when written; the empty last
  // segment survives as a trailing slash.
  Facet f = Facet::FromPath({"a", "b/c", ""});
  EXPECT_EQ(f.segments(), (Segs{"a", "b/c", ""}));
  EXPECT_EQ(f.ToString(), "/a/b\\/c/");
  EXPECT_EQ(*Facet::Parse(f.ToString()), f);
  EXPECT_EQ(Facet::Parse("/x/y")->DebugString(), "Facet(/x/y)");
}

TEST(Facet, PrefixIsAStrictAncestor) {
  auto p = [](const char* a, const char* b) {
    return Facet::Parse(a)->is_prefix_of(*Facet::Parse(b));
  };
  EXPECT_TRUE(p("/a", "/a/b"));
  EXPECT_TRUE(p("/a", "/a/b/c"));
  // /a is a byte prefix of /ab but not its ancestor.
  EXPECT_FALSE(p("/a", "/ab"));
  EXPECT_FALSE(p("/a", "/a"));
  EXPECT_FALSE(p("/a/b", "/a"));
  EXPECT_TRUE(p("/", "/a"));
  EXPECT_FALSE(p("/", "/"));
}

}  // namespace
}  // namespace quarnel
