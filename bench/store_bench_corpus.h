// The Debian package records as stored documents, shared by the document
// store benchmarks: every key of a record is a stored field (in order of
// first appearance); strings, numbers and booleans become one value, arrays
// one value per element, nulls nothing.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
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

// $QUARNEL_CORPUS, else the shared corpus next to the source tree.
inline std::string CorpusPath() {
  if (const char* p = std::getenv("QUARNEL_CORPUS")) return p;
  return (std::filesystem::path(__FILE__).parent_path() /
          "../../shared/data/corpora/debian-packages.jsonl.gz")
      .string();
}

inline void AddJson(Field field, const Json& v, StoredDocument& doc) {
  switch (v.type()) {
    case Json::Type::kNull: return;
    case Json::Type::kBool: doc.push_back({field, OwnedValue::Bool(v.as_bool())}); return;
    case Json::Type::kU64: doc.push_back({field, OwnedValue::U64(v.as_u64())}); return;
    case Json::Type::kI64: doc.push_back({field, OwnedValue::I64(v.as_i64())}); return;
    case Json::Type::kF64: doc.push_back({field, OwnedValue::F64(v.as_f64())}); return;
    case Json::Type::kString: doc.push_back({field, OwnedValue::Str(v.as_string())}); return;
    case Json::Type::kArray:
      for (const Json& e : v.as_array()) AddJson(field, e, doc);
      return;
    case Json::Type::kObject: doc.push_back({field, ValueFromJsonTree(v)}); return;
  }
}

// Loads the records (nullptr when the corpus is missing).
inline const Corpus* LoadCorpus() {
  static Corpus* corpus = [] () -> Corpus* {
    gzFile f = gzopen(CorpusPath().c_str(), "rb");
    if (f == nullptr) return nullptr;
    auto* c = new Corpus();
    std::vector<Json> records;
    std::vector<std::string> names;
    std::unordered_map<std::string, Field> fields;
    std::string line;
    char buf[1 << 16];
    while (gzgets(f, buf, sizeof(buf)) != nullptr) {
      line += buf;
      if (line.empty() || line.back() != '\n') continue;
      Result<Json> j = ParseJson(line);
      line.clear();
      if (!j.ok() || !j->is_object()) continue;
      for (const auto& [k, v] : j->as_object()) {
        if (fields.emplace(k, static_cast<Field>(names.size())).second) names.push_back(k);
      }
      records.push_back(std::move(j).value());
    }
    gzclose(f);
    SchemaBuilder b;
    TextOptions stored;
    stored.stored = true;
    for (const std::string& n : names) (void)b.add_text_field(n, stored);
    c->schema = b.build();
    for (const Json& r : records) {
      StoredDocument doc;
      for (const auto& [k, v] : r.as_object()) AddJson(fields[k], v, doc);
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
