// OwnedValue: one value of one field of a document, owning its content. A tree:
// arrays and objects (ordered key/value lists, used inside JSON-object fields)
// hold further values. This is the value model shared by documents, the
// segment writer and the document store.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "schema/datetime.h"
#include "schema/facet.h"
#include "schema/ip_addr.h"
#include "schema/pre_tokenized.h"

namespace quarnel {

// The kinds, in this order (the numeric value is the variant index).
enum class ValueKind : uint8_t {
  kNull = 0,
  kStr,
  kU64,
  kI64,
  kF64,
  kDate,
  kFacet,
  kBytes,
  kIpAddr,
  kBool,
  kPreTokStr,
  kArray,
  kObject,
};

// "Null", "Str", "U64", "I64", "F64", "Date", "Facet", "Bytes", "IpAddr",
// "Bool", "PreTokStr", "Array", "Object".
const char* ValueKindName(ValueKind kind);

class OwnedValue;
using ValueArray = std::vector<OwnedValue>;
using ValueObject = std::vector<std::pair<std::string, OwnedValue>>;

class OwnedValue {
 public:
  OwnedValue() = default;  // Null

  static OwnedValue Null() { return OwnedValue(); }
  static OwnedValue Str(std::string s) { return OwnedValue(std::move(s)); }
  static OwnedValue U64(uint64_t v) { return OwnedValue(V(std::in_place_index<2>, v)); }
  static OwnedValue I64(int64_t v) { return OwnedValue(V(std::in_place_index<3>, v)); }
  static OwnedValue F64(double v) { return OwnedValue(V(std::in_place_index<4>, v)); }
  static OwnedValue Date(DateTime d) { return OwnedValue(V(std::in_place_index<5>, d)); }
  static OwnedValue FacetValue(Facet f) {
    return OwnedValue(V(std::in_place_index<6>, std::move(f)));
  }
  static OwnedValue Bytes(std::vector<uint8_t> b) {
    return OwnedValue(V(std::in_place_index<7>, std::move(b)));
  }
  static OwnedValue IpAddr(Ipv6Addr ip) { return OwnedValue(V(std::in_place_index<8>, ip)); }
  static OwnedValue Bool(bool b) { return OwnedValue(V(std::in_place_index<9>, b)); }
  static OwnedValue PreTokStr(PreTokenizedString p) {
    return OwnedValue(V(std::in_place_index<10>,
                        std::make_shared<const PreTokenizedString>(std::move(p))));
  }
  static OwnedValue Array(ValueArray a) {
    return OwnedValue(V(std::in_place_index<11>, std::move(a)));
  }
  static OwnedValue Object(ValueObject o) {
    return OwnedValue(V(std::in_place_index<12>, std::move(o)));
  }

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool is_null() const { return kind() == ValueKind::kNull; }

  // Typed access. The as_* accessors require the matching kind (checked by
  // assert); the *_if accessors return nullptr for any other kind.
  const std::string& as_str() const { return *at<1>(); }
  uint64_t as_u64() const { return *at<2>(); }
  int64_t as_i64() const { return *at<3>(); }
  double as_f64() const { return *at<4>(); }
  DateTime as_date() const { return *at<5>(); }
  const Facet& as_facet() const { return *at<6>(); }
  const std::vector<uint8_t>& as_bytes() const { return *at<7>(); }
  const Ipv6Addr& as_ip_addr() const { return *at<8>(); }
  bool as_bool() const { return *at<9>(); }
  const PreTokenizedString& as_pre_tok_str() const { return **at<10>(); }
  const ValueArray& as_array() const { return *at<11>(); }
  ValueArray& as_array() { return *at<11>(); }
  const ValueObject& as_object() const { return *at<12>(); }
  ValueObject& as_object() { return *at<12>(); }

  const std::string* str_if() const { return std::get_if<1>(&v_); }
  const uint64_t* u64_if() const { return std::get_if<2>(&v_); }
  const int64_t* i64_if() const { return std::get_if<3>(&v_); }
  const double* f64_if() const { return std::get_if<4>(&v_); }
  const DateTime* date_if() const { return std::get_if<5>(&v_); }
  const Facet* facet_if() const { return std::get_if<6>(&v_); }
  const std::vector<uint8_t>* bytes_if() const { return std::get_if<7>(&v_); }
  const Ipv6Addr* ip_addr_if() const { return std::get_if<8>(&v_); }
  const bool* bool_if() const { return std::get_if<9>(&v_); }
  const PreTokenizedString* pre_tok_str_if() const {
    auto* p = std::get_if<10>(&v_);
    return p ? p->get() : nullptr;
  }
  const ValueArray* array_if() const { return std::get_if<11>(&v_); }
  const ValueObject* object_if() const { return std::get_if<12>(&v_); }

  // Structural equality; floats compare by their bits (so -0.0 != +0.0 and a
  // NaN equals the same NaN), which is what "read back unchanged" means.
  bool operator==(const OwnedValue& o) const;

  // Short diagnostic rendering, e.g. Str("a"), U64(3), Facet(/a/b), Array([...]).
  std::string DebugString() const;

 private:
  using V = std::variant<std::monostate, std::string, uint64_t, int64_t, double, DateTime, Facet,
                         std::vector<uint8_t>, Ipv6Addr, bool,
                         std::shared_ptr<const PreTokenizedString>, ValueArray, ValueObject>;
  explicit OwnedValue(std::string s) : v_(std::in_place_index<1>, std::move(s)) {}
  explicit OwnedValue(V v) : v_(std::move(v)) {}
  template <size_t I>
  const std::variant_alternative_t<I, V>* at() const {
    auto* p = std::get_if<I>(&v_);
    assert(p != nullptr);
    return p;
  }
  template <size_t I>
  std::variant_alternative_t<I, V>* at() {
    auto* p = std::get_if<I>(&v_);
    assert(p != nullptr);
    return p;
  }
  V v_;
};

// A float for diagnostics: the shortest round-trip text ("1.5", "3", "1e+21"),
// with "-0", "inf", "-inf" and "NaN" for the values JSON cannot hold.
std::string F64DebugText(double v);

// Builds a value tree from JSON as it appears inside a JSON-object field:
// objects to Object, arrays to Array, strings to Str, booleans to Bool, null to
// Null, unsigned integers to U64, negative integers to I64, floats to F64.
OwnedValue ValueFromJsonTree(const Json& json);
// The reverse, for JSON-like kinds; a date as its RFC 3339 text, a facet as its
// text form, bytes as standard base64, an IP address as its text and a
// pre-tokenized string as its JSON form.
Json ValueToJson(const OwnedValue& value);

}  // namespace quarnel
