// Field types and their option records: what a schema field is and how it is
// indexed, stored and made fast. These records are plain values; their JSON
// form is written and read by schema_json.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quarnel {

// The number of a field: its position in the schema.
using Field = uint32_t;

// The ten field kinds; the numeric value is the kind's index (and the number
// the JavaScript FieldType enumeration uses).
enum class FieldKind : uint8_t {
  kStr = 0,
  kU64 = 1,
  kI64 = 2,
  kF64 = 3,
  kBool = 4,
  kDate = 5,
  kFacet = 6,
  kBytes = 7,
  kJsonObject = 8,
  kIpAddr = 9,
};

// JSON tag of a kind ("text", "u64", ...).
const char* FieldKindTag(FieldKind kind);
// The one-byte code that tags a term of this kind ('s', 'u', ...).
char FieldKindValueTypeCode(FieldKind kind);

// What the postings of a term hold. Ordered: Basic < WithFreqs < WithFreqsAndPositions.
enum class RecordOption : uint8_t { kBasic = 0, kWithFreqs = 1, kWithFreqsAndPositions = 2 };
const char* RecordOptionName(RecordOption r);  // "basic", "freq", "position"
inline bool HasFreqs(RecordOption r) { return r >= RecordOption::kWithFreqs; }
inline bool HasPositions(RecordOption r) { return r == RecordOption::kWithFreqsAndPositions; }

enum class DatePrecision : uint8_t { kSeconds, kMilliseconds, kMicroseconds, kNanoseconds };
const char* DatePrecisionName(DatePrecision p);  // "seconds", ...

struct TextFieldIndexing {
  RecordOption record = RecordOption::kBasic;
  bool fieldnorms = true;
  std::string tokenizer = "default";
  bool operator==(const TextFieldIndexing&) const = default;
};

// Fast column of a text or JSON field: off, on (raw), or on with the text
// passed through a named analyzer first.
struct FastFieldTextOptions {
  bool enabled = false;
  std::optional<std::string> with_tokenizer;  // set => EnabledWithTokenizer
  bool is_fast() const { return enabled || with_tokenizer.has_value(); }
  bool operator==(const FastFieldTextOptions&) const = default;
};

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;
  bool operator==(const TextOptions&) const = default;
};

// Options of u64, i64, f64 and bool fields.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;
  bool operator==(const NumericOptions&) const = default;
};

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DatePrecision precision = DatePrecision::kSeconds;
  bool operator==(const DateOptions&) const = default;
};

struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;
  bool operator==(const IpAddrOptions&) const = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool operator==(const BytesOptions&) const = default;
};

struct FacetOptions {
  bool stored = false;
  bool operator==(const FacetOptions&) const = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;
  bool operator==(const JsonObjectOptions&) const = default;
};

// A field kind together with the options of that kind.
class FieldType {
 public:
  static FieldType Text(TextOptions o) { return FieldType(FieldKind::kStr, std::move(o)); }
  static FieldType U64(NumericOptions o) { return FieldType(FieldKind::kU64, o); }
  static FieldType I64(NumericOptions o) { return FieldType(FieldKind::kI64, o); }
  static FieldType F64(NumericOptions o) { return FieldType(FieldKind::kF64, o); }
  static FieldType Bool(NumericOptions o) { return FieldType(FieldKind::kBool, o); }
  static FieldType Date(DateOptions o) { return FieldType(FieldKind::kDate, o); }
  static FieldType Facet(FacetOptions o) { return FieldType(FieldKind::kFacet, o); }
  static FieldType Bytes(BytesOptions o) { return FieldType(FieldKind::kBytes, o); }
  static FieldType JsonObject(JsonObjectOptions o) {
    return FieldType(FieldKind::kJsonObject, std::move(o));
  }
  static FieldType IpAddr(IpAddrOptions o) { return FieldType(FieldKind::kIpAddr, o); }

  FieldKind kind() const { return kind_; }

  // Typed option access; the caller checks kind() first.
  const TextOptions& text() const { return std::get<TextOptions>(options_); }
  const NumericOptions& numeric() const { return std::get<NumericOptions>(options_); }
  const DateOptions& date() const { return std::get<DateOptions>(options_); }
  const FacetOptions& facet() const { return std::get<FacetOptions>(options_); }
  const BytesOptions& bytes() const { return std::get<BytesOptions>(options_); }
  const JsonObjectOptions& json() const { return std::get<JsonObjectOptions>(options_); }
  const IpAddrOptions& ip() const { return std::get<IpAddrOptions>(options_); }
  bool is_numeric() const { return std::holds_alternative<NumericOptions>(options_); }

  bool is_indexed() const;
  // Text and JSON: the indexing's record option; other indexed kinds: Basic.
  // Absent when the field is not indexed.
  std::optional<RecordOption> index_record_option() const;
  bool has_fieldnorms() const;
  bool is_fast() const;
  bool is_stored() const;
  // Text/JSON indexing options, when indexed.
  const TextFieldIndexing* text_indexing() const;
  char value_type_code() const { return FieldKindValueTypeCode(kind_); }

  bool operator==(const FieldType&) const = default;

 private:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions,
                               BytesOptions, JsonObjectOptions, IpAddrOptions>;
  FieldType(FieldKind k, Options o) : kind_(k), options_(std::move(o)) {}
  FieldKind kind_;
  Options options_;
};

struct FieldEntry {
  std::string name;
  FieldType type;
  bool operator==(const FieldEntry&) const = default;
};

}  // namespace quarnel
