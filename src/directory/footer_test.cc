/*
 * Tests the footer from both ends: the bytes that FooterWriter produces, and how Footer::Extract()
 * and ManagedDirectory react to good, damaged and outdated files. The helpers assemble files by
 * hand from a body, a JSON text, a length and a magic number, so expected layouts do not depend on
 * the writer under test. Files live in a RamDirectory or directly in a string, and the managed
 * tests plant bad files through the underlying RamDirectory.
 */
#include "directory/footer.h"

#include <gtest/gtest.h>

#include "common/io.h"
#include "directory/managed_directory.h"
#include "directory/ram_directory.h"

namespace quarnel {
namespace {

// Left open after "crc": so that each test can append its own number and the closing brace.
const std::string kFooterJson =
    R"({"version":{"major":0,"minor":25,"patch":0,"index_format_version":7},"crc":)";

// Lowest byte first, whatever the host's byte order: 1337 is 0x539 and becomes 39 05 00 00.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A file made of `body`, the footer text `json`, its length and `magic`.
std::string FileWith(const std::string& body, const std::string& json, uint32_t magic = 1337) {
  return body + json + Le32(static_cast<uint32_t>(json.size())) + Le32(magic);
}

// Wraps the RamDirectory writer by hand, so exactly one footer is added, and returns the raw file
// with the footer included.
std::string WriteWithFooter(const std::string& body) {
  RamDirectory dir;
  auto w = dir.open_write("f");
  EXPECT_TRUE(w.ok());
  FooterWriter fw(std::move(w).value());
  EXPECT_TRUE(fw.write(body).ok());
  EXPECT_EQ(fw.written(), body.size());
  EXPECT_TRUE(fw.terminate().ok());
  auto bytes = dir.atomic_read("f");
  return std::string(bytes->begin(), bytes->end());
}

TEST(Footer, WriterAppendsTheExactLayout) {
  std::string empty = WriteWithFooter("");
  EXPECT_EQ(empty, FileWith("", kFooterJson + "0}"));  // CRC of nothing is 0

  // 0xCBF43926 is the well-known check value of CRC-32 for the digits 1 to 9, so this also pins
  // down the CRC variant.
  std::string file = WriteWithFooter("123456789");
  EXPECT_EQ(file, FileWith("123456789", kFooterJson + std::to_string(0xCBF43926u) + "}"));
  auto split = Footer::Extract(FileSlice::FromString(file));
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->first.version, LibraryVersion());
  EXPECT_EQ(split->first.crc, 0xCBF43926u);
  EXPECT_EQ(split->second.read_bytes()->as_string_view(), "123456789");
  EXPECT_TRUE(split->first.CheckCompatible().ok());
  EXPECT_TRUE(*ValidateChecksum(FileSlice::FromString(file)));
  std::string flipped = file;
  // Index 3 lies in the body (the digit 4), so the footer still parses and the result is false,
  // not an error.
  flipped[3] ^= 1;
  EXPECT_FALSE(*ValidateChecksum(FileSlice::FromString(flipped)));
}

TEST(Footer, ChecksumCoversMixedSmallAndLargeWrites) {
  RamDirectory dir;
  auto w = dir.open_write("f");
  ASSERT_TRUE(w.ok());
  FooterWriter fw(std::move(w).value());
  std::string body;
  for (int i = 0; i < 5000; ++i) {
    // Five of the 5000 pieces have 40000 bytes, more than the writer's 16384-byte buffer, and take
    // the direct path; the others have 1 to 3 bytes and are gathered. Each large piece arrives
    // while small ones are buffered, so a wrong order would show in the body comparison.
    std::string piece = (i % 1000 == 999) ? std::string(40000, static_cast<char>(i)) : std::string(1 + i % 3, static_cast<char>(i));
    ASSERT_TRUE(fw.write(piece).ok());
    body += piece;
    // A flush in mid-body drains a partly filled buffer and must not disturb the running CRC.
    if (i == 2500) {
      ASSERT_TRUE(fw.flush().ok());
    }
  }
  EXPECT_EQ(fw.written(), body.size());
  ASSERT_TRUE(fw.terminate().ok());
  // The writer refuses data after terminate(), since it would land behind the footer.
  EXPECT_FALSE(fw.write(std::string_view("x")).ok());
  auto slice = dir.open_read("f");
  ASSERT_TRUE(slice.ok());
  auto split = Footer::Extract(*slice);
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->first.crc, Crc32(body));
  EXPECT_EQ(split->second.read_bytes()->as_string_view(), body);
}

TEST(Footer, CorruptFilesAreRejectedWithTheirMessages) {
  const std::string good_json = kFooterJson + "0}";
  struct Case {
    std::string name;
    std::string file;
    std::string error;
  };
  // Each file passes the checks that come before the one it targets. The oversized case is only 12
  // bytes long, yet it gets the footer length message because the 50000 cap is tested before the
  // file size. In the case after it, the reported 108 is the 100 claimed JSON bytes plus 8 for the
  // length and magic.
  std::vector<Case> cases = {
      {"empty", "", "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {"3 bytes", "abc", "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {"7 bytes", "abcdefg", "File corrupted. The file is smaller than 8 bytes (len=7)."},
      {"wrong magic", FileWith("body", good_json, 1338),
       "Footer magic byte mismatch. File corrupted or index was created using old an quarnel "
       "version which is not supported anymore. Please use quarnel 0.15 or above to recreate the "
       "index."},
      {"oversized length", "body" + Le32(50001) + Le32(1337),
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index "
       "was created with a different & old version of quarnel."},
      {"length beyond file", "ab" + Le32(100) + Le32(1337),
       "File corrupted. The file is smaller than it's footer bytes (len=108)."},
      {"bad json", FileWith("body", "{\"version\":"),
       "Footer is not valid JSON: EOF while parsing a value at line 1 column 11"},
      {"json not an object", FileWith("body", "[1]"), "Footer JSON is malformed: expected an object"},
      {"missing crc", FileWith("body", R"({"version":{"major":0,"minor":25,"patch":0,"index_format_version":7}})"),
       "Footer JSON is malformed: missing field `crc`"},
      {"negative version", FileWith("body", R"({"version":{"major":-1,"minor":25,"patch":0,"index_format_version":7},"crc":0})"),
       "Footer JSON is malformed: invalid value for `major`"},
  };
  for (const auto& c : cases) {
    auto r = Footer::Extract(FileSlice::FromString(c.file));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::kIo) << c.name;
    EXPECT_EQ(r.error().detail(), c.error) << c.name;
  }
  // A footer of exactly 50000 bytes is still accepted.
  std::string rest = good_json.substr(1);
  // The 10 stands for the text around the padding: 8 characters up to the opening quote of the
  // value and 2 for its closing quote and comma. The unknown key "pad" is ignored by Extract().
  std::string json50000 = "{\"pad\":\"" + std::string(50000 - 10 - rest.size(), ' ') + "\"," + rest;
  ASSERT_EQ(json50000.size(), 50000u);
  auto r = Footer::Extract(FileSlice::FromString(FileWith("body", json50000)));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->second.len(), 4u);
}

TEST(Footer, IndexFormatVersionsOutsideFourToSevenAreIncompatible) {
  // 4 and 7 are the ends of the readable range, 3 and 8 their nearest neighbours outside.
  // Extract() succeeds for all four, because only CheckCompatible() judges the version.
  for (uint32_t v : {3u, 4u, 7u, 8u}) {
    std::string json = R"({"version":{"major":0,"minor":21,"patch":3,"index_format_version":)" +
                       std::to_string(v) + R"(},"crc":0})";
    auto r = Footer::Extract(FileSlice::FromString(FileWith("", json)));
    ASSERT_TRUE(r.ok());
    Status s = r->first.CheckCompatible();
    if (v == 4 || v == 7) {
      EXPECT_TRUE(s.ok()) << v;
      continue;
    }
    ASSERT_FALSE(s.ok()) << v;
    EXPECT_EQ(s.error().kind(), ErrorKind::kIncompatibleIndex);
    EXPECT_EQ(s.error().message(),
              "Library version: quarnel v0.25.0, index_format v7, index version: quarnel v0.21.3, "
              "index_format v" + std::to_string(v) +
                  ". Change quarnel to a version compatible with index format " + std::to_string(v) +
                  " (e.g. 0.21.x) and rebuild your project.");
  }
}

TEST(Footer, ManagedOpenReadChecksTheFooter) {
  RamDirectory ram;
  // The test keeps ram and wraps a clone of it; the files it later writes through ram are visible
  // to managed, so the two share storage.
  auto managed = ManagedDirectory::Wrap(ram.clone());
  ASSERT_TRUE(managed.ok());
  auto w = managed->open_write("seg.idx");
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->write(std::string_view("postings")).ok());
  ASSERT_TRUE((*w)->terminate().ok());
  auto body = managed->open_read("seg.idx");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->read_bytes()->as_string_view(), "postings");
  EXPECT_TRUE(*managed->validate_checksum("seg.idx"));

  // Long enough to pass both size checks, so the failure comes from the magic number. The I/O
  // error from Extract() is expected back as an open-for-read error that names the path.
  ASSERT_TRUE(ram.atomic_write("bad.idx", std::string_view("no footer here")).ok());
  auto bad = managed->open_read("bad.idx");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "Failed to open file for read: 'IoError: 'Footer magic byte mismatch. File corrupted or "
            "index was created using old an quarnel version which is not supported anymore. Please "
            "use quarnel 0.15 or above to recreate the index.' happened while opening the following "
            "file for Read: bad.idx.'");
  // This footer is well formed but has format 3. The incompatibility error must come through with
  // its own kind and not be turned into an open error.
  std::string old_json =
      R"({"version":{"major":0,"minor":10,"patch":0,"index_format_version":3},"crc":0})";
  ASSERT_TRUE(ram.atomic_write("old.idx", FileWith("x", old_json)).ok());
  auto old = managed->open_read("old.idx");
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().kind(), ErrorKind::kIncompatibleIndex);
}

TEST(Footer, DamagedFilesNeverCrashTheReader) {
  RamDirectory ram;
  auto managed = ManagedDirectory::Wrap(ram.clone());
  ASSERT_TRUE(managed.ok());
  const std::string good = WriteWithFooter(std::string(300, 'q'));
  // Every truncation, and a byte flipped at every position of the footer.
  std::vector<std::string> files;
  for (size_t cut = 0; cut < good.size(); ++cut) files.push_back(good.substr(0, cut));
  // Starts at 300, the length of the body, because open_read() does not verify the CRC and would
  // accept a damaged body.
  for (size_t pos = 300; pos < good.size(); ++pos) {
    std::string f = good;
    f[pos] = static_cast<char>(f[pos] ^ 0x5A);
    files.push_back(f);
  }
  int accepted = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = "f" + std::to_string(i);
    ASSERT_TRUE(ram.atomic_write(path, files[i]).ok());
    auto body = managed->open_read(path);
    if (!body.ok()) {
      // Damage may surface as either of two kinds: an open error when the footer does not decode,
      // or an incompatibility when it decodes to a version out of range.
      EXPECT_TRUE(body.error().kind() == ErrorKind::kOpenRead ||
                  body.error().kind() == ErrorKind::kIncompatibleIndex)
          << body.error().message();
      continue;
    }
    ++accepted;
    // Whatever length the damaged footer claims, the body slice must stay within the file.
    EXPECT_LE(body->len(), files[i].size());
  }
  // Flips inside the JSON's digits can still decode; most damage is refused.
  EXPECT_LT(accepted, 40);
}

}  // namespace
}  // namespace quarnel
