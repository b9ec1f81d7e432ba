// Ipv6Addr: an IP address as the 16 bytes of an IPv6 address in network
// order. IPv4 addresses are held IPv4-mapped (::ffff:a.b.c.d), so one value
// type and one term encoding serve both families.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

struct Ipv6Addr {
  std::array<uint8_t, 16> octets{};

  static Ipv6Addr FromV4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return Ipv6Addr{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}};
  }
  // As an unsigned 128-bit number (the order of addresses).
  static Ipv6Addr FromU128(unsigned __int128 v);
  unsigned __int128 to_u128() const;

  // True for ::ffff:a.b.c.d.
  bool is_ipv4_mapped() const;

  // RFC 5952 text: lower-case hex, the longest run (leftmost on a tie) of two
  // or more zero groups written as "::"; IPv4-mapped addresses as
  // "::ffff:a.b.c.d".
  std::string ToString() const;
  // Dotted IPv4 text for an IPv4-mapped address, else ToString().
  std::string ToDisplayString() const;

  auto operator<=>(const Ipv6Addr&) const = default;
};

// The error text of a failed parse.
inline constexpr const char* kInvalidIpSyntax = "invalid IP address syntax";

// Parses an IPv4 address (four decimal octets, no leading zeros) or an IPv6
// address (RFC 4291 text, with "::" and an optional trailing dotted IPv4
// part; no zone index). IPv4 gives the IPv4-mapped address.
std::optional<Ipv6Addr> ParseIpAddr(std::string_view text);

}  // namespace quarnel
