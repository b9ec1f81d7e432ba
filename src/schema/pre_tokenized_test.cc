/*
 * Checks that a value survives the trip through JSON with exact text in between, and that
 * malformed input gives a Deserialize error instead of a value.
 */
#include "schema/pre_tokenized.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

TEST(PreTokenizedString, JsonRoundTrip) {
  // Offsets count UTF-8 bytes. The accented letters take two bytes each, so the first word covers
  // 0 to 3, the space is byte 3, and the second word covers 4 to 7.
  PreTokenizedString s{"D\xC3\xA9 j\xC3\xA0", {{0, 3, 0, "d\xC3\xA9", 1}, {4, 7, 1, "j\xC3\xA0", 2}}};
  const std::string json = s.ToJson().dump();
  EXPECT_EQ(json,
            "{\"text\":\"D\xC3\xA9 j\xC3\xA0\",\"tokens\":[{\"offset_from\":0,\"offset_to\":3,\"position\":0,"
            "\"text\":\"d\xC3\xA9\",\"position_length\":1},{\"offset_from\":4,\"offset_to\":7,\"position\":1,"
            "\"text\":\"j\xC3\xA0\",\"position_length\":2}]}");
  auto back = PreTokenizedString::FromJson(*ParseJson(json));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(PreTokenizedString, MalformedJsonIsAnError) {
  // The token objects here leave out "position_length", which is allowed, so they fail for their
  // negative, fractional or missing "offset_from".
  for (const char* bad : {
           "[]",
           "{\"tokens\":[]}",
           "{\"text\":\"a\"}",
           "{\"text\":1,\"tokens\":[]}",
           "{\"text\":\"a\",\"tokens\":[1]}",
           "{\"text\":\"a\",\"tokens\":[{\"offset_from\":-1,\"offset_to\":1,\"position\":0,\"text\":\"a\"}]}",
           "{\"text\":\"a\",\"tokens\":[{\"offset_from\":0.5,\"offset_to\":1,\"position\":0,\"text\":\"a\"}]}",
           "{\"text\":\"a\",\"tokens\":[{\"offset_to\":1,\"position\":0,\"text\":\"a\"}]}",
       }) {
    auto r = PreTokenizedString::FromJson(*ParseJson(bad));
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind(), ErrorKind::kDeserialize) << bad;
    }
  }
}

}  // namespace
}  // namespace quarnel
