/*
 * Converts between bytes and padded base64 text. Both directions work on groups of 3 bytes and 4
 * symbols through a 24-bit integer and treat the shorter last group apart. The decoder first
 * checks the symbols, their count and the padding, and only then writes output; the one check left
 * for the end is on the spare bits of the last symbol. Failures go through Fail, which fills the
 * optional error and returns false.
 */
#include "common/base64.h"

#include <array>

namespace quarnel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time: 'A' maps to 0, '/' to 63, and bytes outside the alphabet, "="
// among them, to -1. Lookups cast to uint8_t first, since a plain char may be negative.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

bool Fail(Base64Error* error, Base64Error::Kind kind, size_t offset = 0, uint8_t byte = 0) {
  if (error != nullptr) *error = Base64Error{kind, offset, byte};
  return false;
}

}  // namespace

std::string Base64Error::message() const {
  switch (kind) {
    case Kind::kInvalidByte:
      return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
    case Kind::kInvalidLength: return "Invalid input length.";
    case Kind::kInvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
             ".";
    case Kind::kInvalidPadding: return "Invalid padding";
  }
  return "Invalid base64";
}

std::string Base64Encode(std::span<const uint8_t> b) {
  std::string out;
  // Rounds up to whole groups, which is the exact output size: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    // "foo" is 0x666F6F, which splits into the 6-bit values 25, 38, 61, 47, or "Zm9v". The first
    // symbol needs no mask because v has only 24 bits.
    uint32_t v = static_cast<uint32_t>(b[i]) << 16 | static_cast<uint32_t>(b[i + 1]) << 8 | b[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = b.size() - i;
  if (rest == 1) {
    // Eight bits fill one symbol and two bits of the next; the other four are zero, as
    // Base64Decode demands. 'f' (0x66) gives 25 and 32, so "Zg==".
    uint32_t v = static_cast<uint32_t>(b[i]) << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    uint32_t v = static_cast<uint32_t>(b[i]) << 16 | static_cast<uint32_t>(b[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

bool Base64Decode(std::string_view s, std::vector<uint8_t>& out, Base64Error* error) {
  using K = Base64Error::Kind;
  out.clear();
  // Symbols are everything before the first "="; what follows must be padding.
  size_t symbols = s.find('=');
  if (symbols == std::string_view::npos) symbols = s.size();
  // Every byte before the padding must be in the alphabet.
  for (size_t i = 0; i < symbols; ++i) {
    if (kDecode[static_cast<uint8_t>(s[i])] < 0) {
      return Fail(error, K::kInvalidByte, i, static_cast<uint8_t>(s[i]));
    }
  }
  const size_t rem = symbols % 4;
  // One leftover symbol carries 6 bits, too few for a byte. This comes before the padding checks,
  // so "Zm9vY" reports its length and not missing padding.
  if (rem == 1) return Fail(error, K::kInvalidLength);
  // The tail: only "=" bytes, exactly as many as complete the last quantum.
  for (size_t i = symbols; i < s.size(); ++i) {
    if (s[i] != '=') {
      // A symbol after padding has started: the padding is in the wrong place.
      if (kDecode[static_cast<uint8_t>(s[i])] >= 0) {
        // Blames the first "=" and not the symbol after it: "Zg==Zg==" fails at offset 2.
        return Fail(error, K::kInvalidByte, symbols, '=');
      }
      return Fail(error, K::kInvalidByte, i, static_cast<uint8_t>(s[i]));
    }
  }
  const size_t pad = s.size() - symbols;
  // Two leftover symbols need "==", three need "=", and complete groups need none.
  const size_t want_pad = rem == 0 ? 0 : 4 - rem;
  if (pad != want_pad) {
    // "=" inside a complete quantum, e.g. "AAAA=" or "AA=A".
    if (rem == 0 && pad > 0) return Fail(error, K::kInvalidByte, symbols, '=');
    return Fail(error, K::kInvalidPadding);
  }
  out.reserve(symbols / 4 * 3 + 2);
  size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    // No lookup can yield -1 here, since the first loop has checked each symbol.
    uint32_t v = static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i])]) << 18 |
                 static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i + 1])]) << 12 |
                 static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i + 2])]) << 6 |
                 static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i + 3])]);
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  if (rem == 2) {
    uint32_t a = static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i])]);
    uint32_t b = static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i + 1])]);
    // The low four bits of the second symbol have no place in the single output byte. In "Zh==",
    // 'h' is 33 and leaves 1, so it is rejected; otherwise two texts would decode to the same
    // byte.
    if (b & 0x0F) return Fail(error, K::kInvalidLastSymbol, i + 1, static_cast<uint8_t>(s[i + 1]));
    out.push_back(static_cast<uint8_t>(a << 2 | b >> 4));
  } else if (rem == 3) {
    uint32_t a = static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i])]);
    uint32_t b = static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i + 1])]);
    uint32_t c = static_cast<uint32_t>(kDecode[static_cast<uint8_t>(s[i + 2])]);
    if (c & 0x03) return Fail(error, K::kInvalidLastSymbol, i + 2, static_cast<uint8_t>(s[i + 2]));
    out.push_back(static_cast<uint8_t>(a << 2 | b >> 4));
    // Joins four bits of b with the upper four of c: in "Zm8=", b is 38 and c is 60, so 6 << 4 |
    // 15 gives 111, or 'o'.
    out.push_back(static_cast<uint8_t>((b & 0x0F) << 4 | c >> 2));
  }
  return true;
}

}  // namespace quarnel
