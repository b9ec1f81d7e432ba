/*
 * Gives the names and codes of the field enumerations and answers common questions about a field
 * whatever its kind. FieldType keeps its options in a variant, and the queries visit it and pick a
 * rule by the option type at compile time. Text and JSON fields share one rule, facets have fixed
 * answers, and the other kinds read plain flags.
 */
#include "schema/field_type.h"

namespace quarnel {

const char* FieldKindTag(FieldKind kind) {
  switch (kind) {
    case FieldKind::kStr: return "text";
    case FieldKind::kU64: return "u64";
    case FieldKind::kI64: return "i64";
    case FieldKind::kF64: return "f64";
    case FieldKind::kBool: return "bool";
    case FieldKind::kDate: return "date";
    case FieldKind::kFacet: return "facet";
    case FieldKind::kBytes: return "bytes";
    case FieldKind::kJsonObject: return "json_object";
    case FieldKind::kIpAddr: return "ip_addr";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

char FieldKindValueTypeCode(FieldKind kind) {
  // Indexed by the numeric value of the kind, so the order must match FieldKind: kIpAddr is 9 and
  // picks 'p'. The codes must stay distinct to tell kinds apart.
  static constexpr char kCodes[] = {'s', 'u', 'i', 'f', 'o', 'd', 'h', 'b', 'j', 'p'};
  return kCodes[static_cast<int>(kind)];
}

const char* RecordOptionName(RecordOption r) {
  switch (r) {
    case RecordOption::kBasic: return "basic";
    case RecordOption::kWithFreqs: return "freq";
    case RecordOption::kWithFreqsAndPositions: return "position";
  }
  return "?";
}

const char* DatePrecisionName(DatePrecision p) {
  switch (p) {
    case DatePrecision::kSeconds: return "seconds";
    case DatePrecision::kMilliseconds: return "milliseconds";
    case DatePrecision::kMicroseconds: return "microseconds";
    case DatePrecision::kNanoseconds: return "nanoseconds";
  }
  return "?";
}

bool FieldType::is_indexed() const {
  return std::visit(
      [](const auto& o) -> bool {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, TextOptions> || std::is_same_v<T, JsonObjectOptions>) {
          return o.indexing.has_value();
        } else if constexpr (std::is_same_v<T, FacetOptions>) {
          // Facets have no indexed flag; they are indexed in every case.
          return true;
        } else {
          return o.indexed;
        }
      },
      options_);
}

const TextFieldIndexing* FieldType::text_indexing() const {
  // Points into this object's own options, so the pointer must not outlive the FieldType.
  if (kind_ == FieldKind::kStr) return text().indexing ? &*text().indexing : nullptr;
  if (kind_ == FieldKind::kJsonObject) return json().indexing ? &*json().indexing : nullptr;
  return nullptr;
}

std::optional<RecordOption> FieldType::index_record_option() const {
  if (!is_indexed()) return std::nullopt;
  // From here the field is indexed, so a null pointer means a kind without text indexing.
  if (const TextFieldIndexing* ti = text_indexing()) return ti->record;
  return RecordOption::kBasic;
}

bool FieldType::has_fieldnorms() const {
  return std::visit(
      [](const auto& o) -> bool {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, TextOptions> || std::is_same_v<T, JsonObjectOptions>) {
          return o.indexing.has_value() && o.indexing->fieldnorms;
        } else if constexpr (std::is_same_v<T, FacetOptions>) {
          return false;
        } else {
          // The fieldnorms flag counts only when the field is also indexed.
          return o.indexed && o.fieldnorms;
        }
      },
      options_);
}

bool FieldType::is_fast() const {
  return std::visit(
      [](const auto& o) -> bool {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, TextOptions> || std::is_same_v<T, JsonObjectOptions>) {
          return o.fast.is_fast();
        } else if constexpr (std::is_same_v<T, FacetOptions>) {
          return false;
        } else {
          return o.fast;
        }
      },
      options_);
}

bool FieldType::is_stored() const {
  // Works for all alternatives because each option record has a stored member; a new record needs
  // one too.
  return std::visit([](const auto& o) -> bool { return o.stored; }, options_);
}

}  // namespace quarnel
