/*
 * Tests that nested slices address the right bytes without copying them, and that ranges that do
 * not fit are reported as errors.
 */
#include "common/file_slice.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

std::string Read(const FileSlice& s) {
  auto b = s.read_bytes();
  EXPECT_TRUE(b.ok());
  return std::string(b->as_string_view());
}

TEST(FileSlice, NarrowingComposesAndSharesTheBytes) {
  FileSlice whole = FileSlice::FromString("0123456789");
  EXPECT_EQ(whole.len(), 10u);
  FileSlice mid = whole.slice(2, 8);  // "234567"
  EXPECT_EQ(Read(mid), "234567");
  EXPECT_EQ(Read(mid.slice_from(1)), "34567");
  EXPECT_EQ(Read(mid.slice_to(2)), "23");
  EXPECT_EQ(Read(mid.slice_from_end(2)), "67");
  // The split point counts from the start of mid, not of the whole: 4 cuts "234567" after "2345".
  auto [a, b] = mid.split(4);
  EXPECT_EQ(Read(a), "2345");
  EXPECT_EQ(Read(b), "67");
  auto [c, d] = mid.split_from_end(1);
  EXPECT_EQ(Read(c), "23456");
  EXPECT_EQ(Read(d), "7");
  // Bytes 1..3 of mid, which starts at 2, are bytes 3..5 of the whole; hence the offset of 3 in
  // the pointer comparison.
  auto sub = mid.read_bytes_slice(1, 3);
  ASSERT_TRUE(sub.ok());
  EXPECT_EQ(sub->as_string_view(), "34");
  // The views point into the same buffer: no copy was made.
  EXPECT_EQ(whole.read_bytes()->data() + 3, sub->data());
  EXPECT_EQ(mid.debug_string(), "FileSlice(OwnedBytes(len=10), 2..8)");
}

TEST(FileSlice, EmptySlicesAndCheckedRanges) {
  FileSlice empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(Read(empty), "");
  FileSlice s = FileSlice::FromString("abc");
  // A range starting and ending at the length is valid and empty.
  EXPECT_TRUE(s.slice(3, 3).empty());
  auto bad = s.try_slice(1, 4);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().detail(), "end of requested range exceeds the fileslice length (4 > 3)");
  // The file has bytes after this one-byte slice, but the slice's own length is the limit.
  EXPECT_FALSE(s.slice(1, 2).read_bytes_slice(0, 2).ok());
  auto ok = s.try_slice(1, 3);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(Read(*ok), "bc");
}

}  // namespace
}  // namespace quarnel
