// The package records of bench_corpus.h as engine documents, built once per
// process (nullptr when no corpus was found):
//
//   - StoredPackages(): stored documents for the document store benchmarks,
//     every field stored and nothing indexed: name, section, tags (one value
//     per tag), summary, description (text) and size_kib (u64), with each
//     document also serialized;
//   - IndexedPackages(): documents for the segment writer: raw text (package,
//     section, tags; the section also fast), text with positions (summary,
//     description), the size as an indexed, fast and stored u64, everything
//     stored; empty texts are left out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "schema/document.h"
#include "schema/schema.h"
#include "store/doc_codec.h"

namespace bench_corpus {

struct StoredCorpus {
  std::shared_ptr<const quarnel::Schema> schema;
  std::vector<quarnel::StoredDocument> docs;
  std::vector<std::vector<uint8_t>> serialized;  // one per document
  uint64_t serialized_bytes = 0;
};

inline const StoredCorpus* StoredPackages() {
  using namespace quarnel;
  static StoredCorpus* corpus = []() -> StoredCorpus* {
    const auto& records = Records();
    if (records.empty()) return nullptr;
    auto* c = new StoredCorpus();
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
    for (const PackageRecord& r : records) {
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

struct IndexedCorpus {
  std::shared_ptr<const quarnel::Schema> schema;
  std::vector<quarnel::Document> docs;
  uint64_t text_bytes = 0;
};

inline const IndexedCorpus* IndexedPackages() {
  using namespace quarnel;
  static IndexedCorpus* corpus = []() -> IndexedCorpus* {
    const auto& records = Records();
    if (records.empty()) return nullptr;
    auto* c = new IndexedCorpus();
    SchemaBuilder b;
    TextOptions raw;
    raw.indexing = TextFieldIndexing{RecordOption::kBasic, true, "raw"};
    raw.stored = true;
    TextOptions positions;
    positions.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    positions.stored = true;
    TextOptions section = raw;
    section.fast.enabled = true;
    NumericOptions number;
    number.indexed = true;
    number.fast = true;
    number.stored = true;
    const Field package = b.add_text_field("package", raw).value();
    const Field sec = b.add_text_field("section", section).value();
    const Field tags = b.add_text_field("tags", raw).value();
    const Field summary = b.add_text_field("summary", positions).value();
    const Field description = b.add_text_field("description", positions).value();
    const Field size = b.add_u64_field("installed_size_kib", number).value();
    c->schema = b.build();
    for (const PackageRecord& r : records) {
      Document doc;
      auto text = [&](Field field, const std::string& v) {
        if (v.empty()) return;
        c->text_bytes += v.size();
        (void)doc.add_text(field, v);
      };
      text(package, r.name);
      text(sec, r.section);
      for (const std::string& t : r.tags) text(tags, t);
      text(summary, r.summary);
      text(description, r.description);
      (void)doc.add_u64(size, r.size_kib);
      c->docs.push_back(std::move(doc));
    }
    return c;
  }();
  return corpus;
}

}  // namespace bench_corpus
