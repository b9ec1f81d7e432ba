// Writes the seed corpora of the stored-bytes fuzz targets from a small real
// index: a few documents with every field type, two commits (so one segment
// has a .del file) and the files cut the way each target reads them.
//   make_fuzz_seeds <fuzz/corpus folder>
// Run by hand when a file format changes; the seeds are committed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "directory/composite_file.h"
#include "directory/footer.h"
#include "directory/ram_directory.h"
#include "fuzz/fuzz_util.h"
#include "index/index.h"
#include "index/index_bytes.h"
#include "indexer/index_writer.h"
#include "schema/document.h"
#include "schema/term.h"
#include "sstable/writer.h"

using namespace quarnel;
namespace fs = std::filesystem;

namespace {

// Set once from argv[1] at the start of main, before the first Write. Each fuzz target gets its
// own subfolder below it.
fs::path g_root;

// Creates the target's folder on first use and opens the file with truncation, so a rerun replaces
// a seed of the same name but leaves seeds under other names in place.
void Write(const std::string& target, const std::string& name, std::span<const uint8_t> bytes) {
  fs::create_directories(g_root / target);
  std::ofstream out(g_root / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void Write(const std::string& target, const std::string& name, std::string_view text) {
  Write(target, name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Unwraps a result or ends the program with exit code 1, printing which step failed, so that calls
// can be nested in main. Seeds written before the failure stay on disk.
template <typename T>
T Must(Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}
void Must(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().message().c_str());
    std::exit(1);
  }
}

// The tags matter to main: "food" occurs in the second document only, so deleting that term
// removes exactly one of the three. The third document has no blob and is added a second time for
// the second commit.
const char* kDocs[] = {
    R"({"title":"The quick brown fox jumps over the lazy dog","tag":"animal","count":7,"delta":-3,"ratio":0.5,"flag":true,"when":"2024-05-01T10:00:00Z","cat":"/zoo/mammal","blob":"AAEC","attrs":{"color":"brown","legs":4,"tags":["quick","lazy"]},"addr":"192.168.0.1"})",
    R"({"title":["Lazy afternoons","brown bread and butter"],"tag":"food","count":123456,"delta":42,"ratio":-1.25e10,"flag":false,"when":"1999-12-31T23:59:59Z","cat":"/kitchen/bread","blob":"/////w==","attrs":{"color":"golden","nested":{"deep":true}},"addr":"::1"})",
    R"({"title":"fox fox fox","tag":"animal","count":0,"delta":0,"ratio":3.0,"flag":true,"when":"2030-01-01T00:00:00Z","cat":"/zoo/mammal/fox","attrs":{"legs":4.5,"when":"2024-01-01T00:00:00Z"},"addr":"10.0.0.255"})",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  g_root = argv[1];
  auto schema = Must(Schema::FromJsonText(fuzz::kSchemaJson), "schema");
  auto ram = std::make_shared<RamDirectory>();
  // The index works on a clone while the code below reads through ram, so this relies on both
  // handles seeing the same files.
  auto index = Must(Index::Create(ram->clone(), schema), "create");
  {
    // The writer lives only in this block, so it is destroyed before the files are read back.
    IndexWriterOptions options;
    options.memory_budget_per_thread = 15'000'000;
    // A single indexing thread keeps the three documents of the first commit from being spread
    // over several threads' segments.
    options.num_threads = 1;
    auto writer = Must(IndexWriter::Create(index, options), "writer");
    int n = 0;
    for (const char* json : kDocs) {
      Must(writer->add_document(Must(ParseJsonDocument(*schema, json), "doc")), "add");
      Write("json_document", "doc" + std::to_string(n++), json);
    }
    Must(writer->commit(), "commit");
    // This has to follow the first commit: the document is then already in a committed segment,
    // which needs a delete file to hide it. The tag field uses the raw tokenizer, so the term is
    // the whole value.
    Must(writer->delete_term(Term::FromFieldText(*schema->get_field("tag"), "food")), "delete");
    Must(writer->add_document(Must(ParseJsonDocument(*schema, kDocs[2]), "doc")), "add");
    Must(writer->commit(), "commit");
  }
  // Covers arrays for non-text fields and an explicit null. This text is only written as a seed
  // and never added to the index.
  Write("json_document", "array", std::string_view(R"({"count":[1,2,3],"flag":[true],"title":null})"));

  std::vector<uint8_t> meta_bytes = Must(ram->atomic_read("meta.json"), "meta.json");
  Write("index_meta", "meta.json", meta_bytes);
  // Without the checksum, which the fuzz target appends itself.
  auto without_checksum = [](std::vector<uint8_t> bytes) {
    // The container ends in a four-byte CRC32, which index_bytes_fuzz.cc computes again over
    // whatever bytes it is given.
    bytes.resize(bytes.size() - 4);
    return bytes;
  };
  auto empty = Must(Index::CreateInRam(schema), "create");
  Write("index_bytes", "empty", without_checksum(Must(WriteIndexBytes(empty), "index bytes")));
  Write("index_bytes", "two_segments", without_checksum(Must(WriteIndexBytes(index), "index bytes")));
  Write("managed_json", "managed.json", Must(ram->atomic_read(".managed.json"), ".managed.json"));
  Write("schema_json", "schema.json", fuzz::kSchemaJson);

  IndexMeta meta = Must(index.load_metas(), "metas");
  int seg = 0;
  for (const SegmentMeta& segment : meta.segments) {
    const std::string tag = "seg" + std::to_string(seg++);
    // Returns a component's content with the footer cut off. For the postings it also writes the
    // untouched file as the footer seed, and since each segment asks for that component once, the
    // seed is written once.
    auto body = [&](SegmentComponent c) {
      FileSlice file = Must(ram->open_read(segment.relative_path(c)), "open");
      if (c == SegmentComponent::kPostings) Write("footer", tag + ".idx", Must(file.read_bytes(), "read").span());
      return Must(Footer::Extract(file), "footer").second;
    };
    auto composite = [&](SegmentComponent c) { return Must(CompositeFile::Open(body(c)), "composite"); };
    CompositeFile terms = composite(SegmentComponent::kTerms);
    CompositeFile postings = composite(SegmentComponent::kPostings);
    CompositeFile positions = composite(SegmentComponent::kPositions);
    CompositeFile norms = composite(SegmentComponent::kFieldNorms);
    for (Field field = 0; field < schema->num_fields(); ++field) {
      const std::string name = tag + "." + schema->name(field);
      auto t = terms.open_read(field);
      auto p = postings.open_read(field);
      // A field without a section in either file gives no termdict, fst or postings seed.
      if (t && p) {
        OwnedBytes tb = Must(t->read_bytes(), "read");
        Write("termdict", name, tb.span());
        // The FST is the dictionary's first part: the section ends with the
        // term info store's length (u64) and the dictionary type (u32).
        uint64_t store_len = 0;
        // The two trailing numbers take 12 bytes. With a section of 1000 bytes and a store length
        // of 300, the length is read from offset 988 and the FST is the first 1000 - 12 - 300 =
        // 688 bytes. memcpy is used because that offset need not be aligned for a u64.
        std::memcpy(&store_len, tb.data() + tb.size() - 12, 8);
        Write("fst", name, tb.span().subspan(0, tb.size() - 12 - store_len));
        auto option = schema->entry(field).type.index_record_option();
        // One leading byte holds the record option, or 0 if the field type has none. The
        // dictionary and postings follow with length prefixes and the positions without one, so
        // SplitParts with three parts recovers them from the bytes after the first.
        std::vector<uint8_t> framed{static_cast<uint8_t>(option ? static_cast<uint8_t>(*option) : 0)};
        fuzz::AppendPart(framed, tb.span(), false);
        fuzz::AppendPart(framed, Must(p->read_bytes(), "read").span(), false);
        // Stays empty for a field without positions. As the last part has no length prefix,
        // nothing is appended then and SplitParts returns an empty part.
        OwnedBytes pos;
        if (auto q = positions.open_read(field)) pos = Must(q->read_bytes(), "read");
        fuzz::AppendPart(framed, pos.span(), true);
        Write("postings", name, framed);
      }
      if (auto f = norms.open_read(field)) {
        OwnedBytes fb = Must(f->read_bytes(), "read");
        // The low byte comes first, as fieldnorm_fuzz.cc reads it: a max_doc of 3 becomes 3, 0.
        // Two bytes are enough only below 65536 documents, which this small index stays far under.
        std::vector<uint8_t> framed{static_cast<uint8_t>(segment.max_doc()),
                                    static_cast<uint8_t>(segment.max_doc() >> 8)};
        framed.insert(framed.end(), fb.data(), fb.data() + fb.size());
        Write("fieldnorm", name, framed);
      }
    }
    Write("store", tag, Must(body(SegmentComponent::kStore).read_bytes(), "read").span());
    OwnedBytes fast = Must(body(SegmentComponent::kFastFields).read_bytes(), "read");
    Write("columnar", tag, fast.span());
    // Must would end the program if the delete file of a segment without deletes were opened.
    if (segment.has_deletes()) {
      Write("alive_bitset", tag, Must(body(SegmentComponent::kDelete).read_bytes(), "read").span());
    }
  }
  // Sorted string tables of both value kinds, one spanning several blocks.
  for (auto kind : {sstable::ValueKind::kEmpty, sstable::ValueKind::kByteRanges}) {
    VecWriter out;
    sstable::SSTableWriter table(&out, kind, 64);
    uint64_t end = 0;
    for (int i = 0; i < 40; ++i) {
      char key[16];
      // Zero padding makes byte order agree with numeric order, so keys are inserted sorted:
      // key000, key007, key014, up to key273. A larger step or count that passes 999 would break
      // this.
      std::snprintf(key, sizeof key, "key%03d", i * 7);
      // The ranges lie end to end with lengths cycling through 0 to 4: [0,0), [0,1), [1,3), [3,6),
      // [6,10), then the empty [10,10). The step added to end below must equal the length used
      // here.
      Must(table.insert(key, sstable::ByteRange{end, end + static_cast<uint64_t>(i % 5)}), "sstable");
      end += i % 5;
    }
    Must(table.finish(), "sstable");
    // sstable_fuzz.cc takes the value kind from the lowest bit of this byte: 1 for byte ranges, 0
    // for keys alone.
    std::vector<uint8_t> framed{static_cast<uint8_t>(kind == sstable::ValueKind::kByteRanges)};
    framed.insert(framed.end(), out.data().begin(), out.data().end());
    Write("sstable", kind == sstable::ValueKind::kEmpty ? "keys" : "ranges", framed);
  }
  std::printf("seeds written to %s\n", argv[1]);
  return 0;
}
