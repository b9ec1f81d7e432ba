/*
 * Makes, parses and prints 16-byte identifiers. NewV4 fills the bytes from the system's random
 * source and then overwrites the version and variant bits, while Parse reduces both accepted
 * spellings to 32 digits before decoding. The hyphenated form is cut from the simple one.
 */
#include "common/uuid.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/random.h>

#include <cstring>

namespace quarnel {

Status FillRandomBytes(uint8_t* buf, size_t len) {
#ifdef __wasi__
  // WASI's random_get, behind wasi-libc's one entry to it (no getrandom).
  arc4random_buf(buf, len);
  return OkStatus();
#else
  size_t done = 0;
  while (done < len) {
    // May return fewer bytes than asked, so each pass continues at buf + done.
    ssize_t n = getrandom(buf + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::System(std::string("random source: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return OkStatus();
#endif
}

Result<Uuid> Uuid::NewV4() {
  std::array<uint8_t, 16> b;
  RETURN_IF_ERROR(FillRandomBytes(b.data(), b.size()));
  // Keeps the low four bits: 0xAB becomes 0x4B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // Forces the top two bits to 10: 0xFF becomes 0xBF.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(b);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Uuid> Uuid::Parse(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      bool hyphen_pos = i == 8 || i == 13 || i == 18 || i == 23;
      // Rejects a missing hyphen as well as a stray one, which leaves exactly 32 characters in
      // digits.
      if (hyphen_pos != (text[i] == '-')) return std::nullopt;
      if (!hyphen_pos) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = std::string(text);
  } else {
    return std::nullopt;
  }
  std::array<uint8_t, 16> b;
  for (size_t i = 0; i < 16; ++i) {
    int hi = HexValue(digits[2 * i]);
    int lo = HexValue(digits[2 * i + 1]);
    // Non-hex characters, including hyphens in the 32-character form, are caught here.
    if (hi < 0 || lo < 0) return std::nullopt;
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return Uuid(b);
}

std::string Uuid::simple() const {
  std::string out;
  out.reserve(32);
  for (uint8_t v : bytes_) {
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 15]);
  }
  return out;
}

std::string Uuid::hyphenated() const {
  std::string s = simple();
  return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) +
         "-" + s.substr(20);
}

}  // namespace quarnel
