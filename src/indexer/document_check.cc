/*
 * Walks a document's field values in order and stops at the first one its field cannot take, so
 * the caller gets a single error. The field number is looked up in the schema and the field's kind
 * picks the test: text and JSON fields have their own cases, the others compare kinds through
 * ExpectedValueKind. JSON values are then walked down to their leaves by CheckJsonLeaves. Nothing
 * is modified and no state is kept between calls.
 */
#include "indexer/document_check.h"

#include <string>

#include "schema/json_path.h"
#include "schema/json_walk.h"
#include "schema/value_type.h"

namespace quarnel {

namespace {

Error ExpectedKind(ValueType type, const std::string& field_name) {
  return Error::DocParsing(std::string("Expected a ") + ValueTypeName(type) + " for field " +
                           field_name);
}

// The JSON leaves indexing cannot take (CheckJsonLeafKind). Keys holding
// 0x00 are skipped with their subtree, as the indexing walk skips them.
Status CheckJsonLeaves(const OwnedValue& value) {
  switch (value.kind()) {
    case ValueKind::kObject:
      for (const auto& [key, child] : value.as_object()) {
        if (key.find(kJsonEndOfPath) != std::string::npos) continue;
        RETURN_IF_ERROR(CheckJsonLeaves(child));
      }
      return OkStatus();
    case ValueKind::kArray:
      for (const OwnedValue& child : value.as_array()) RETURN_IF_ERROR(CheckJsonLeaves(child));
      return OkStatus();
    default:
      return CheckJsonLeafKind(value.kind());
  }
}

// Text and JSON kinds do not get here, because the caller has its own cases for them; the kNull
// default only completes the switch.
ValueKind ExpectedValueKind(FieldKind kind) {
  switch (kind) {
    case FieldKind::kU64: return ValueKind::kU64;
    case FieldKind::kI64: return ValueKind::kI64;
    case FieldKind::kF64: return ValueKind::kF64;
    case FieldKind::kBool: return ValueKind::kBool;
    case FieldKind::kDate: return ValueKind::kDate;
    case FieldKind::kBytes: return ValueKind::kBytes;
    case FieldKind::kIpAddr: return ValueKind::kIpAddr;
    case FieldKind::kFacet: return ValueKind::kFacet;
    default: return ValueKind::kNull;
  }
}

}  // namespace

Status CheckDocumentAgainstSchema(const Schema& schema, const Document& doc) {
  for (const FieldValue& fv : doc.field_values()) {
    // Must come before schema.entry(), which takes this number: with 3 fields, 0 to 2 pass and 3
    // is refused.
    if (fv.field >= schema.num_fields()) {
      return Error::FieldNotFound(std::to_string(fv.field));
    }
    const FieldEntry& entry = schema.entry(fv.field);
    const FieldType& type = entry.type;
    switch (type.kind()) {
      case FieldKind::kStr: {
        // A number or date given to a text field would be stored and never
        // indexed, so a search for it could not find the document.
        if (!type.is_indexed() && !type.is_fast()) break;
        const ValueKind k = fv.value.kind();
        if (k != ValueKind::kStr && k != ValueKind::kPreTokStr) {
          return ExpectedKind(ValueType::kStr, entry.name);
        }
        break;
      }
      case FieldKind::kJsonObject: {
        if (!type.is_indexed() && !type.is_fast()) break;
        const ValueKind k = fv.value.kind();
        // A top-level array passes, while a bare string or number does not, though both may stand
        // as leaves inside one.
        if (k != ValueKind::kObject && k != ValueKind::kArray) {
          return ExpectedKind(ValueType::kJson, entry.name);
        }
        RETURN_IF_ERROR(CheckJsonLeaves(fv.value));
        break;
      }
      default: {
        // Facet fields are always indexed.
        if (!type.is_indexed() && !type.is_fast()) break;
        // Kinds must match exactly, with no numeric conversion: an i64 value of 5 is refused by an
        // indexed u64 field.
        if (fv.value.kind() != ExpectedValueKind(type.kind())) {
          return ExpectedKind(static_cast<ValueType>(type.value_type_code()), entry.name);
        }
        break;
      }
    }
  }
  return OkStatus();
}

}  // namespace quarnel
