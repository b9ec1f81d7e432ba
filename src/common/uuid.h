// Uuid: 128-bit identifiers, random version 4 UUIDs drawn from the operating
// system's random source, with the hyphenated 36-character form and the
// 32-hex-digit form (both lower case).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quarnel {

class Uuid {
 public:
  Uuid() = default;
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A random version 4 (variant RFC 4122) UUID. Fails with a system error
  // only when the operating system cannot supply random bytes.
  static Result<Uuid> NewV4();

  // Accepts the hyphenated form (8-4-4-4-12) and the 32-digit form, in
  // either letter case; nothing else.
  static std::optional<Uuid> Parse(std::string_view text);

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  // "67e55044-10b1-426f-9247-bb680e5fe0c8"
  std::string hyphenated() const;
  // "67e5504410b1426f9247bb680e5fe0c8"
  std::string simple() const;

  bool operator==(const Uuid& o) const { return bytes_ == o.bytes_; }
  auto operator<=>(const Uuid& o) const { return bytes_ <=> o.bytes_; }

 private:
  std::array<uint8_t, 16> bytes_{};
};

// Fills `buf` with bytes from the operating system's random source.
Status FillRandomBytes(uint8_t* buf, size_t len);

}  // namespace quarnel
