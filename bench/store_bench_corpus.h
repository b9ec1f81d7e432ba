// The package records of bench/bench_corpus.h as stored documents, shared
// by the document store benchmarks: the fields name, section, tags (one
// value per tag), summary, description (text) and size_kib (u64).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "schema/schema.h"
#include "store/doc_codec.h"

namespace store_bench {

using namespace quarnel;

struct Corpus {
  std::shared_ptr<const Schema> schema;
  std::vector<StoredDocument> docs;
  std::vector<std::vector<uint8_t>> serialized;  // one per document
  uint64_t serialized_bytes = 0;
};

// Loads the records (nullptr when no corpus was found).
inline const Corpus* LoadCorpus() {
  static Corpus* corpus = []() -> Corpus* {
    const auto& records = bench_corpus::Records();
    if (records.empty()) return nullptr;
    auto* c = new Corpus();
    SchemaBuilder b;
    TextOptions stored;
    stored.stored = true;
    NumericOptions stored_number;
    stored_number.stored = true;
    const Field name = b.add_text_field("name", stored).value();
    const Field section = b.add_text_field("section", stored).value();
    const Field tags = b.add_text_field("tags", stored).value();
    const Field summary = b.add_text_field("summary", stored).value();
    const Field description = b.add_text_field("description", stored).value();
    const Field size = b.add_u64_field("size_kib", stored_number).value();
    c->schema = b.build();
    for (const bench_corpus::PackageRecord& r : records) {
      StoredDocument doc;
      doc.push_back({name, OwnedValue::Str(r.name)});
      doc.push_back({section, OwnedValue::Str(r.section)});
      for (const std::string& t : r.tags) doc.push_back({tags, OwnedValue::Str(t)});
      doc.push_back({summary, OwnedValue::Str(r.summary)});
      doc.push_back({description, OwnedValue::Str(r.description)});
      doc.push_back({size, OwnedValue::U64(r.size_kib)});
      std::vector<uint8_t> bytes;
      (void)SerializeDocument(doc, bytes);
      c->serialized_bytes += bytes.size();
      c->serialized.push_back(std::move(bytes));
      c->docs.push_back(std::move(doc));
    }
    return c;
  }();
  return corpus;
}

// A sink that keeps only a count, standing in for a buffered file writer.
class CountingWriter final : public ByteWriter {
 public:
  Status write(const uint8_t* data, size_t len) override {
    // Touch the bytes as a copy into a file buffer would.
    for (size_t off = 0; off < len; off += sizeof(buf_)) {
      const size_t n = std::min(sizeof(buf_), len - off);
      std::memcpy(buf_, data + off, n);
    }
    written_ += len;
    return OkStatus();
  }
  using ByteWriter::write;
  Status flush() override { return OkStatus(); }
  uint64_t written() const override { return written_; }

 private:
  uint8_t buf_[1 << 16];
  uint64_t written_ = 0;
};

}  // namespace store_bench
