/*
 * Pins the exact text that index metadata is written as, how that text is read back, the names of
 * segment files and the byte layout of the alive bitset. Expected JSON is assembled by hand
 * through MetaText and compared byte for byte, then handed to Parse, so a change of key order,
 * indentation or default shows up as a mismatch. Tests that parse or create segments make their
 * own inventory and keep it for the whole test, because record sharing works only within one
 * inventory.
 */
#include "index/index_meta.h"

#include <gtest/gtest.h>

#include "directory/ram_directory.h"
#include "index/alive_bitset.h"
#include "index/test_schemas.h"

namespace quarnel {
namespace {

// Serves both as expected output and as input. As output its inner indentation must match what the
// pretty printer gives at the depth of "schema", so re-indenting it breaks the exact comparisons.
// As input the whitespace has no effect.
const char* kCountSchemaJson = R"([
    {
      "name": "count",
      "type": "u64",
      "options": {
        "indexed": true,
        "fieldnorms": false,
        "fast": false,
        "stored": true
      }
    }
  ])";

// The arguments are inserted verbatim, so any nested lines must already carry the indentation of
// their depth. The last argument is the whole tail of the object: with a payload it must also
// bring the comma, line feed and two spaces between the two keys.
std::string MetaText(const std::string& settings, const std::string& segments,
                     const std::string& opstamp_and_payload) {
  return "{\n  \"index_settings\": " + settings + ",\n  \"segments\": " + segments +
         ",\n  \"schema\": " + kCountSchemaJson + ",\n  " + opstamp_and_payload + "\n}\n";
}

// The dedicated-thread flag and the compression level are missing here because they are not
// written at their defaults (true and unset). Keys sit at four spaces and the closing brace at
// two, as the object is one level down.
const std::string kDefaultSettingsJson =
    "{\n    \"docstore_compression\": \"lz4\",\n    \"docstore_blocksize\": 16384\n  }";

// Dereferences the parse result without a check, so the text must be a valid UUID string.
SegmentId Id(const char* text) { return *SegmentId::FromUuidString(text); }

TEST(IndexMeta, FreshMetaIsWrittenExactly) {
  IndexMeta meta;
  meta.schema = testing::CountSchema();
  // Only the schema was set: an empty segment list prints as "[]" on one line, and there is no
  // "payload" key at all.
  EXPECT_EQ(meta.ToJsonText(), MetaText(kDefaultSettingsJson, "[]", "\"opstamp\": 0"));
}

TEST(IndexMeta, SettingsSegmentsAndPayloadAreWrittenInOrder) {
  auto inventory = SegmentMetaInventory::Create();
  IndexMeta meta;
  meta.schema = testing::CountSchema();
  meta.index_settings.docstore_compression = DocstoreCompression::kNone;
  // False differs from the default, so this key must appear in the expected settings below.
  meta.index_settings.docstore_compress_dedicated_thread = false;
  meta.index_settings.docstore_blocksize = 100;
  meta.segments.push_back(inventory->new_segment_meta(Id("67e55044-10b1-426f-9247-bb680e5fe0c8"), 10));
  // with_delete_meta returns a new handle, so what goes into the list is the record with deletes.
  // The intermediate one without them is dropped at the end of the statement.
  meta.segments.push_back(inventory->new_segment_meta(Id("00000000-0000-4000-8000-000000000001"), 5)
                              .with_delete_meta(2, 42));
  meta.opstamp = 43;
  // The quotes inside the payload force escaping, which the expected text spells out.
  meta.payload = "first \"commit\"";
  std::string settings =
      "{\n    \"docstore_compression\": \"none\",\n    \"docstore_compress_dedicated_thread\": "
      "false,\n    \"docstore_blocksize\": 100\n  }";
  std::string segments =
      "[\n    {\n      \"segment_id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n      \"max_doc\": "
      "10,\n      \"deletes\": null\n    },\n    {\n      \"segment_id\": "
      "\"00000000-0000-4000-8000-000000000001\",\n      \"max_doc\": 5,\n      \"deletes\": {\n     "
      "   \"num_deleted_docs\": 2,\n        \"opstamp\": 42\n      }\n    }\n  ]";
  std::string text = meta.ToJsonText();
  EXPECT_EQ(text, MetaText(settings, segments, "\"opstamp\": 43,\n  \"payload\": \"first \\\"commit\\\"\""));

  // `meta` must still be alive here. The inventory holds only weak references, so the sharing
  // checks below rely on these handles keeping the records in place.
  auto back = IndexMeta::Parse(text, *inventory);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->index_settings, meta.index_settings);
  ASSERT_EQ(back->segments.size(), 2u);
  // 5 written less 2 deleted.
  EXPECT_EQ(back->segments[1].num_docs(), 3u);
  EXPECT_EQ(back->segments[1].delete_opstamp(), 42u);
  EXPECT_EQ(*back->schema, *meta.schema);
  EXPECT_EQ(back->opstamp, 43u);
  EXPECT_EQ(back->payload, meta.payload);
  // Loading again shares the records already in the inventory.
  EXPECT_TRUE(back->segments[0].shares_record_with(meta.segments[0]));
  EXPECT_TRUE(back->segments[1].shares_record_with(meta.segments[1]));
  // Writing the parsed value again must give the same bytes, so loading and saving without a
  // change leaves the file as it was.
  EXPECT_EQ(back->ToJsonText(), text);
}

// The store's LZ4 level is written only when it was set, so an index that
// never set it keeps the meta.json it always had.
TEST(IndexMeta, TheStoreCompressionLevelIsKeptOnlyWhenSet) {
  auto inventory = SegmentMetaInventory::Create();
  IndexMeta meta;
  meta.schema = testing::CountSchema();
  // An unset level leaves no trace in the text, yet docstore_level() still resolves it to 3.
  EXPECT_EQ(meta.ToJsonText().find("docstore_compression_level"), std::string::npos);
  EXPECT_EQ(meta.index_settings.docstore_level(), IndexSettings::kDefaultDocstoreLevel);
  meta.index_settings.docstore_compression_level = 9;
  const std::string text = meta.ToJsonText();
  EXPECT_NE(text.find("\"docstore_compression_level\": 9"), std::string::npos);
  auto back = IndexMeta::Parse(text, *inventory);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->index_settings.docstore_level(), 9u);
  EXPECT_EQ(back->ToJsonText(), text);
  // 13 is the first value above the range. Only a fragment of the message is looked for here; the
  // table of malformed files checks whole messages.
  auto too_high = IndexMeta::Parse(std::string(R"({"index_settings": {"docstore_compression_level": 13}, "segments": [], "opstamp": 0, "schema": )") +
                                       kCountSchemaJson + "}",
                                   *inventory);
  ASSERT_FALSE(too_high.ok());
  EXPECT_NE(too_high.error().message().find("expected an LZ4 level from 0 to 12"), std::string::npos);
}

TEST(IndexMeta, ReadingAppliesDefaultsAndIgnoresUnknownKeys) {
  auto inventory = SegmentMetaInventory::Create();
  // The keys come in another order than they are written in, the unknown "extra" holds nested
  // values that must be skipped as a whole, and the segment id has no hyphens. A null payload
  // reads as no payload, not as an empty string.
  std::string text = std::string(R"({"extra": [1, {"x": null}], "opstamp": 7, "schema": )") +
                     kCountSchemaJson +
                     R"(, "segments": [{"max_doc": 3, "deletes": null, "segment_id": "67e5504410b1426f9247bb680e5fe0c8"}],
                     "index_settings": {"docstore_blocksize": 10}, "payload": null})";
  auto meta = IndexMeta::Parse(text, *inventory);
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  EXPECT_EQ(meta->index_settings.docstore_compression, DocstoreCompression::kLz4);
  EXPECT_TRUE(meta->index_settings.docstore_compress_dedicated_thread);
  EXPECT_EQ(meta->index_settings.docstore_blocksize, 10u);
  EXPECT_FALSE(meta->payload.has_value());
  ASSERT_EQ(meta->segments.size(), 1u);
  EXPECT_FALSE(meta->segments[0].deletes().has_value());

  // Leaving out "index_settings" altogether equals giving every default.
  auto bare = IndexMeta::Parse(std::string(R"({"segments": [], "opstamp": 0, "schema": )") +
                                   kCountSchemaJson + "}",
                               *inventory);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->index_settings, IndexSettings());
}

TEST(IndexMeta, MalformedMetaFilesAreDataCorruption) {
  auto inventory = SegmentMetaInventory::Create();
  const std::string schema = kCountSchemaJson;
  // `content` is a complete input, and `reason` is the part of the message between its fixed
  // prefix and the quoted content.
  struct Case {
    std::string content;
    std::string reason;
  };
  // Some cases also fix which problem is reported first: "delates" leaves "deletes" missing too,
  // but the unknown key wins, and the last schema lacks several options, of which `indexed` is
  // named. Numbers sit just past their limits: 4294967296 is 2^32, one more than a u32 holds, and
  // 2 deleted documents exceed a max_doc of 1. The truncated input is 14 characters long, hence
  // column 14. Unknown keys are refused in segment entries and their deletes, though ignored at
  // the top level.
  std::vector<Case> cases = {
      {R"({"segments": [], "schema": )" + schema + "}", "missing field `opstamp`"},
      {R"({"opstamp": 0, "schema": )" + schema + "}", "missing field `segments`"},
      {R"({"opstamp": 0, "segments": []})", "missing field `schema`"},
      {R"({"index_settings": {"docstore_compression": "zstd-level-3"}, "segments": [], "opstamp": 0, "schema": )" +
           schema + "}",
       "unsupported variant `zstd`, please enable Quarnel's `zstd-compression` feature"},
      {R"({"index_settings": {"docstore_compression": "brotli"}, "segments": [], "opstamp": 0, "schema": )" +
           schema + "}",
       "unknown variant `brotli`, expected `none` or `lz4`"},
      {R"({"opstamp": 1, "opstamp": 2, "segments": [], "schema": )" + schema + "}",
       "duplicate field `opstamp`"},
      {R"({"opstamp": -1, "segments": [], "schema": )" + schema + "}",
       "invalid value: integer `-1`, expected u64"},
      {R"({"opstamp": "1", "segments": [], "schema": )" + schema + "}",
       "invalid type: string \"1\", expected u64"},
      {R"({"opstamp": 0, "segments": [{"segment_id": "nope", "max_doc": 1, "deletes": null}], "schema": )" + schema + "}",
       "invalid value: string \"nope\", expected a UUID string"},
      {R"({"opstamp": 0, "segments": [{"segment_id": "67e5504410b1426f9247bb680e5fe0c8", "max_doc": 4294967296, "deletes": null}], "schema": )" +
           schema + "}",
       "invalid value: integer `4294967296`, expected u32"},
      // Every key of a segment entry is always written: one that is missing
      // or unknown (a flipped bit in "deletes", say) is damage.
      {R"({"opstamp": 0, "segments": [{"segment_id": "67e5504410b1426f9247bb680e5fe0c8", "max_doc": 1}], "schema": )" +
           schema + "}",
       "missing field `deletes`"},
      {R"({"opstamp": 0, "segments": [{"segment_id": "67e5504410b1426f9247bb680e5fe0c8", "max_doc": 2, "delates": {"num_deleted_docs": 1, "opstamp": 1}}], "schema": )" +
           schema + "}",
       "unknown field `delates`, expected one of `segment_id`, `max_doc`, `deletes`"},
      {R"({"opstamp": 0, "segments": [{"segment_id": "67e5504410b1426f9247bb680e5fe0c8", "max_doc": 2, "deletes": null, "max_dnc": 1}], "schema": )" +
           schema + "}",
       "unknown field `max_dnc`, expected one of `segment_id`, `max_doc`, `deletes`"},
      {R"({"opstamp": 0, "segments": [{"segment_id": "67e5504410b1426f9247bb680e5fe0c8", "max_doc": 2, "deletes": {"num_deleted_docs": 1, "opstamp": 1, "opstamq": 1}}], "schema": )" +
           schema + "}",
       "unknown field `opstamq`, expected `num_deleted_docs` or `opstamp`"},
      {R"({"opstamp": 0, "segments": [{"segment_id": "67e5504410b1426f9247bb680e5fe0c8", "max_doc": 1, "deletes": {"num_deleted_docs": 2, "opstamp": 1}}], "schema": )" +
           schema + "}",
       "There cannot be more deleted docs than there are docs."},
      {R"({"opstamp": 0, "segments": [], "schema": [{"name": "x", "type": "u64", "options": {"stored": true}}]})",
       "missing field `indexed`"},
      {"{\"opstamp\": 0,", "EOF while parsing an object at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto r = IndexMeta::Parse(c.content, *inventory);
    ASSERT_FALSE(r.ok()) << c.reason;
    EXPECT_EQ(r.error().kind(), ErrorKind::kDataCorruption);
    // The input is quoted back unaltered at the end, so the expected message is built from the
    // case itself.
    EXPECT_EQ(r.error().message(),
              "Data corrupted: 'Data corruption (in file `meta.json`): Meta file cannot be "
              "deserialized. " + c.reason + ". Content: " + c.content + ".'");
  }
  // The byte 0xFF never occurs in valid UTF-8. This error does not quote the content, and detail()
  // is compared instead of message(), so the outer "Data corrupted" wrapper is absent.
  auto bad_utf8 = IndexMeta::Parse("{\"payload\": \"\xff\"}", *inventory);
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error().detail(),
            "Data corruption (in file `meta.json`): Meta file does not contain valid utf8 file..");
}

TEST(IndexMeta, LoadAndSaveGoThroughTheDirectory) {
  RamDirectory dir;
  auto inventory = SegmentMetaInventory::Create();
  // Callers must be able to tell a directory without an index from a damaged one, so this is the
  // missing-file error and not data corruption.
  auto missing = LoadMetas(dir, *inventory);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsFileDoesNotExist(missing.error()));
  IndexMeta meta;
  meta.schema = testing::CountSchema();
  meta.opstamp = 9;
  ASSERT_TRUE(SaveMetas(meta, dir).ok());
  auto loaded = LoadMetas(dir, *inventory);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->opstamp, 9u);
}

TEST(SegmentMeta, FileNamesAndDeletes) {
  auto inventory = SegmentMetaInventory::Create();
  SegmentMeta seg = inventory->new_segment_meta(Id("67e55044-10b1-426f-9247-bb680e5fe0c8"), 10);
  const std::string id = "67e5504410b1426f9247bb680e5fe0c8";
  EXPECT_EQ(seg.relative_path(SegmentComponent::kPostings), id + ".idx");
  EXPECT_EQ(seg.relative_path(SegmentComponent::kTempStore), id + ".store.temp");
  // The short form shows only the first eight hex digits.
  EXPECT_EQ(seg.id().debug_string(), "Seg(67e55044)");
  // The temporary store counts among the files even though it has a passing role, while no ".del"
  // name appears because the segment has no deletes.
  EXPECT_EQ(seg.list_files(),
            (std::set<std::string>{id + ".idx", id + ".pos", id + ".fast", id + ".fieldnorm",
                                   id + ".term", id + ".store", id + ".store.temp"}));
  EXPECT_FALSE(seg.has_deletes());
  SegmentMeta deleted = seg.with_delete_meta(4, 7);
  // The delete opstamp is part of the name, so newer deletes go to a new file and never overwrite
  // the older one.
  EXPECT_EQ(deleted.relative_path(SegmentComponent::kDelete), id + ".7.del");
  EXPECT_EQ(deleted.num_docs(), 6u);
  EXPECT_TRUE(deleted.list_files().count(id + ".7.del"));
  EXPECT_EQ(seg.num_docs(), 10u);  // records are immutable
  // `seg` and `deleted` have the same id but differ in their deletes. The inventory tells records
  // apart by their whole content, so both count while their handles live.
  EXPECT_EQ(inventory->all().size(), 2u);
}

TEST(AliveBitSet, RoundTripAndLengthCheck) {
  // 70 documents need two 64-bit words, and the removals below hit the first bit of one and the
  // last used bit of the other.
  AliveBitSetBuilder b(70);
  b.remove(0);
  b.remove(69);
  b.remove(500);  // out of range: ignored
  EXPECT_EQ(b.num_alive_docs(), 68u);
  VecWriter w;
  ASSERT_TRUE(b.Write(w).ok());
  // A four-byte length, then two words of eight bytes: 20 bytes. The length is little-endian, so
  // its first byte is 70 itself.
  ASSERT_EQ(w.data().size(), 4u + 16u);
  EXPECT_EQ(w.data()[0], 70);
  // Word 1 holds docs 64..69 with 69 deleted: bits 0..4 set, nothing above bit 5.
  EXPECT_EQ(w.data()[4 + 8], 0x1F);
  // Docs 72 to 79 would be here; bits beyond the length are written as zero.
  EXPECT_EQ(w.data()[4 + 9], 0);
  auto set = AliveBitSet::Open(OwnedBytes::FromVector(w.data()));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->num_bits(), 70u);
  EXPECT_EQ(set->num_alive_docs(), 68u);
  EXPECT_FALSE(set->is_alive(0));
  EXPECT_TRUE(set->is_alive(1));
  EXPECT_FALSE(set->is_alive(69));
  // 70 is the first id past the end and reads as not alive.
  EXPECT_FALSE(set->is_alive(70));

  // 19 bytes, while a length of 70 asks for 20. The two bytes after it cannot even hold the
  // length.
  std::vector<uint8_t> truncated(w.data().begin(), w.data().end() - 1);
  EXPECT_FALSE(AliveBitSet::Open(OwnedBytes::FromVector(truncated)).ok());
  EXPECT_FALSE(AliveBitSet::Open(OwnedBytes::FromString("ab")).ok());
  // A length of zero needs no words, so the four bytes are a complete, empty set.
  auto empty = AliveBitSet::Open(OwnedBytes::FromVector({0, 0, 0, 0}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->num_alive_docs(), 0u);
}

}  // namespace
}  // namespace quarnel
