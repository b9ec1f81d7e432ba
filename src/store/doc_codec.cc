/*
 * Turns stored documents into bytes and back. Writing goes through AppendValue, which recurses
 * into arrays and objects and may leave a partial value behind when it fails, so its callers cut
 * the output back to where they began. Reading has two forms over the same layout: Decoder builds
 * values and reports what is wrong, while Skipper only moves past them to find where a document
 * ends. A new type code therefore has to be handled in AppendValue, Decoder and Skipper alike.
 * Both readers work on a span that shrinks from the front, so their calls must follow the order of
 * the layout.
 */
#include "store/doc_codec.h"

#include <bit>
#include <cstring>
#include <string>

#include "common/io.h"
#include "common/json.h"
#include "common/vint.h"
#include "schema/pre_tokenized.h"

namespace quarnel {
namespace store_internal {

void AppendVInt(uint64_t v, std::vector<uint8_t>& out) { WriteVInt(v, out); }

// Copies the field number as it lies in memory, which gives the little-endian layout on a
// little-endian host. The width is fixed at four bytes, and Skipper relies on that when it steps
// over the number.
void AppendFieldNumber(Field field, std::vector<uint8_t>& out) {
  uint8_t b[4];
  std::memcpy(b, &field, 4);
  out.insert(out.end(), b, b + 4);
}

}  // namespace store_internal

namespace {

// The shared message for input that ends too early, used by the single byte, the fixed-width and
// the counted reads.
constexpr const char* kShortRead = "failed to fill whole buffer";
constexpr const char* kTooDeep = "stored document nested too deeply, data corrupted";

// Fixed eight bytes in memory order, read back by Decoder::u64(). Signed integers, dates and
// mapped doubles pass through here as well, as plain bit patterns.
void AppendU64(uint64_t v, std::vector<uint8_t>& out) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);
  out.insert(out.end(), b, b + 8);
}

// The length counts bytes, not characters, and no terminator is written, so embedded zero bytes
// survive. "ab" becomes 0x82 'a' 'b'.
void AppendString(std::string_view s, std::vector<uint8_t>& out) {
  WriteVInt(s.size(), out);
  out.insert(out.end(), s.begin(), s.end());
}

void AppendCode(StoredTypeCode c, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(c));
}

// Writes the type code, then the payload, calling itself with depth + 1 for the elements of arrays
// and objects. On failure the codes and counts of the enclosing values are already in `out`;
// AppendStoredValue and SerializeDocument remove them.
Status AppendValue(const OwnedValue& value, size_t depth, std::vector<uint8_t>& out) {
  // The outermost value has depth 0, so a null inside 1000 arrays sits at depth 1000 and is
  // accepted, and one more array around it is refused. The decoder compares in the same way, so
  // what can be written can be read.
  if (depth > kMaxStoredValueDepth) {
    return Error::InvalidArgument("value nested deeper than " +
                                  std::to_string(kMaxStoredValueDepth) +
                                  " levels cannot be stored");
  }
  switch (value.kind()) {
    case ValueKind::kNull:
      AppendCode(StoredTypeCode::kNull, out);
      break;
    case ValueKind::kStr:
      AppendCode(StoredTypeCode::kText, out);
      AppendString(value.as_str(), out);
      break;
    case ValueKind::kPreTokStr:
      // Only the text of a pre-tokenized string is kept.
      AppendCode(StoredTypeCode::kText, out);
      AppendString(value.as_pre_tok_str().text, out);
      break;
    case ValueKind::kU64:
      AppendCode(StoredTypeCode::kU64, out);
      AppendU64(value.as_u64(), out);
      break;
    case ValueKind::kI64:
      AppendCode(StoredTypeCode::kI64, out);
      // The cast keeps the two's complement bits: -2 is stored as 0xFE followed by seven 0xFF
      // bytes.
      AppendU64(static_cast<uint64_t>(value.as_i64()), out);
      break;
    case ValueKind::kF64:
      AppendCode(StoredTypeCode::kF64, out);
      // Doubles are stored in their order-preserving form, not as raw IEEE bits; the reader has to
      // apply OrderedU64ToF64.
      AppendU64(F64ToOrderedU64(value.as_f64()), out);
      break;
    case ValueKind::kDate:
      AppendCode(StoredTypeCode::kDate, out);
      AppendU64(static_cast<uint64_t>(value.as_date().timestamp_nanos()), out);
      break;
    case ValueKind::kFacet:
      AppendCode(StoredTypeCode::kFacet, out);
      // The encoded form of the facet is stored, with a zero byte between path segments, and
      // handed unchanged to Facet::FromEncoded on reading.
      AppendString(value.as_facet().encoded(), out);
      break;
    case ValueKind::kBytes: {
      AppendCode(StoredTypeCode::kBytes, out);
      const std::vector<uint8_t>& b = value.as_bytes();
      WriteVInt(b.size(), out);
      out.insert(out.end(), b.begin(), b.end());
      break;
    }
    case ValueKind::kIpAddr: {
      AppendCode(StoredTypeCode::kIpAddr, out);
      // The address as an unsigned 128-bit number, little-endian: the
      // network-order octets reversed.
      const auto& o = value.as_ip_addr().octets;
      for (size_t i = 0; i < 16; ++i) out.push_back(o[15 - i]);
      break;
    }
    case ValueKind::kBool:
      AppendCode(StoredTypeCode::kBool, out);
      out.push_back(value.as_bool() ? 1 : 0);
      break;
    case ValueKind::kArray: {
      AppendCode(StoredTypeCode::kArray, out);
      const ValueArray& a = value.as_array();
      WriteVInt(a.size(), out);
      for (const OwnedValue& e : a) RETURN_IF_ERROR(AppendValue(e, depth + 1, out));
      break;
    }
    case ValueKind::kObject: {
      AppendCode(StoredTypeCode::kObject, out);
      const ValueObject& o = value.as_object();
      WriteVInt(o.size(), out);
      // Entries are written in the order the object holds them, without sorting, so the order
      // survives a round trip.
      for (const auto& [k, v] : o) {
        AppendString(k, out);
        RETURN_IF_ERROR(AppendValue(v, depth + 1, out));
      }
      break;
    }
  }
  return OkStatus();
}

// Reads the encoding front to back; every read checks the remaining length.
class Decoder {
 public:
  // Keeps a view, not a copy: the bytes must outlive the decoder. `version` matters for dates
  // alone.
  Decoder(std::span<const uint8_t> data, uint32_t version) : data_(data), version_(version) {}

  bool at_end() const { return data_.empty(); }
  // The next byte without consuming it (0xFF, never a text code, at the end).
  uint8_t peek() const { return data_.empty() ? 0xFF : data_[0]; }

  Result<uint64_t> vint() { return ReadVInt(data_); }

  Result<uint8_t> u8() {
    if (data_.empty()) return Error::Io(kShortRead);
    uint8_t b = data_[0];
    data_ = data_.subspan(1);
    return b;
  }

  // Returns a view into the input and moves past it. The comparison is made in 64 bits before the
  // cast to size_t, so a huge length from corrupt data is refused rather than narrowed. A failed
  // take consumes nothing.
  Result<std::span<const uint8_t>> take(uint64_t n) {
    if (n > data_.size()) return Error::Io(kShortRead);
    auto out = data_.first(static_cast<size_t>(n));
    data_ = data_.subspan(static_cast<size_t>(n));
    return out;
  }

  Result<uint32_t> u32() {
    ASSIGN_OR_RETURN(auto b, take(4));
    return LoadU32Le(b.data());
  }

  Result<uint64_t> u64() {
    ASSIGN_OR_RETURN(auto b, take(8));
    return LoadU64Le(b.data());
  }

  Result<std::string> string() {
    ASSIGN_OR_RETURN(uint64_t len, vint());
    ASSIGN_OR_RETURN(auto b, take(len));
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }

  // A count of items that each take at least one byte: larger than what is
  // left means corrupt data, and must not drive a reservation.
  Result<uint64_t> count() {
    ASSIGN_OR_RETURN(uint64_t n, vint());
    if (n > data_.size()) return Error::Io(kShortRead);
    return n;
  }

  // Reads one value of whatever kind. The depth is tested before a byte is read, which bounds the
  // mutual recursion with array() and object() whatever the input holds.
  Result<OwnedValue> value(size_t depth) {
    if (depth > kMaxStoredValueDepth) return Error::Io(kTooDeep);
    ASSIGN_OR_RETURN(uint8_t code, u8());
    if (code == static_cast<uint8_t>(StoredTypeCode::kArray)) return array(depth);
    if (code == static_cast<uint8_t>(StoredTypeCode::kObject)) return object(depth);
    return scalar(code);
  }

  Result<OwnedValue> array(size_t depth) {
    ASSIGN_OR_RETURN(uint64_t n, count());
    ValueArray a;
    // count() has already limited n to the bytes left, so the reservation is bounded by the input
    // size times the size of an element.
    a.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      ASSIGN_OR_RETURN(OwnedValue e, value(depth + 1));
      a.push_back(std::move(e));
    }
    return OwnedValue::Array(std::move(a));
  }

  Result<OwnedValue> object(size_t depth) {
    ASSIGN_OR_RETURN(uint64_t n, count());
    ValueObject o;
    o.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      // The key has no type code: it is a bare length and its bytes, followed by a full value.
      ASSIGN_OR_RETURN(std::string k, string());
      ASSIGN_OR_RETURN(OwnedValue v, value(depth + 1));
      o.emplace_back(std::move(k), std::move(v));
    }
    return OwnedValue::Object(std::move(o));
  }

  // Kept out of the recursion of value(), so that each nesting level costs
  // a small stack frame.
  [[gnu::noinline]] Result<OwnedValue> scalar(uint8_t code) {
    // The enum has a fixed underlying type, so casting an unknown byte is well defined; such a
    // code matches no case and reaches the error after the switch.
    switch (static_cast<StoredTypeCode>(code)) {
      case StoredTypeCode::kText: {
        ASSIGN_OR_RETURN(std::string s, string());
        return OwnedValue::Str(std::move(s));
      }
      case StoredTypeCode::kU64: {
        ASSIGN_OR_RETURN(uint64_t v, u64());
        return OwnedValue::U64(v);
      }
      case StoredTypeCode::kI64: {
        ASSIGN_OR_RETURN(uint64_t v, u64());
        return OwnedValue::I64(static_cast<int64_t>(v));
      }
      case StoredTypeCode::kFacet: {
        ASSIGN_OR_RETURN(std::string s, string());
        return OwnedValue::FacetValue(Facet::FromEncoded(std::move(s)));
      }
      case StoredTypeCode::kBytes: {
        ASSIGN_OR_RETURN(uint64_t len, vint());
        ASSIGN_OR_RETURN(auto b, take(len));
        return OwnedValue::Bytes(std::vector<uint8_t>(b.begin(), b.end()));
      }
      case StoredTypeCode::kDate: {
        ASSIGN_OR_RETURN(uint64_t v, u64());
        const int64_t t = static_cast<int64_t>(v);
        // The same eight bytes mean microseconds in a version 1 store. 1234 read this way becomes
        // 1234000 nanoseconds.
        if (version_ == kStoreVersion1) {
          return OwnedValue::Date(DateTime::FromTimestampMicros(t));
        }
        return OwnedValue::Date(DateTime::FromTimestampNanos(t));
      }
      case StoredTypeCode::kF64: {
        ASSIGN_OR_RETURN(uint64_t v, u64());
        return OwnedValue::F64(OrderedU64ToF64(v));
      }
      case StoredTypeCode::kExtended: {
        // A second byte selects the extension. It is checked before the text is read, so an
        // unknown one is reported as such even when nothing follows it.
        ASSIGN_OR_RETURN(uint8_t ext, u8());
        if (ext != kExtendedPreTokenized) {
          return Error::Io("No extended field type is associated with code " +
                           std::to_string(ext));
        }
        ASSIGN_OR_RETURN(std::string text, string());
        Result<Json> json = ParseJson(text);
        if (!json.ok()) return Error::Io("Failed to parse string data as PreTokenizedString.");
        Result<PreTokenizedString> pre = PreTokenizedString::FromJson(*json);
        if (!pre.ok()) return Error::Io("Failed to parse string data as PreTokenizedString.");
        return OwnedValue::PreTokStr(std::move(pre).value());
      }
      case StoredTypeCode::kJsonObjectText: {
        ASSIGN_OR_RETURN(std::string text, string());
        Result<Json> json = ParseJson(text);
        // Valid JSON that is not an object, such as an array or a number, is refused too.
        if (!json.ok() || !json->is_object()) {
          return Error::Io("Failed to parse string data as a JSON object.");
        }
        return ValueFromJsonTree(*json);
      }
      case StoredTypeCode::kBool: {
        ASSIGN_OR_RETURN(uint8_t b, u8());
        if (b > 1) return Error::Io("invalid bool value on deserialization, data corrupted");
        return OwnedValue::Bool(b == 1);
      }
      case StoredTypeCode::kIpAddr: {
        ASSIGN_OR_RETURN(auto b, take(16));
        Ipv6Addr ip;
        // Undoes the reversal made when writing: the last stored byte is the first octet of the
        // address.
        for (size_t i = 0; i < 16; ++i) ip.octets[i] = b[15 - i];
        return OwnedValue::IpAddr(ip);
      }
      case StoredTypeCode::kNull:
        return OwnedValue::Null();
      case StoredTypeCode::kArray:
      case StoredTypeCode::kObject:
        break;  // nested values: see value()
    }
    return Error::Io("No field type is associated with code " + std::to_string(code));
  }

 private:
  std::span<const uint8_t> data_;
  uint32_t version_;
};

}  // namespace

// Negative doubles grow in magnitude as their bits grow, so inverting them turns the order round
// and leaves the top bit clear; the others get the top bit set and land above them. -1.0 is
// 0xBFF0000000000000 and maps to 0x400FFFFFFFFFFFFF, while 1.0 maps to 0xBFF0000000000000.
uint64_t F64ToOrderedU64(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  constexpr uint64_t kSign = uint64_t{1} << 63;
  return (bits & kSign) ? ~bits : (bits ^ kSign);
}

// A set top bit in the mapped form marks a double whose sign bit was clear, the reverse of the
// test in F64ToOrderedU64.
double OrderedU64ToF64(uint64_t v) {
  constexpr uint64_t kSign = uint64_t{1} << 63;
  return std::bit_cast<double>((v & kSign) ? (v ^ kSign) : ~v);
}

Status AppendStoredValue(const OwnedValue& value, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  Status st = AppendValue(value, 0, out);
  // Drops a half-written value; what `out` held before the call stays.
  if (!st.ok()) out.resize(start);
  return st;
}

// The count goes out before the values, so a failure in a later value must undo the whole
// document: a count without its values would misread whatever is appended next. Going to
// AppendValue directly leaves a single rollback point here.
Status SerializeDocument(std::span<const StoredFieldValue> values, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  WriteVInt(values.size(), out);
  for (const StoredFieldValue& fv : values) {
    store_internal::AppendFieldNumber(fv.field, out);
    Status st = AppendValue(fv.value, 0, out);
    if (!st.ok()) {
      out.resize(start);
      return st;
    }
  }
  return OkStatus();
}

// The values own their data, so `bytes` may be released after the call. An error anywhere discards
// the values decoded so far.
Result<StoredDocument> DeserializeDocument(std::span<const uint8_t> bytes, uint32_t version) {
  Decoder d(bytes, version);
  // Each value takes at least 5 bytes (field number and type code).
  ASSIGN_OR_RETURN(uint64_t n, d.count());
  StoredDocument doc;
  doc.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    ASSIGN_OR_RETURN(uint32_t field, d.u32());
    // Text is most of what documents store: built in place, without the
    // intermediate values of the general path.
    if (d.peek() == static_cast<uint8_t>(StoredTypeCode::kText)) {
      (void)d.u8();  // the type code just peeked: present
      ASSIGN_OR_RETURN(uint64_t len, d.vint());
      ASSIGN_OR_RETURN(auto b, d.take(len));
      doc.push_back(StoredFieldValue{
          field, OwnedValue::Str(std::string(reinterpret_cast<const char*>(b.data()), b.size()))});
      continue;
    }
    ASSIGN_OR_RETURN(OwnedValue v, d.value(0));
    doc.push_back(StoredFieldValue{field, std::move(v)});
  }
  // An encoding must fill its input exactly: 0x80 followed by one more byte announces no values
  // and is refused. Readers holding several documents back to back find the end with
  // SerializedDocumentLength first.
  if (!d.at_end()) return Error::Io("trailing bytes after stored document, data corrupted");
  return doc;
}

namespace {

// Walks encoded values without building them. Every step checks what is
// left; any problem (truncation, unknown code, nesting too deep) ends the
// walk.
class Skipper {
 public:
  explicit Skipper(std::span<const uint8_t> data) : data_(data) {}
  // `from` must be the span the walk was started on; the difference in length is then the distance
  // walked.
  size_t consumed(std::span<const uint8_t> from) const { return from.size() - data_.size(); }

  bool vint(uint64_t& v) {
    Result<uint64_t> r = ReadVInt(data_);
    if (!r.ok()) return false;
    v = *r;
    return true;
  }
  bool skip(uint64_t n) {
    if (n > data_.size()) return false;
    data_ = data_.subspan(static_cast<size_t>(n));
    return true;
  }
  // A length followed by that many bytes, the shape shared by strings, facets, byte values and
  // object keys. When the length cannot be read, `n` is not used.
  bool sized() {
    uint64_t n;
    return vint(n) && skip(n);
  }
  // Follows Decoder::value() in codes, sizes and depth limit, but looks at no payload: a boolean
  // byte or a JSON text is stepped over whatever it contains.
  bool value(size_t depth) {
    if (depth > kMaxStoredValueDepth || data_.empty()) return false;
    const uint8_t code = data_[0];
    data_ = data_.subspan(1);
    uint64_t n;
    switch (static_cast<StoredTypeCode>(code)) {
      case StoredTypeCode::kText:
      case StoredTypeCode::kFacet:
      case StoredTypeCode::kBytes:
      case StoredTypeCode::kJsonObjectText:
        return sized();
      case StoredTypeCode::kU64:
      case StoredTypeCode::kI64:
      case StoredTypeCode::kDate:
      case StoredTypeCode::kF64:
        return skip(8);
      case StoredTypeCode::kExtended:
        return skip(1) && sized();
      case StoredTypeCode::kBool:
        return skip(1);
      case StoredTypeCode::kIpAddr:
        return skip(16);
      case StoredTypeCode::kNull:
        return true;
      case StoredTypeCode::kArray:
        if (!vint(n)) return false;
        // The count needs no check against the bytes left, since nothing is reserved: each round
        // consumes at least one byte or fails, so a huge count stops at the end of the data.
        for (uint64_t i = 0; i < n; ++i) {
          if (!value(depth + 1)) return false;
        }
        return true;
      case StoredTypeCode::kObject:
        if (!vint(n)) return false;
        for (uint64_t i = 0; i < n; ++i) {
          if (!sized() || !value(depth + 1)) return false;
        }
        return true;
    }
    return false;
  }

 private:
  std::span<const uint8_t> data_;
};

}  // namespace

// Bytes after the document are ignored, unlike in DeserializeDocument. The version is not needed
// because a date takes eight bytes in both.
std::optional<size_t> SerializedDocumentLength(std::span<const uint8_t> bytes) {
  Skipper s(bytes);
  uint64_t n;
  if (!s.vint(n)) return std::nullopt;
  for (uint64_t i = 0; i < n; ++i) {
    // Four bytes of field number, then the value at depth 0, as SerializeDocument writes them.
    if (!s.skip(4) || !s.value(0)) return std::nullopt;
  }
  return s.consumed(bytes);
}

// `bytes` must not point into `out`, which may reallocate while it grows. Data of the current
// version is copied without being decoded, so damage in it is not noticed here.
Status TranscodeDocument(std::span<const uint8_t> bytes, uint32_t version,
                         std::vector<uint8_t>& out) {
  if (version == kStoreVersion) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return OkStatus();
  }
  // Decoding finishes before anything is written, so corrupt input leaves `out` as it was.
  // Re-encoding also modernizes old forms: a JSON object kept as text becomes a nested object, and
  // a pre-tokenized string keeps its text alone.
  ASSIGN_OR_RETURN(StoredDocument doc, DeserializeDocument(bytes, version));
  return SerializeDocument(doc, out);
}

}  // namespace quarnel
