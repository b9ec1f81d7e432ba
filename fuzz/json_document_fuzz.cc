// A JSON document as the add-on passes it in, against a schema with one field
// of each type: parsed, checked as the writer checks it, and what passes is
// serialized for the store and read back.
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "indexer/document_check.h"
#include "schema/document.h"
#include "schema/schema.h"
#include "store/doc_codec.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<const Schema> schema = *Schema::FromJsonText(fuzz::kSchemaJson);
  auto doc = ParseJsonDocument(*schema, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc.ok()) return 0;
  (void)DocumentToNamedJson(*doc, *schema).dump();
  if (!CheckDocumentAgainstSchema(*schema, *doc).ok()) return 0;
  std::vector<uint8_t> stored;
  if (!SerializeStoredDocument(doc->field_values(), *schema, stored).ok()) return 0;
  if (!DeserializeDocument(stored).ok()) std::abort();
  return 0;
}
