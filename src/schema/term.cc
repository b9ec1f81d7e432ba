/*
 * Builds and reads terms, each a byte vector with a header of four field-number bytes and a type
 * code, followed by the value bytes. Factories write the header through the constructor and then
 * add the value; the typed accessors check the type code before they decode. A JSON term nests the
 * same idea: its value is a path, a 0x00, then a leaf type code and the leaf's bytes. It is built
 * in two steps, first the path-only term and then one appended leaf. Numbers are stored in a
 * mapped form whose byte order follows their numeric order.
 */
#include "schema/term.h"

#include <cassert>
#include <cstring>

#include "common/json.h"
#include "schema/json_path.h"
#include "schema/sortable.h"
#include "schema/term_value.h"
#include "schema/text_parse.h"
#include "schema/utf8.h"
#include "schema/value.h"

namespace quarnel {

namespace {

constexpr const char* kPathHasEndOfPath = "assertion failed: !bytes.contains(&JSON_END_OF_PATH)";
constexpr const char* kNotEmpty = "assertion failed: self.is_empty()";

uint64_t LoadU64Be(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// The high byte of the field number goes first, so comparing terms byte by byte sorts them by
// field and then by type code. Field 258 gives 00 00 01 02.
void WriteHeader(uint8_t* p, Field field, ValueType type) {
  p[0] = static_cast<uint8_t>(field >> 24);
  p[1] = static_cast<uint8_t>(field >> 16);
  p[2] = static_cast<uint8_t>(field >> 8);
  p[3] = static_cast<uint8_t>(field);
  p[4] = static_cast<uint8_t>(type);
}

// Anything but exactly 8 bytes gives nothing, so a truncated value is never read past its end.
std::optional<uint64_t> Fixed8(std::span<const uint8_t> v) {
  if (v.size() != 8) return std::nullopt;
  return LoadU64Be(v.data());
}

bool IsUtf8(std::string_view s) { return IsValidUtf8(s); }

}  // namespace

// The header bytes must exist before WriteHeader stores through the raw pointer. The value starts
// out empty.
Term::Term(Field field, ValueType type) : data_(kTermHeaderLen) {
  WriteHeader(data_.data(), field, type);
}

Term Term::FromFieldU64(Field field, uint64_t v) {
  Term t(field, ValueType::kU64);
  t.set_u64(v);
  return t;
}
Term Term::FromFieldI64(Field field, int64_t v) {
  Term t(field, ValueType::kI64);
  t.set_i64(v);
  return t;
}
Term Term::FromFieldF64(Field field, double v) {
  Term t(field, ValueType::kF64);
  t.set_f64(v);
  return t;
}
Term Term::FromFieldBool(Field field, bool v) {
  Term t(field, ValueType::kBool);
  t.set_bool(v);
  return t;
}
Term Term::FromFieldDate(Field field, DateTime v) {
  Term t(field, ValueType::kDate);
  t.set_date(v);
  return t;
}

// Stores the nanosecond count through the signed encoding, where FromFieldDate goes through the
// date encoder, so as_date gives back the exact instant.
Term Term::FromFieldDateInstant(Field field, DateTime v) {
  Term t(field, ValueType::kDate);
  AppendI64TermValue(t.data_, v.timestamp_nanos());
  return t;
}
Term Term::FromFieldIpAddr(Field field, const Ipv6Addr& ip) {
  Term t(field, ValueType::kIpAddr);
  AppendIpAddrTermValue(t.data_, ip);
  return t;
}
Term Term::FromFieldText(Field field, std::string_view text) {
  Term t(field, ValueType::kStr);
  t.append_bytes(text);
  return t;
}
Term Term::FromFacet(Field field, const Facet& facet) {
  Term t(field, ValueType::kFacet);
  t.append_bytes(facet.encoded());
  return t;
}
Term Term::FromFieldBytes(Field field, std::span<const uint8_t> bytes) {
  Term t(field, ValueType::kBytes);
  t.append_bytes(bytes);
  return t;
}

// Only the length is checked. An unknown type code is accepted here and shows up later as an error
// from value_type and as nothing from the typed accessors.
std::optional<Term> Term::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < kTermHeaderLen) return std::nullopt;
  return Term(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

Result<Term> Term::FromFieldJsonPath(Field field, std::string_view json_path, bool expand_dots) {
  JsonPathWriter writer(expand_dots);
  // The path is split at unescaped dots first: "k\.x.y" gives the segments "k.x" and "y". With
  // expand_dots, push then splits "k.x" as well, so the flag has to agree with the one used when
  // the paths were indexed.
  for (const std::string& segment : SplitJsonPath(json_path)) writer.push(segment);
  return FromJsonPathBytes(field, writer.as_str());
}

Result<Term> Term::FromJsonPathBytes(Field field, std::string_view path_bytes) {
  // Readers take the first 0x00 as the end of the path, so one inside it would cut the path short.
  if (path_bytes.find(kJsonEndOfPath) != std::string_view::npos) {
    return Error::InvalidArgument(kPathHasEndOfPath);
  }
  Term t(field, ValueType::kJson);
  // The extra 10 bytes are the 0x00, a leaf type code and 8 value bytes (1 + 1 + 8), so adding a
  // fixed-width leaf needs no second allocation.
  t.data_.reserve(kTermHeaderLen + path_bytes.size() + 10);
  t.append_bytes(path_bytes);
  t.data_.push_back(static_cast<uint8_t>(kJsonEndOfPath));
  return t;
}

// Appends without clearing, so the term must be path-only; a second leaf would be read as part of
// the first. To reuse a path, cut the term back to the path and its 0x00 with
// truncate_value_bytes. `mapped` must already be in sortable form.
void Term::append_json_fixed(ValueType type, uint64_t mapped) {
  data_.push_back(static_cast<uint8_t>(type));
  AppendU64TermValue(data_, mapped);
}
void Term::append_json_u64(uint64_t v) { append_json_fixed(ValueType::kU64, v); }
void Term::append_json_i64(int64_t v) { append_json_fixed(ValueType::kI64, I64ToSortable(v)); }
void Term::append_json_f64(double v) { append_json_fixed(ValueType::kF64, F64ToSortable(v)); }
void Term::append_json_bool(bool v) { append_json_fixed(ValueType::kBool, BoolToSortable(v)); }
void Term::append_json_date(DateTime v) {
  data_.push_back(static_cast<uint8_t>(ValueType::kDate));
  AppendDateTermValue(data_, v);
}
void Term::append_json_str(std::string_view s) {
  data_.push_back(static_cast<uint8_t>(ValueType::kStr));
  append_bytes(s);
}
void Term::append_json_unsigned_number(uint64_t v) { AppendJsonUnsignedLeaf(data_, v); }
bool Term::append_json_leaf(const OwnedValue& leaf) { return AppendJsonTermLeaf(data_, leaf); }

// Rewrites only the header, so the term must hold no value; clear_with_field_and_type is the call
// for one that does. The cast to void keeps kNotEmpty used when NDEBUG removes the assert.
void Term::set_field_and_type(Field field, ValueType type) {
  assert(is_empty() && kNotEmpty);
  (void)kNotEmpty;
  WriteHeader(data_.data(), field, type);
}

void Term::clear_with_field_and_type(Field field, ValueType type) {
  // Shrinking a vector keeps its capacity, so one term can be refilled many times without
  // allocating again.
  data_.resize(kTermHeaderLen);
  WriteHeader(data_.data(), field, type);
}

void Term::truncate_value_bytes(size_t len) {
  // `len` counts from the end of the header. With an 8-byte value, 3 keeps the first three bytes,
  // while 20 changes nothing; without the test, resize would pad the value with zeros.
  if (kTermHeaderLen + len < data_.size()) data_.resize(kTermHeaderLen + len);
}

// `bytes` must not point into this term, since inserting a vector's own range into itself is
// undefined.
void Term::append_bytes(std::span<const uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}
void Term::append_bytes(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  data_.insert(data_.end(), p, p + bytes.size());
}

void Term::set_text(std::string_view text) {
  data_.resize(kTermHeaderLen);
  append_bytes(text);
}
// Like the other setters, this drops the old value but leaves the type code alone. The term must
// already be of type U64, or as_u64 will return nothing.
void Term::set_u64(uint64_t v) {
  data_.resize(kTermHeaderLen);
  AppendU64TermValue(data_, v);
}
void Term::set_i64(int64_t v) {
  data_.resize(kTermHeaderLen);
  AppendI64TermValue(data_, v);
}
void Term::set_f64(double v) {
  data_.resize(kTermHeaderLen);
  AppendF64TermValue(data_, v);
}
void Term::set_bool(bool v) {
  data_.resize(kTermHeaderLen);
  AppendBoolTermValue(data_, v);
}
void Term::set_date(DateTime v) {
  data_.resize(kTermHeaderLen);
  AppendDateTermValue(data_, v);
}
void Term::set_bytes(std::span<const uint8_t> bytes) {
  data_.resize(kTermHeaderLen);
  append_bytes(bytes);
}

Field Term::field() const {
  // Each shifted byte is widened to Field first; a plain uint8_t would be promoted to int, which
  // cannot hold 0x80 shifted by 24.
  return static_cast<Field>(data_[0]) << 24 | static_cast<Field>(data_[1]) << 16 |
         static_cast<Field>(data_[2]) << 8 | data_[3];
}

Result<ValueType> Term::value_type() const {
  auto t = ValueTypeFromCode(type_code());
  if (!t) return Error::Internal(kInvalidTypeCode);
  return *t;
}

// Type code and length must both match, as in the other fixed-width accessors. A U64 is stored as
// it is, while I64, F64 and Date values also need the sortable mapping undone.
std::optional<uint64_t> Term::as_u64() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kU64)) return std::nullopt;
  return Fixed8(value_bytes());
}
std::optional<int64_t> Term::as_i64() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kI64)) return std::nullopt;
  auto v = Fixed8(value_bytes());
  if (!v) return std::nullopt;
  return SortableToI64(*v);
}
std::optional<double> Term::as_f64() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kF64)) return std::nullopt;
  auto v = Fixed8(value_bytes());
  if (!v) return std::nullopt;
  return SortableToF64(*v);
}
std::optional<bool> Term::as_bool() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kBool)) return std::nullopt;
  auto v = Fixed8(value_bytes());
  if (!v) return std::nullopt;
  return *v != 0;
}
std::optional<DateTime> Term::as_date() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kDate)) return std::nullopt;
  auto v = Fixed8(value_bytes());
  if (!v) return std::nullopt;
  return DateTime::FromTimestampNanos(SortableToI64(*v));
}
std::optional<Ipv6Addr> Term::as_ip_addr() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kIpAddr)) return std::nullopt;
  auto v = value_bytes();
  if (v.size() != 16) return std::nullopt;
  Ipv6Addr ip;
  std::memcpy(ip.octets.data(), v.data(), 16);
  return ip;
}
// The result is a view and not a copy, so it is valid only while the term lives and its bytes stay
// unchanged.
std::optional<std::string_view> Term::as_str() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kStr)) return std::nullopt;
  std::string_view s = value_bytes_str();
  if (!IsUtf8(s)) return std::nullopt;
  return s;
}
std::optional<Facet> Term::as_facet() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kFacet)) return std::nullopt;
  return Facet::FromEncoded(std::string(value_bytes_str()));
}
std::optional<std::span<const uint8_t>> Term::as_bytes() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kBytes)) return std::nullopt;
  return value_bytes();
}
std::optional<std::string_view> Term::json_path_bytes() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kJson)) return std::nullopt;
  std::string_view v = value_bytes_str();
  // Searching from the front matters, because the leaf's bytes may hold 0x00 too, as small numbers
  // do.
  size_t end = v.find(kJsonEndOfPath);
  if (end == std::string_view::npos) return std::nullopt;
  return v.substr(0, end);
}
std::optional<JsonTermLeaf> Term::json_leaf() const {
  if (type_code() != static_cast<uint8_t>(ValueType::kJson)) return std::nullopt;
  std::string_view v = value_bytes_str();
  size_t end = v.find(kJsonEndOfPath);
  // With nothing after the 0x00 the term is path-only and has no leaf. For the path "a" and a U64
  // leaf, the 0x00 is at 1, the type code at 2, and the 8 value bytes start at 3.
  if (end == std::string_view::npos || end + 1 >= v.size()) return std::nullopt;
  auto type = ValueTypeFromCode(static_cast<uint8_t>(v[end + 1]));
  if (!type) return std::nullopt;
  return JsonTermLeaf{*type, value_bytes().subspan(end + 2)};
}

std::string ValueBytesDebug(ValueType type, std::span<const uint8_t> value) {
  std::string out = "type=";
  out += ValueTypeName(type);
  out += ", ";
  const std::string_view str(reinterpret_cast<const char*>(value.data()), value.size());
  auto fixed = Fixed8(value);
  switch (type) {
    case ValueType::kStr:
      if (IsUtf8(str)) {
        AppendJsonString(out, str);
      } else {
        out += "<invalid utf-8>";
      }
      return out;
    case ValueType::kU64:
      out += fixed ? std::to_string(*fixed) : "<invalid>";
      return out;
    case ValueType::kI64:
      out += fixed ? std::to_string(SortableToI64(*fixed)) : "<invalid>";
      return out;
    case ValueType::kF64:
      out += fixed ? F64DebugText(SortableToF64(*fixed)) : "<invalid>";
      return out;
    case ValueType::kBool:
      out += fixed ? (*fixed != 0 ? "true" : "false") : "<invalid>";
      return out;
    case ValueType::kDate:
      out += fixed ? DateTime::FromTimestampNanos(SortableToI64(*fixed)).ToRfc3339() : "<invalid>";
      return out;
    case ValueType::kFacet:
      out += Facet::FromEncoded(std::string(str)).ToString();
      return out;
    case ValueType::kBytes: {
      out.push_back('[');
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(value[i]);
      }
      out.push_back(']');
      return out;
    }
    case ValueType::kIpAddr: {
      if (value.size() != 16) {
        out += "<invalid>";
        return out;
      }
      Ipv6Addr ip;
      std::memcpy(ip.octets.data(), value.data(), 16);
      out += ip.ToString();
      return out;
    }
    case ValueType::kJson: {
      size_t end = str.find(kJsonEndOfPath);
      out += "path=";
      // Without a 0x00, `end` is npos and substr takes all the bytes, so a malformed value still
      // prints.
      out += JsonPathDisplay(str.substr(0, end));
      if (end == std::string_view::npos || end + 1 >= str.size()) return out;
      out += ", ";
      auto leaf = ValueTypeFromCode(static_cast<uint8_t>(str[end + 1]));
      if (!leaf) {
        out += "<invalid type>";
        return out;
      }
      // A leaf is laid out like a plain value, so the same function prints it. Each level drops at
      // least two bytes, so the recursion ends even when a leaf's type code is JSON again.
      out += ValueBytesDebug(*leaf, value.subspan(end + 2));
      return out;
    }
  }
  return out;
}

std::string Term::DebugString() const {
  std::string out = "Term(field=" + std::to_string(field()) + ", ";
  auto type = ValueTypeFromCode(type_code());
  if (type) {
    out += ValueBytesDebug(*type, value_bytes());
  } else {
    out += "<invalid type>";
  }
  out.push_back(')');
  return out;
}

// Appends the text as the first type that can parse it, so the order of the attempts decides the
// term. "5" becomes I64, 9223372036854775808 is too large for that and becomes U64, and "1.5"
// becomes F64. Trying F64 earlier would turn whole numbers into F64 terms, which differ from the
// I64 terms that indexing writes for them.
bool AppendJsonTypedLeafFromText(Term& term, std::string_view text, bool truncate_date) {
  if (auto d = ParseRfc3339(text)) {
    if (truncate_date) {
      term.append_json_date(*d);
    } else {
      // Keeps the full nanosecond count instead of going through the date encoder.
      term.append_json_fixed(ValueType::kDate, I64ToSortable(d->timestamp_nanos()));
    }
    return true;
  }
  if (auto i = ParseI64Text(text)) {
    term.append_json_i64(*i);
    return true;
  }
  if (auto u = ParseU64Text(text)) {
    term.append_json_u64(*u);
    return true;
  }
  if (auto f = ParseF64Text(text)) {
    term.append_json_f64(*f);
    return true;
  }
  if (auto b = ParseBoolText(text)) {
    term.append_json_bool(*b);
    return true;
  }
  // Nothing has been appended at this point, so the caller can still add a string leaf to the same
  // term.
  return false;
}

}  // namespace quarnel
