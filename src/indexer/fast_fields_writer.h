// FastFieldsWriter: hands the values of the fast fields of each document to
// the segment's columnar writer, one column per field named after it:
//   u64, i64, f64 fields: a numerical column of the field's type;
//   bool, IP address, bytes fields: a column of that type;
//   date fields: a DateTime column, values truncated to the field's precision;
//   text fields: a Str column of the whole text, or of each token text when
//     the fast option names a tokenizer (looked up in the fast-field
//     tokenizer manager);
//   JSON fields: one column per path and value kind, named field name, then
//     0x01 and each key (dots becoming separators with expand_dots_enabled);
//     leaves nested deeper than 20 levels are not recorded.
// Values of a kind the field does not take are skipped (the segment writer
// checks documents against the schema before they reach this writer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "columnar/columnar_writer.h"
#include "common/result.h"
#include "schema/document.h"
#include "schema/json_path.h"
#include "schema/schema.h"
#include "tokenizer/text_analyzer.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {

// Leaves of a JSON value nested deeper than this (objects and arrays
// together) are not recorded in fast fields.
inline constexpr uint32_t kJsonFastFieldMaxDepth = 20;

class FastFieldsWriter {
 public:
  // Fails with the schema error "Error getting tokenizer for field: NAME"
  // when a fast text or JSON field names a tokenizer `tokenizers` lacks.
  static Result<FastFieldsWriter> Create(const Schema& schema, const TokenizerManager& tokenizers);

  FastFieldsWriter(FastFieldsWriter&&) noexcept = default;
  FastFieldsWriter& operator=(FastFieldsWriter&&) noexcept = default;

  // Records the fast values of `doc` for document number `row`, in document
  // order. Rows arrive in increasing order.
  Status add_document(uint32_t row, const Document& doc);

  // Bytes held by the recorded values.
  size_t mem_usage() const { return columnar_.memory_usage(); }

  columnar::ColumnarWriter& columnar() { return columnar_; }

 private:
  struct FieldInfo {
    bool fast = false;
    FieldKind kind = FieldKind::kStr;
    std::string name;
    DatePrecision precision = DatePrecision::kSeconds;
    bool expand_dots = false;
    bool type_forced = false;
    std::optional<TextAnalyzer> analyzer;  // text and JSON fields with a fast tokenizer
  };

  FastFieldsWriter() = default;
  Status add_value(uint32_t row, FieldInfo& info, const OwnedValue& value);
  Status add_json(uint32_t row, FieldInfo& info, const OwnedValue& value, uint32_t depth);
  void add_json_leaf(uint32_t row, FieldInfo& info, const OwnedValue& leaf);
  void record_text(uint32_t row, FieldInfo& info, std::string_view column,
                   std::string_view text);

  columnar::ColumnarWriter columnar_;
  std::vector<FieldInfo> fields_;
  // The JSON walk's state, reused from value to value.
  JsonPathWriter json_path_;
  std::string column_name_;
};

}  // namespace quarnel
