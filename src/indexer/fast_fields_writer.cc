/*
 * Turns the fast field values of documents into columnar records. Create() resolves the schema
 * once into a table of per-field settings, including the tokenizer, so that recording a value
 * needs no schema lookup. add_document() then sends each value through add_value(), which records
 * typed values directly and passes JSON values to a recursive walk that builds a column name for
 * each leaf. The walk's path and name buffers are members shared by all values, so one writer
 * handles one value at a time.
 */
#include "indexer/fast_fields_writer.h"

#include "schema/datetime.h"

namespace quarnel {

using columnar::NumericalType;
using columnar::NumericalValue;

Result<FastFieldsWriter> FastFieldsWriter::Create(const Schema& schema,
                                                  const TokenizerManager& tokenizers) {
  FastFieldsWriter w;
  // The table is indexed by field number, so fields that are not fast get an entry too; without it
  // the later numbers would shift.
  w.fields_.resize(schema.num_fields());
  for (Field f = 0; f < schema.num_fields(); ++f) {
    const FieldEntry& entry = schema.entry(f);
    FieldInfo& info = w.fields_[f];
    info.kind = entry.type.kind();
    info.fast = entry.type.is_fast();
    info.name = entry.name;
    if (!info.fast) continue;
    const FastFieldTextOptions* text_fast = nullptr;
    switch (info.kind) {
      case FieldKind::kDate: info.precision = entry.type.date().precision; break;
      case FieldKind::kStr: text_fast = &entry.type.text().fast; break;
      case FieldKind::kJsonObject:
        text_fast = &entry.type.json().fast;
        info.expand_dots = entry.type.json().expand_dots_enabled;
        break;
      default: break;
    }
    if (text_fast != nullptr && text_fast->with_tokenizer) {
      std::optional<TextAnalyzer> analyzer = tokenizers.get(*text_fast->with_tokenizer);
      // A missing tokenizer fails here, before any document is taken, rather than at the first
      // value that needs it.
      if (!analyzer) return Error::Schema("Error getting tokenizer for field: " + entry.name);
      info.analyzer = std::move(analyzer);
    }
  }
  return w;
}

Status FastFieldsWriter::add_document(uint32_t row, const Document& doc) {
  for (const FieldValue& fv : doc.field_values()) {
    // An unknown field number is skipped here without an error; refusing it is the job of the
    // document check.
    if (fv.field >= fields_.size()) continue;
    FieldInfo& info = fields_[fv.field];
    if (!info.fast) continue;
    RETURN_IF_ERROR(add_value(row, info, fv.value));
  }
  return OkStatus();
}

void FastFieldsWriter::record_text(uint32_t row, FieldInfo& info, std::string_view column,
                                   std::string_view text) {
  // Without a tokenizer the whole text is one value. With one, each token becomes a value of the
  // same row, and a text that yields no tokens records nothing.
  if (!info.analyzer) {
    columnar_.record_str(row, column, text);
    return;
  }
  TokenStream& stream = info.analyzer->token_stream(text);
  while (stream.advance()) columnar_.record_str(row, column, stream.token().text.view());
}

Status FastFieldsWriter::add_value(uint32_t row, FieldInfo& info, const OwnedValue& value) {
  auto numerical = [&](NumericalType type, NumericalValue v) -> Status {
    if (!info.type_forced) {
      // Forced on first use, so that a field without values adds no column.
      columnar_.force_numerical_type(info.name, type);
      info.type_forced = true;
    }
    return columnar_.record_numerical(row, info.name, v);
  };
  switch (info.kind) {
    case FieldKind::kU64:
      // The pointer is null when the value is of another kind, which skips the value and still
      // returns success. The cases below work the same way.
      if (const uint64_t* v = value.u64_if()) return numerical(NumericalType::kU64, NumericalValue::U64(*v));
      return OkStatus();
    case FieldKind::kI64:
      if (const int64_t* v = value.i64_if()) return numerical(NumericalType::kI64, NumericalValue::I64(*v));
      return OkStatus();
    case FieldKind::kF64:
      if (const double* v = value.f64_if()) return numerical(NumericalType::kF64, NumericalValue::F64(*v));
      return OkStatus();
    case FieldKind::kBool:
      if (const bool* v = value.bool_if()) columnar_.record_bool(row, info.name, *v);
      return OkStatus();
    case FieldKind::kDate:
      if (const DateTime* v = value.date_if()) {
        // Precision is lost before storing: with kSeconds, a time of 1.7 s is recorded as
        // 1,000,000,000 ns.
        columnar_.record_datetime(row, info.name, v->truncate(info.precision).timestamp_nanos());
      }
      return OkStatus();
    case FieldKind::kIpAddr:
      if (const Ipv6Addr* v = value.ip_addr_if()) columnar_.record_ip(row, info.name, v->to_u128());
      return OkStatus();
    case FieldKind::kBytes:
      if (const auto* v = value.bytes_if()) columnar_.record_bytes(row, info.name, *v);
      return OkStatus();
    case FieldKind::kStr:
      if (const std::string* s = value.str_if()) {
        record_text(row, info, info.name, *s);
      } else if (const PreTokenizedString* p = value.pre_tok_str_if()) {
        // The caller's tokens stand for the text's analysis.
        if (info.analyzer) {
          for (const PreTokenizedToken& t : p->tokens) columnar_.record_str(row, info.name, t.text);
        } else {
          columnar_.record_str(row, info.name, p->text);
        }
      }
      return OkStatus();
    case FieldKind::kJsonObject:
      // The path still belongs to the last JSON value, perhaps of a field with another dot
      // setting, so both are reset before the walk.
      json_path_.clear();
      json_path_.set_expand_dots(info.expand_dots);
      return add_json(row, info, value, 0);
    case FieldKind::kFacet:
      return OkStatus();
  }
  return OkStatus();
}

Status FastFieldsWriter::add_json(uint32_t row, FieldInfo& info, const OwnedValue& value,
                                  uint32_t depth) {
  // `depth` counts the objects and arrays around `value`.
  switch (value.kind()) {
    case ValueKind::kObject:
      // With the limit of 20, an object met at depth 19 is entered (20 > 20 is false) and one at
      // depth 20 is dropped, so a recorded leaf has at most 20 containers around it. Dropping is
      // silent, not an error.
      if (depth + 1 > kJsonFastFieldMaxDepth) return OkStatus();
      for (const auto& [key, child] : value.as_object()) {
        if (key.find(kJsonEndOfPath) != std::string::npos) continue;
        json_path_.push(key);
        // The status is held until the key is popped, so that the path stays balanced when a child
        // fails.
        Status st = add_json(row, info, child, depth + 1);
        json_path_.pop();
        RETURN_IF_ERROR(st);
      }
      return OkStatus();
    case ValueKind::kArray:
      if (depth + 1 > kJsonFastFieldMaxDepth) return OkStatus();
      for (const OwnedValue& child : value.as_array()) {
        // Array elements push no key, so they share the array's column: {"a": [1, 2]} records two
        // values under a for the same row.
        RETURN_IF_ERROR(add_json(row, info, child, depth + 1));
      }
      return OkStatus();
    default:
      add_json_leaf(row, info, value);
      return OkStatus();
  }
}

void FastFieldsWriter::add_json_leaf(uint32_t row, FieldInfo& info, const OwnedValue& leaf) {
  column_name_.assign(info.name);
  // The path is empty for elements of a top-level array, which go to a column named after the
  // field alone. Otherwise a field attrs holding {"color": "red"} gives attrs, the separator, then
  // color.
  if (!json_path_.empty()) {
    column_name_.push_back(kJsonPathSegmentSep);
    column_name_.append(json_path_.as_str());
  }
  // JSON columns are never forced to a type (only typed fields are), so
  // recording a number in one cannot fail.
  switch (leaf.kind()) {
    case ValueKind::kU64:
      (void)columnar_.record_numerical(row, column_name_, NumericalValue::U64(leaf.as_u64()));
      break;
    case ValueKind::kI64:
      (void)columnar_.record_numerical(row, column_name_, NumericalValue::I64(leaf.as_i64()));
      break;
    case ValueKind::kF64:
      (void)columnar_.record_numerical(row, column_name_, NumericalValue::F64(leaf.as_f64()));
      break;
    case ValueKind::kBool: columnar_.record_bool(row, column_name_, leaf.as_bool()); break;
    case ValueKind::kDate:
      // Dates inside JSON keep their full nanosecond value; the precision setting is applied to
      // date fields only.
      columnar_.record_datetime(row, column_name_, leaf.as_date().timestamp_nanos());
      break;
    case ValueKind::kStr: record_text(row, info, column_name_, leaf.as_str()); break;
    default:
      // Null is nothing; facet, bytes, IP address and pre-tokenized leaves are
      // refused by the document check before a document gets here.
      break;
  }
}

}  // namespace quarnel
