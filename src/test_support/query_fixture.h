// Shared helpers of the query tests: a schema with text fields of each kind
// and documents built from space-separated words.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "schema/schema.h"
#include "test_support/memory_index.h"

namespace quarnel::testing_util {

// Fields: 0 "body" (frequencies, fieldnorms), 1 "title" (frequencies, no
// fieldnorms), 2 "tag" (documents only, fieldnorms), 3 "id" (u64, not indexed).
inline std::shared_ptr<const Schema> TestSchema() {
  SchemaBuilder b;
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "default"};
  TextOptions title;
  title.indexing = TextFieldIndexing{RecordOption::kWithFreqs, false, "default"};
  TextOptions tag;
  tag.indexing = TextFieldIndexing{RecordOption::kBasic, true, "default"};
  (void)b.add_text_field("body", body);
  (void)b.add_text_field("title", title);
  (void)b.add_text_field("tag", tag);
  (void)b.add_u64_field("id", NumericOptions{});
  return b.build();
}

inline std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// One document per text, all in field `field`.
inline std::vector<MemoryDocument> Docs(const std::vector<std::string>& texts, Field field = 0) {
  std::vector<MemoryDocument> docs;
  for (const std::string& t : texts) {
    MemoryDocument d;
    d.fields.emplace_back(field, Words(t));
    docs.push_back(std::move(d));
  }
  return docs;
}

inline Term BodyTerm(const std::string& word) { return Term::FromFieldText(0, word); }

}  // namespace quarnel::testing_util
