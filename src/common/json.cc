/*
 * Parses JSON text into Json values and writes such values back, compact or indented. ParseJson
 * hands the text to a Parser that descends recursively with one cursor, pos_; a step that succeeds
 * leaves the cursor just past what it consumed, and one that fails returns an error whose line and
 * column are worked out from where the cursor stopped. Writing is a single recursive walk, Dump,
 * that appends to one string. Parsed objects keep their members in text order, duplicates
 * included, and the lookup decides which of them counts.
 */
#include "common/json.h"

#include <cstdlib>

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/parse_double.h"

namespace quarnel {

// Integers beyond 2^53 may be rounded by the conversion. A value that is not a number gives 0, so
// callers that must tell the two apart check the type first.
double Json::as_number() const {
  switch (type()) {
    case Type::kU64: return static_cast<double>(as_u64());
    case Type::kI64: return static_cast<double>(as_i64());
    case Type::kF64: return as_f64();
    default: return 0;
  }
}

const Json* Json::find(std::string_view key) const {
  const auto& o = as_object();
  // Searching from the back makes the last of several equal keys win: for {"a":1,"a":2} the result
  // is 2.
  for (auto it = o.rbegin(); it != o.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Json* Json::find(std::string_view key) {
  // Dropping const is sound because this overload is called on an object that is not const itself.
  return const_cast<Json*>(static_cast<const Json*>(this)->find(key));
}

// An existing member is overwritten in place and keeps its position; a new key goes to the end.
// Among duplicate keys only the last one changes, the same one find returns.
void Json::set(std::string key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  as_object().emplace_back(std::move(key), std::move(value));
}

bool Json::operator==(const Json& o) const {
  // A float equals only another float, so 1 and 1.0 differ and no integer is rounded to make a
  // match. Other pairs compare their stored values.
  if (is_number() && o.is_number() && (is_f64() || o.is_f64())) {
    return is_f64() && o.is_f64() && as_f64() == o.as_f64();
  }
  return v_ == o.v_;
}

const char* Json::type_name() const {
  switch (type()) {
    case Type::kNull: return "null";
    case Type::kBool: return "boolean";
    case Type::kU64:
    case Type::kI64: return "integer";
    case Type::kF64: return "float";
    case Type::kString: return "string";
    case Type::kArray: return "sequence";
    case Type::kObject: return "map";
  }
  return "unknown";
}

void AppendJsonString(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  // As unsigned char, bytes of 0x80 and above do not turn negative and slip under the 0x20 test
  // below; they are copied unchanged, so UTF-8 text stays unescaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// With no precision given, to_chars writes the shortest digits that read back as the same double.
// JSON has no form for infinity or NaN, so those become null, and negative zero loses its sign. A
// whole value gets no decimal point: 3.0 is written as 3.
std::string FormatJsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return "0";
  char buf[64];
  double a = std::fabs(v);
  if (a >= 1e21 || a < 1e-6) {
    // Exponent form like JavaScript: 1e+21, 1.5e-7.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    // to_chars pads the exponent to two digits, so 1.5e-07 is cut into 1.5 and -7 and joined again
    // as 1.5e-7. stoi also accepts the plus sign of 1e+21.
    int exp = std::stoi(s.substr(e + 1));
    return mant + "e" + (exp >= 0 ? "+" : "-") + std::to_string(std::abs(exp));
  }
  // Between 1e-6 and 1e21 the fixed form stays well under the 64 characters of buf; the exponent
  // branch keeps longer ones away.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

namespace {

// IsJsonTooDeep recognises the error by this text, so it has to stay at the front of the message.
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

void Dump(const Json& v, std::string& out, int indent, int depth) {
  // Starts a line indented by d levels. Without an indent it writes nothing, which lets the same
  // walk produce the compact form.
  auto newline = [&](int d) {
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case Json::Type::kNull: out += "null"; break;
    case Json::Type::kBool: out += v.as_bool() ? "true" : "false"; break;
    case Json::Type::kU64: out += std::to_string(v.as_u64()); break;
    case Json::Type::kI64: out += std::to_string(v.as_i64()); break;
    case Json::Type::kF64: out += FormatJsonNumber(v.as_f64()); break;
    case Json::Type::kString: AppendJsonString(out, v.as_string()); break;
    case Json::Type::kArray: {
      const auto& a = v.as_array();
      out.push_back('[');
      for (size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        Dump(a[i], out, indent, depth + 1);
      }
      // An empty array stays [] even in indented output; otherwise the closing bracket returns to
      // the level of the line that opened it.
      if (!a.empty()) newline(depth);
      out.push_back(']');
      break;
    }
    case Json::Type::kObject: {
      const auto& o = v.as_object();
      out.push_back('{');
      for (size_t i = 0; i < o.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        AppendJsonString(out, o[i].first);
        out.push_back(':');
        if (indent > 0) out.push_back(' ');
        Dump(o[i].second, out, indent, depth + 1);
      }
      if (!o.empty()) newline(depth);
      out.push_back('}');
      break;
    }
  }
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Json> ParseDocument() {
    SkipWs();
    ASSIGN_OR_RETURN(Json v, ParseValue(0));
    SkipWs();
    // Only whitespace may follow the value, so "1 2" is refused at the 2.
    if (pos_ != s_.size()) return Fail("trailing characters");
    return v;
  }

 private:
  Error Fail(const std::string& what) const {
    size_t line = 1, col = 0;
    size_t end = pos_ < s_.size() ? pos_ + 1 : s_.size();
    for (size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') { ++line; col = 0; } else { ++col; }
    }
    return Error::Deserialize(what + " at line " + std::to_string(line) + " column " +
                              std::to_string(col));
  }

  void SkipWs() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' ||
                                s_[pos_] == '\t')) {
      ++pos_;
    }
  }

  bool Eof() const { return pos_ >= s_.size(); }

  Result<Json> ParseValue(int depth) {
    // The outermost value has depth 0 and whatever an array or object holds is one deeper. The
    // limit bounds the recursion, so heavily nested input ends in an error and not in an exhausted
    // stack.
    if (depth > kJsonMaxDepth) return Fail(std::string(kRecursionLimit));
    if (Eof()) return Fail("EOF while parsing a value");
    char c = s_[pos_];
    switch (c) {
      case 'n': return Literal("null", Json());
      case 't': return Literal("true", Json(true));
      case 'f': return Literal("false", Json(false));
      case '"': {
        ASSIGN_OR_RETURN(std::string str, ParseString());
        return Json(std::move(str));
      }
      case '[': return ParseArray(depth);
      case '{': return ParseObject(depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
        return Fail("expected value");
    }
  }

  // Compares byte by byte so that the error points at the first wrong one. What follows the word
  // is left to the caller: "nullx" matches here and then fails in ParseDocument as trailing
  // characters.
  Result<Json> Literal(std::string_view word, Json value) {
    for (char w : word) {
      if (Eof()) return Fail("EOF while parsing a value");
      if (s_[pos_] != w) return Fail("expected ident");
      ++pos_;
    }
    return value;
  }

  Result<Json> ParseNumber() {
    size_t start = pos_;
    bool neg = false;
    if (s_[pos_] == '-') { neg = true; ++pos_; }
    if (Eof() || !isdigit(static_cast<unsigned char>(s_[pos_]))) return Fail("invalid number");
    // A leading zero is the whole integer part: for 01 the number ends after the 0, and the caller
    // refuses the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (!Eof() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    bool is_float = false;
    if (!Eof() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (Eof() || !isdigit(static_cast<unsigned char>(s_[pos_]))) return Fail("invalid number");
      while (!Eof() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    if (!Eof() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (!Eof() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (Eof() || !isdigit(static_cast<unsigned char>(s_[pos_]))) return Fail("invalid number");
      while (!Eof() && isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + pos_;
    // Without a fraction or exponent the number is tried as int64_t if it has a minus sign, else
    // as uint64_t. 18446744073709551615 still fits; 18446744073709551616 goes on to the float
    // path.
    if (!is_float) {
      if (neg) {
        int64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) return Json(v);
      } else {
        uint64_t v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) return Json(v);
      }
      // Integers out of the 64-bit range become floats, like most JSON readers.
    }
    double d = 0;
    auto r = ParseDouble(b, e, d);
    if (r.ptr != e) return Fail("invalid number");
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars leaves d alone when the value is out of range: strtod
      // tells overflow (infinite) from underflow (zero or subnormal).
      d = std::strtod(std::string(b, e).c_str(), nullptr);
    }
    // 1e400 is infinite by now and is refused, while 1e-400 has become 0 and is accepted.
    if (!std::isfinite(d)) return Fail("number out of range");
    return Json(d);
  }

  // Writes one to four bytes depending on the size of cp: U+00E9 becomes C3 A9. Surrogates are not
  // checked here; ParseString has to combine or refuse them first.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  Result<uint32_t> Hex4() {
    // Moving the cursor to the end makes the error name the end of the text, not the start of the
    // cut-off digits.
    if (pos_ + 4 > s_.size()) { pos_ = s_.size(); return Fail("EOF while parsing a string"); }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return Fail("invalid escape");
      ++pos_;
    }
    return v;
  }

  // The length of the well-formed UTF-8 sequence that starts at s_[i], a
  // byte of 0x80 or above; 0 when there is none: a lone continuation byte,
  // an overlong form, an encoded surrogate, a code point above U+10FFFF or
  // a sequence cut short.
  size_t Utf8SequenceAt(size_t i) const {
    // Past the end this gives 0, which lies in none of the accepted ranges, so a sequence cut
    // short fails without a length check of its own.
    auto byte = [&](size_t k) { return i + k < s_.size() ? static_cast<unsigned char>(s_[i + k]) : 0u; };
    auto tail = [&](size_t k) { return byte(k) >= 0x80 && byte(k) <= 0xBF; };
    const unsigned char b0 = byte(0);
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) return tail(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      // The second byte's range excludes overlong forms (E0) and surrogates (ED).
      const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
      return byte(1) >= lo && byte(1) <= hi && tail(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      // Overlong forms (F0) and code points above U+10FFFF (F4).
      const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return byte(1) >= lo && byte(1) <= hi && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
  }

  // JSON text is UTF-8: a string or key holding another byte sequence is
  // refused, rather than carried into values and terms that would print as
  // U+FFFD and match nothing that can be written back.
  Result<std::string> ParseString() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      // Bytes that need no decoding are gathered into a run and appended at once. The run ends at
      // a quote, a backslash, a control character or the end of the text, and the code below tells
      // these apart.
      size_t run = pos_;
      while (pos_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
          continue;
        }
        const size_t n = Utf8SequenceAt(pos_);
        if (n == 0) return Fail("invalid UTF-8 byte sequence in a string");
        pos_ += n;
      }
      out.append(s_.data() + run, pos_ - run);
      if (Eof()) return Fail("EOF while parsing a string");
      char c = s_[pos_];
      if (c == '"') { ++pos_; return out; }
      if (c != '\\') return Fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++pos_;
      if (Eof()) return Fail("EOF while parsing a string");
      char esc = s_[pos_++];
      switch (esc) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          ASSIGN_OR_RETURN(uint32_t cp, Hex4());
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (pos_ + 2 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              pos_ += 2;
              ASSIGN_OR_RETURN(uint32_t lo, Hex4());
              if (lo < 0xDC00 || lo >= 0xE000) return Fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              return Fail("lone leading surrogate in hex escape");
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return Fail("lone trailing surrogate in hex escape");
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          // Steps back onto the escape letter so that the error position names it and not the byte
          // after it.
          --pos_;
          return Fail("invalid escape");
      }
    }
  }

  Result<Json> ParseArray(int depth) {
    ++pos_;
    JsonArray arr;
    SkipWs();
    // The empty array is settled before the loop, so a closing bracket right after a comma can be
    // refused there: [] is valid, [1,] is not.
    if (!Eof() && s_[pos_] == ']') { ++pos_; return Json(std::move(arr)); }
    while (true) {
      SkipWs();
      ASSIGN_OR_RETURN(Json v, ParseValue(depth + 1));
      arr.push_back(std::move(v));
      SkipWs();
      if (Eof()) return Fail("EOF while parsing a list");
      if (s_[pos_] == ',') { ++pos_; SkipWs(); if (!Eof() && s_[pos_] == ']') return Fail("trailing comma"); continue; }
      if (s_[pos_] == ']') { ++pos_; return Json(std::move(arr)); }
      return Fail("expected `,` or `]`");
    }
  }

  Result<Json> ParseObject(int depth) {
    ++pos_;
    JsonObject obj;
    SkipWs();
    if (!Eof() && s_[pos_] == '}') { ++pos_; return Json(std::move(obj)); }
    while (true) {
      SkipWs();
      if (Eof()) return Fail("EOF while parsing an object");
      if (s_[pos_] != '"') return Fail("key must be a string");
      ASSIGN_OR_RETURN(std::string key, ParseString());
      SkipWs();
      if (Eof()) return Fail("EOF while parsing an object");
      if (s_[pos_] != ':') return Fail("expected `:`");
      ++pos_;
      SkipWs();
      ASSIGN_OR_RETURN(Json v, ParseValue(depth + 1));
      // Duplicate keys are appended, not merged; find picks the last one later, and no member has
      // to be searched for while parsing.
      obj.emplace_back(std::move(key), std::move(v));
      SkipWs();
      if (Eof()) return Fail("EOF while parsing an object");
      if (s_[pos_] == ',') { ++pos_; SkipWs(); if (!Eof() && s_[pos_] == '}') return Fail("trailing comma"); continue; }
      if (s_[pos_] == '}') { ++pos_; return Json(std::move(obj)); }
      return Fail("expected `,` or `}`");
    }
  }

  // Only a view: the text must outlive the parser. Parsed strings are copied out of it.
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::string Json::dump() const {
  std::string out;
  Dump(*this, out, 0, 0);
  return out;
}

// An indent of zero or less gives the same text as dump().
std::string Json::dump_pretty(int indent) const {
  std::string out;
  Dump(*this, out, indent, 0);
  return out;
}

bool IsJsonTooDeep(const Error& e) {
  // Fail adds the line and column after the text, so only the beginning can be compared.
  return e.kind() == ErrorKind::kDeserialize && e.detail().starts_with(kRecursionLimit);
}

Result<Json> ParseJson(std::string_view text) { return Parser(text).ParseDocument(); }

std::string JsonErrorText(const Error& e) {
  return e.kind() == ErrorKind::kDeserialize ? e.detail() : e.message();
}

}  // namespace quarnel
