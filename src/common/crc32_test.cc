/*
 * Checks the CRC-32 helpers against known values and checks that hashing a text in two pieces
 * gives the one-shot result.
 */
#include "common/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

TEST(Crc32, KnownValuesAndIncrementalEqualsOneShot) {
  EXPECT_EQ(Crc32(std::string_view("")), 0u);
  EXPECT_EQ(Crc32(std::string_view("123456789")), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(Crc32(std::string_view("The quick brown fox jumps over the lazy dog")), 0x414FA339u);

  std::string text;
  for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>(i * 31));
  // Splits 0 and 1000 leave one piece empty, so an empty update must not change the checksum.
  for (size_t split : {size_t{0}, size_t{1}, size_t{17}, size_t{999}, size_t{1000}}) {
    Crc32Hasher h;
    h.update(std::string_view(text).substr(0, split));
    h.update(std::string_view(text).substr(split));
    EXPECT_EQ(h.finalize(), Crc32(text)) << split;
  }
}

}  // namespace
}  // namespace quarnel
