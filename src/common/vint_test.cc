/*
 * Pins down the VInt byte format, the wording of several engine errors and the early-return
 * macros. Fixed byte strings hold the format still, while random values cover the lengths in
 * between. ReadVInt moves the front of the span it is given past the bytes it used, so a sequence
 * is read by calling it repeatedly on one span.
 */
#include "common/vint.h"

#include <gtest/gtest.h>

#include <random>

namespace quarnel {
namespace {

// Each byte carries seven bits, lowest first, and the high bit marks the last byte. 300 is 2 * 128
// + 44, so it becomes 0x2C and then 0x02 with the high bit set, 0x82. UINT64_MAX takes ten bytes:
// nine hold 63 bits and the tenth holds the last one.
TEST(VInt, KnownEncodings) {
  struct Case { uint64_t value; std::vector<uint8_t> bytes; };
  const Case cases[] = {
      {0, {0x80}},
      {5, {0x85}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {UINT64_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    WriteVInt(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_EQ(VIntLen(c.value), c.bytes.size());
    std::span<const uint8_t> in(out);
    auto r = ReadVInt(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.value);
    EXPECT_TRUE(in.empty());
  }
}

TEST(VInt, RandomRoundTripOfASequence) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> values;
  std::vector<uint8_t> out;
  for (int i = 0; i < 10000; ++i) {
    // Shifting by 0 to 63 bits spreads the values over short and long encodings; unshifted 64-bit
    // numbers would nearly all be long ones.
    uint64_t v = rng() >> (rng() % 64);
    values.push_back(v);
    WriteVInt(v, out);
  }
  std::span<const uint8_t> in(out);
  for (uint64_t v : values) {
    auto r = ReadVInt(in);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(*r, v);
  }
  EXPECT_TRUE(in.empty());
}

TEST(VInt, TruncatedInputIsAnError) {
  // No byte here has the high bit set, so the reader runs out of input before it finds an end.
  for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x2C},
                                     std::vector<uint8_t>{0x7F, 0x7F}}) {
    std::span<const uint8_t> in(bytes);
    auto r = ReadVInt(in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "An IO error occurred: 'Reach end of buffer while reading VInt'");
  }
}

TEST(Error, DisplayTexts) {
  EXPECT_EQ(Error::OpenDirectory("/x").message(), "Failed to open the directory: '/x'");
  EXPECT_EQ(Error::IndexAlreadyExists().message(), "Index already exists");
  EXPECT_EQ(Error::LockFailure("busy").message(), "Failed to acquire Lockfile: busy");
  EXPECT_EQ(Error::Poisoned().message(),
            "A thread holding the locked panicked and poisoned the lock");
  EXPECT_EQ(Error::System("x").message(), "System error.'x'");
  EXPECT_EQ(Error::Deserialize("bad").message(), "Deserialize error: bad");
  EXPECT_EQ(Error::FieldNotFound("title").message(), "The field does not exist: 'title'");
  EXPECT_EQ(Error::IndexBuilderMissingArgument("schema").message(),
            "Missing required index builder argument when open/create index: 'schema'");
}

Result<int> Half(int v) {
  if (v % 2) return Error::InvalidArgument("odd");
  return v / 2;
}

Result<int> Quarter(int v) {
  ASSIGN_OR_RETURN(int h, Half(v));
  ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

TEST(Result, EarlyReturnMacros) {
  // 8 halves to 4 and then 2. For 6 the first Half gives 3 and the second one fails, so the error
  // has to travel out through the second macro.
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "An invalid argument was passed: 'odd'");
  auto check = [](int v) -> Status {
    RETURN_IF_ERROR(Half(v));
    return OkStatus();
  };
  EXPECT_TRUE(check(2).ok());
  EXPECT_FALSE(check(3).ok());
}

}  // namespace
}  // namespace quarnel
