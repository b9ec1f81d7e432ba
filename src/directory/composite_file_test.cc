/*
 * Checks composite files at three levels: the exact bytes written, a round trip through a
 * directory that adds a footer, and the refusal of damaged tables. The first and last tests write
 * to a plain RamDirectory and take the raw bytes back with atomic_read, so they can compare or
 * alter them before passing them to CompositeFile::Open. The middle one opens the file through
 * ManagedDirectory, whose open_read hands over the body that Open expects.
 */
#include "directory/composite_file.h"

#include <gtest/gtest.h>

#include "directory/footer.h"
#include "directory/managed_directory.h"
#include "directory/ram_directory.h"

namespace quarnel {
namespace {

// Copies the text, since the bytes returned by read_bytes() are a temporary that is gone after
// this statement. The read must succeed, as the result is not checked.
std::string ReadSlice(const FileSlice& s) { return std::string(s.read_bytes()->as_string_view()); }

TEST(CompositeFile, WritesTheTableAndReadsSubFilesBack) {
  RamDirectory dir;
  auto w = dir.open_write("c");
  ASSERT_TRUE(w.ok());
  CompositeWrite cw(std::move(w).value());
  ASSERT_TRUE(cw.for_field(0).write(std::string_view("0123456789")).ok());
  // Opening alone records the start offset, so a sub-file exists even when nothing is written to
  // it.
  cw.for_field(2);  // an empty sub-file
  ASSERT_TRUE(cw.close().ok());
  auto raw = dir.atomic_read("c");
  std::string bytes(raw->begin(), raw->end());
  // 10 data bytes; table: count 2, (delta 0, field 0, idx 0), (delta 10, field 2, idx 0);
  // then the table length 13.
  std::string expected = "0123456789";
  // The explicit lengths are needed because the literals contain zero bytes, at which a plain C
  // string would end.
  expected += std::string("\x82", 1) + std::string("\x80\0\0\0\0\x80", 6) +
              std::string("\x8a\x02\0\0\0\x80", 6) + std::string("\x0d\0\0\0", 4);
  EXPECT_EQ(bytes, expected);

  auto file = CompositeFile::Open(FileSlice::FromString(bytes));
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(file->num_files(), 2u);
  EXPECT_EQ(ReadSlice(*file->open_read(0)), "0123456789");
  auto empty = file->open_read(2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->len(), 0u);
  EXPECT_FALSE(file->open_read(1).has_value());
  EXPECT_FALSE(file->open_read_with_idx(0, 1).has_value());
}

TEST(CompositeFile, IndexNumbersAndFooterThroughTheManagedDirectory) {
  RamDirectory ram;
  auto managed = ManagedDirectory::Wrap(ram.clone());
  ASSERT_TRUE(managed.ok());
  auto w = managed->open_write("seg.pos");
  ASSERT_TRUE(w.ok());
  CompositeWrite cw(std::move(w).value());
  // The addresses differ in index alone or in both parts. 300 needs a two-byte VInt and 70000 does
  // not fit in 16 bits, so a narrowed field or index would show up here.
  ASSERT_TRUE(cw.for_field_with_idx(1, 0).write(std::string_view("a")).ok());
  ASSERT_TRUE(cw.for_field_with_idx(1, 300).write(std::string_view("bb")).ok());
  ASSERT_TRUE(cw.for_field_with_idx(70000, 2).write(std::string_view("ccc")).ok());
  ASSERT_TRUE(cw.close().ok());
  auto body = managed->open_read("seg.pos");
  ASSERT_TRUE(body.ok());
  auto file = CompositeFile::Open(*body);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(ReadSlice(*file->open_read_with_idx(1, 0)), "a");
  EXPECT_EQ(ReadSlice(*file->open_read_with_idx(1, 300)), "bb");
  EXPECT_EQ(ReadSlice(*file->open_read_with_idx(70000, 2)), "ccc");
  EXPECT_TRUE(*managed->validate_checksum("seg.pos"));
}

TEST(CompositeFile, DamagedTablesAreErrorsNotCrashes) {
  RamDirectory dir;
  auto w = dir.open_write("c");
  CompositeWrite cw(std::move(w).value());
  // The sizes are 0, 3, 6, 9 and 12, so the first two sub-files both start at offset 0.
  for (uint32_t f = 0; f < 5; ++f) ASSERT_TRUE(cw.for_field(f).write(std::string(f * 3, 'x')).ok());
  ASSERT_TRUE(cw.close().ok());
  auto raw = dir.atomic_read("c");
  std::string good(raw->begin(), raw->end());
  ASSERT_TRUE(CompositeFile::Open(FileSlice::FromString(good)).ok());

  auto le32 = [](uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each string ends in the table length that Open reads first, except the one too short to have
  // it. In "offset beyond table" the table starts at 0 and the byte 0xFF decodes to a delta of
  // 127, which is past it. "repeated address" is well formed until its second (0, 0) entry meets
  // the first in the map.
  std::vector<Case> cases = {
      {"too short", "ab"},
      {"table longer than file", "abc" + le32(1000)},
      {"truncated table", std::string("\x83\x80", 2) + le32(2)},
      {"offset beyond table", std::string("\x81\xff\x01\0\0\0\0\x80", 8) + le32(8)},
      {"repeated address", std::string("\x82\x80\0\0\0\0\x80\x80\0\0\0\0\x80", 13) + le32(13)},
      {"huge count", std::string("\xff\xff\xff\xff\x0f", 5) + le32(5)},
  };
  for (const auto& c : cases) {
    auto r = CompositeFile::Open(FileSlice::FromString(c.bytes));
    EXPECT_FALSE(r.ok()) << c.name;
  }
  // Every truncation of a valid file is either rejected or yields slices
  // that lie within the file.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::string part = good.substr(0, cut);
    auto r = CompositeFile::Open(FileSlice::FromString(part));
    if (!r.ok()) continue;
    for (const auto& [addr, size] : r->file_sizes()) EXPECT_LE(size, part.size());
  }
}

}  // namespace
}  // namespace quarnel
