// Term: the unit of the inverted index. Layout: the field number as 4 bytes
// big-endian, the one-byte ValueType code, then the value bytes, encoded so
// that byte-wise order equals value order:
//   Str, Bytes: the bytes as they are; Facet: its encoded form;
//   U64: 8 bytes big-endian; I64 and Date (nanoseconds): sign bit flipped,
//   8 bytes big-endian; F64: the order-preserving transform of sortable.h;
//   Bool: 0 or 1 as 8 bytes; IpAddr: the 16 address bytes;
//   Json: path bytes (segments joined by 0x01), 0x00, then the leaf's type
//   code and value bytes.
// The value bytes (from offset 5) are the key of the term dictionary.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "schema/datetime.h"
#include "schema/facet.h"
#include "schema/field_type.h"
#include "schema/ip_addr.h"
#include "schema/value_type.h"

namespace quarnel {

inline constexpr size_t kTermHeaderLen = 5;
// The longest term an index holds, header included: the segment writer drops
// longer tokens and cuts longer values to fit its key limit, so no term
// dictionary has a key longer than kMaxTermLen - kTermHeaderLen bytes.
inline constexpr size_t kMaxTermLen = 65535;

class OwnedValue;

// The leaf of a JSON term: its type code and value bytes.
struct JsonTermLeaf {
  ValueType type;
  std::span<const uint8_t> value;
};

class Term {
 public:
  // An empty term of field 0 with type code Str.
  Term() : Term(0, ValueType::kStr) {}
  // The 5-byte header alone.
  Term(Field field, ValueType type);

  static Term FromFieldU64(Field field, uint64_t v);
  static Term FromFieldI64(Field field, int64_t v);
  static Term FromFieldF64(Field field, double v);
  static Term FromFieldBool(Field field, bool v);
  // The instant truncated to whole seconds (toward zero), as every indexed
  // date term is.
  static Term FromFieldDate(Field field, DateTime v);
  // The instant at full nanosecond precision, for a range bound: indexed
  // dates are whole seconds in the dictionary and the field's precision in
  // its column, and an exact bound compares with them as they are, where one
  // truncated to seconds would admit t as "at least t + 0.5 s".
  static Term FromFieldDateInstant(Field field, DateTime v);
  static Term FromFieldIpAddr(Field field, const Ipv6Addr& ip);
  static Term FromFieldText(Field field, std::string_view text);
  static Term FromFacet(Field field, const Facet& facet);
  static Term FromFieldBytes(Field field, std::span<const uint8_t> bytes);
  // Wraps complete term bytes (header included). Returns nothing when the
  // buffer is shorter than the header.
  static std::optional<Term> FromBytes(std::span<const uint8_t> bytes);

  // JSON terms. The path-only term: header with code j, the path bytes and
  // the end-of-path byte. `json_path` is user-written (split by SplitJsonPath,
  // each segment pushed with `expand_dots`). A path that contains 0x00 is
  // refused with an invalid-argument error.
  static Result<Term> FromFieldJsonPath(Field field, std::string_view json_path, bool expand_dots);
  // Same, from path bytes already joined with 0x01.
  static Result<Term> FromJsonPathBytes(Field field, std::string_view path_bytes);

  // Leaf appenders for a path-only JSON term (value bytes as term_value.h
  // writes them).
  void append_json_u64(uint64_t v);   // code u
  void append_json_i64(int64_t v);    // code i
  void append_json_f64(double v);     // code f
  void append_json_bool(bool v);      // code o
  void append_json_date(DateTime v);  // code d, truncated to whole seconds
  void append_json_str(std::string_view s);  // code s, the text
  // The leaf as the engine indexes a JSON number: an unsigned value up to
  // 2^63 - 1 is written as an I64 leaf, a larger one as a U64 leaf.
  void append_json_unsigned_number(uint64_t v);
  // A leaf that is not text (u64, i64, f64, bool, date) as the engine
  // indexes it; false, with nothing appended, for any other kind.
  bool append_json_leaf(const OwnedValue& leaf);
  // Appends a leaf code and an already mapped 8-byte value (sortable.h).
  void append_json_fixed(ValueType type, uint64_t mapped);

  // Header of an empty term ("assertion failed: self.is_empty()" is a
  // programming error: checked by assert).
  void set_field_and_type(Field field, ValueType type);
  // Resets to the bare header of field/type (reuse on hot paths).
  void clear_with_field_and_type(Field field, ValueType type);
  // Keeps the first `len` value bytes.
  void truncate_value_bytes(size_t len);
  void append_bytes(std::span<const uint8_t> bytes);
  void append_bytes(std::string_view bytes);
  // Replace the value bytes.
  void set_text(std::string_view text);
  void set_u64(uint64_t v);
  void set_i64(int64_t v);
  void set_f64(double v);
  void set_bool(bool v);
  void set_date(DateTime v);  // truncated to whole seconds
  void set_bytes(std::span<const uint8_t> bytes);

  // Reading.
  Field field() const;
  uint8_t type_code() const { return data_[4]; }
  // The type, or an internal error "The term has an invalid type code".
  Result<ValueType> value_type() const;
  bool is_empty() const { return data_.size() == kTermHeaderLen; }
  std::span<const uint8_t> value_bytes() const {
    return std::span<const uint8_t>(data_).subspan(kTermHeaderLen);
  }
  std::string_view value_bytes_str() const {
    return std::string_view(reinterpret_cast<const char*>(data_.data()) + kTermHeaderLen,
                            data_.size() - kTermHeaderLen);
  }
  // The whole term (header + value bytes).
  const std::vector<uint8_t>& bytes() const { return data_; }

  // Typed accessors: the value when the type code matches and the length is
  // right (8 bytes; 16 for IpAddr), else nothing.
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  std::optional<bool> as_bool() const;
  std::optional<DateTime> as_date() const;
  std::optional<Ipv6Addr> as_ip_addr() const;
  // Str terms whose bytes are valid UTF-8.
  std::optional<std::string_view> as_str() const;
  std::optional<Facet> as_facet() const;
  std::optional<std::span<const uint8_t>> as_bytes() const;
  // JSON terms: the path bytes (before the first 0x00) and the leaf, absent
  // when there is no 0x00 or no leaf code after it.
  std::optional<std::string_view> json_path_bytes() const;
  std::optional<JsonTermLeaf> json_leaf() const;

  // "Term(field=3, type=U64, 5)", "Term(field=0, type=Json, path=a.b, type=Str, \"x\")".
  std::string DebugString() const;

  auto operator<=>(const Term& o) const { return data_ <=> o.data_; }
  bool operator==(const Term& o) const { return data_ == o.data_; }

 private:
  explicit Term(std::vector<uint8_t> data) : data_(std::move(data)) {}
  std::vector<uint8_t> data_;
};

// The value text of a (type, value bytes) pair as DebugString shows it
// ("type=U64, 5"); usable on term-dictionary keys, which have no header.
std::string ValueBytesDebug(ValueType type, std::span<const uint8_t> value);

// Types a query text given for a JSON path and appends it as a leaf to the
// path-only term `json_term`: tried in order as an RFC 3339 date (code d,
// truncated to whole seconds when `truncate_date`), an i64 (i), a u64 (u), an
// f64 (f) and a bool (o). Returns false and leaves the term unchanged when
// none applies.
bool AppendJsonTypedLeafFromText(Term& json_term, std::string_view text, bool truncate_date);

}  // namespace quarnel

template <>
struct std::hash<quarnel::Term> {
  size_t operator()(const quarnel::Term& t) const noexcept {
    const auto& b = t.bytes();
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
};
