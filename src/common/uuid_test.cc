/*
 * Checks generated UUIDs for their fixed bits and matching text forms, and Parse for what it
 * accepts and refuses.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace quarnel {
namespace {

TEST(Uuid, RandomV4HasVersionVariantAndBothForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = Uuid::NewV4();
    ASSERT_TRUE(u.ok());
    std::string h = u->hyphenated();
    ASSERT_EQ(h.size(), 36u);
    // Index 14 follows the second hyphen and is the high half of byte 6, the version.
    EXPECT_EQ(h[14], '4');
    // Index 19 is the high half of byte 8, whose top bits are 10, leaving 8 to b.
    EXPECT_NE(std::string("89ab").find(h[19]), std::string::npos) << h;
    std::string s = u->simple();
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string no_hyphens = h;
    std::erase(no_hyphens, '-');
    EXPECT_EQ(no_hyphens, s);
    EXPECT_TRUE(seen.insert(s).second);
  }
}

TEST(Uuid, ParseAcceptsTheTwoFormsOnly) {
  auto a = Uuid::Parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->simple(), "67e5504410b1426f9247bb680e5fe0c8");
  auto b = Uuid::Parse("67E5504410B1426F9247BB680E5FE0C8");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*a, *b);
  // In turn: empty, 35 characters, 36 with hyphens misplaced, wrong separators, and 32 with a
  // non-hex digit.
  for (const char* bad : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e5504410b1-426f-9247-bb680e5fe0c8-",
                          "67e55044_10b1_426f_9247_bb680e5fe0c8", "g7e5504410b1426f9247bb680e5fe0c8"}) {
    EXPECT_FALSE(Uuid::Parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quarnel
