/*
 * Checks the one-byte length encoding against fixed values and a linear scan, then sends lengths
 * through the writer into in-memory sections and back through the readers. Error paths cover
 * repeated documents, fields without norms, failing sinks and short sections.
 */
#include <gtest/gtest.h>

#include <map>

#include "fieldnorm/fieldnorm.h"
#include "fieldnorm/fieldnorm_reader.h"
#include "fieldnorm/fieldnorm_writer.h"

namespace quarnel {
namespace {

TEST(FieldNorm, TableRows) {
  // The rows cover the identity range and the starts of later groups of eight. For id 41, g = 5
  // and k = 1, giving 24 + (9 << 1) = 42; for id 255, g = 31 and k = 7, giving 24 + (15 << 27) =
  // 2013265944.
  const std::pair<int, uint32_t> rows[] = {
      {0, 0},        {31, 31},       {32, 32},         {39, 39},          {40, 40},
      {41, 42},      {47, 54},       {48, 56},         {49, 60},          {56, 88},
      {64, 152},     {72, 280},      {80, 536},        {88, 1048},        {96, 2072},
      {128, 32792},  {160, 524312},  {192, 8388632},   {224, 134217752},  {255, 2013265944},
  };
  for (auto [id, value] : rows) EXPECT_EQ(FieldNormFromId(static_cast<uint8_t>(id)), value) << id;
  // The binary search in FieldNormToId depends on this strict order.
  for (int i = 1; i < 256; ++i) EXPECT_LT(kFieldNormTable[i - 1], kFieldNormTable[i]);
}

TEST(FieldNorm, EncodingRoundsDown) {
  // Length 100 falls between id 57 (24 + (9 << 3) = 96) and id 58 (24 + (10 << 3) = 104), so it
  // encodes to 57. Lengths above the last table value stay at 255.
  const std::pair<uint32_t, int> cases[] = {
      {0, 0}, {31, 31}, {41, 40}, {42, 41}, {43, 41}, {100, 57},
      {2013265943u, 254}, {2013265944u, 255}, {3000000000u, 255}, {0xFFFFFFFFu, 255},
  };
  for (auto [len, id] : cases) EXPECT_EQ(FieldNormToId(len), id) << len;
  EXPECT_EQ(FieldNormFromId(57), 96u);
  // Exhaustive against a linear scan on a range, plus every table value and
  // its neighbours.
  auto linear = [](uint32_t n) {
    int id = 0;
    for (int i = 0; i < 256; ++i) if (kFieldNormTable[i] <= n) id = i;
    return id;
  };
  for (uint32_t n = 0; n < 5000; ++n) ASSERT_EQ(FieldNormToId(n), linear(n)) << n;
  for (int i = 0; i < 256; ++i) {
    uint32_t v = kFieldNormTable[i];
    EXPECT_EQ(FieldNormToId(v), i);
    // Skips v = 0, where v - 1 would wrap to the largest uint32_t.
    if (v > 0) {
      EXPECT_EQ(FieldNormToId(v - 1), i - 1);
    }
    EXPECT_LE(FieldNormFromId(FieldNormToId(v + 1)), v + 1);
  }
}

struct Sections {
  // A std::map keeps its elements in place, so a writer pointer handed out earlier stays valid
  // when another field's section is added.
  std::map<uint32_t, VecWriter> writers;
  std::function<Result<ByteWriter*>(uint32_t)> opener() {
    return [this](uint32_t f) -> Result<ByteWriter*> { return &writers[f]; };
  }
};

TEST(FieldNormsWriter, PaddingAndSections) {
  // Fields 0 and 2 record norms, field 1 does not.
  FieldNormsWriter writer({true, false, true});
  ASSERT_TRUE(writer.record(0, 0, 3).ok());
  ASSERT_TRUE(writer.record(0, 1, 3).ok());  // ignored
  ASSERT_TRUE(writer.record(0, 2, 100).ok());
  // Field 2 holds one id so far; it is padded to four and then gets id 40, the largest whose value
  // does not exceed 41.
  ASSERT_TRUE(writer.record(4, 2, 41).ok());  // docs 1-3 lack the field
  auto twice = writer.record(4, 2, 1);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "Internal error: 'Cannot register a given fieldnorm twice'");
  // Document 2 was already filled by that padding, so going back to it fails too.
  EXPECT_FALSE(writer.record(2, 2, 1).ok());
  writer.fill_up_to_max_doc(10);

  Sections sections;
  ASSERT_TRUE(writer.serialize(sections.opener()).ok());
  // Field 1 has no norms, so its section is never opened.
  ASSERT_EQ(sections.writers.size(), 2u);
  EXPECT_EQ(sections.writers[0].data(), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sections.writers[2].data(), (std::vector<uint8_t>{57, 0, 0, 0, 40, 0, 0, 0, 0, 0}));
  EXPECT_EQ(writer.ids(1), nullptr);
  // Two recording fields each reserve 1000 bytes up front, although only 10 ids are stored in
  // each.
  EXPECT_GE(writer.mem_usage(), 2000u);

  FieldNormReaders readers(
      [&](uint32_t f) -> std::optional<OwnedBytes> {
        auto it = sections.writers.find(f);
        if (it == sections.writers.end()) return std::nullopt;
        return OwnedBytes::FromVector(it->second.data());
      },
      10);
  auto r2 = readers.get_field(2, "body");
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->fieldnorm_id(0), 57);
  // The original length 100 comes back rounded down to 96.
  EXPECT_EQ(r2->fieldnorm(0), 96u);
  EXPECT_EQ(r2->fieldnorm(4), 40u);
  EXPECT_EQ(r2->fieldnorm_id(9), 0);
  EXPECT_EQ(r2->num_docs(), 10u);
  auto r1 = readers.get_field(1, "title");
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().message(),
            "Schema error: 'Field norm not found for field \"title\". Was the field set to record "
            "norm during indexing?'");
}

TEST(FieldNormsWriter, SerializeReportsSinkErrors) {
  FieldNormsWriter writer({true});
  ASSERT_TRUE(writer.record(0, 0, 1).ok());
  auto st = writer.serialize([](uint32_t) -> Result<ByteWriter*> { return Error::Io("disk full"); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::kIo);
}

TEST(FieldNormReader, ConstantAndShortSections) {
  FieldNormReader c = FieldNormReader::Constant(1000, 41);
  FieldNormReader copy = c;  // copies stay valid
  // Reassigning the source must not disturb the copy, whose pointer goes into a static table.
  c = FieldNormReader();
  EXPECT_EQ(copy.fieldnorm_id(0), 41);
  EXPECT_EQ(copy.fieldnorm_id(999), 41);
  EXPECT_EQ(copy.fieldnorm(5), 42u);
  EXPECT_EQ(copy.num_docs(), 1000u);
  EXPECT_TRUE(copy.is_constant());

  auto short_section = FieldNormReader::Open(OwnedBytes::FromVector({1, 2}), 3);
  ASSERT_FALSE(short_section.ok());
  EXPECT_EQ(short_section.error().kind(), ErrorKind::kDataCorruption);
  auto ok = FieldNormReader::Open(OwnedBytes::FromVector({1, 2, 3}), 3);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->fieldnorm_id(2), 3);
  EXPECT_FALSE(ok->is_constant());
}

}  // namespace
}  // namespace quarnel
