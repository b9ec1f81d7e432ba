/*
 * Parses IPv4 and IPv6 text into sixteen octets, most significant first, and writes them back in
 * shortened form. ParseIpAddr tries dotted IPv4, then IPv6, where the groups on either side of
 * "::" are read apart and joined with zeros between. ToString does the opposite: it finds the
 * longest run of zero groups and replaces it with "::".
 */
#include "schema/ip_addr.h"

#include <vector>

namespace quarnel {

namespace {

// Needs exactly four decimal parts and no other text. It may have written some of out before it
// fails, so callers use out only on success.
bool ParseV4(std::string_view s, uint8_t out[4]) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= s.size() || s[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    unsigned v = 0;
    // The three-digit cap keeps v at 999 or less. In "1234" the fourth digit is left over and
    // fails the test for a dot or for the end.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) {
      v = v * 10 + static_cast<unsigned>(s[pos] - '0');
      ++pos;
    }
    const size_t len = pos - start;
    if (len == 0 || v > 255) return false;
    if (len > 1 && s[start] == '0') return false;  // no leading zeros
    out[part] = static_cast<uint8_t>(v);
  }
  return pos == s.size();
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses colon-separated 16-bit groups; when `allow_v4_tail`, the last piece
// may be a dotted IPv4 address standing for two groups.
bool ParseGroups(std::string_view s, bool allow_v4_tail, std::vector<uint16_t>& out) {
  // Empty text is no groups, not an error: it is what stands beside the gap in "::1" or "1::".
  if (s.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = s.find(':', start);
    std::string_view piece = s.substr(start, end == std::string_view::npos ? s.npos : end - start);
    const bool last = end == std::string_view::npos;
    if (last && allow_v4_tail && piece.find('.') != std::string_view::npos) {
      uint8_t v4[4];
      if (!ParseV4(piece, v4)) return false;
      out.push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      out.push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      return true;
    }
    // An empty piece comes from a stray colon, as in "1:" or ":1".
    if (piece.empty() || piece.size() > 4) return false;
    unsigned v = 0;
    for (char c : piece) {
      int h = HexVal(c);
      if (h < 0) return false;
      v = v << 4 | static_cast<unsigned>(h);
    }
    out.push_back(static_cast<uint16_t>(v));
    if (last) return true;
    start = end + 1;
  }
}

bool ParseV6(std::string_view s, Ipv6Addr* out) {
  std::vector<uint16_t> head, tail;
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(s, true, head) || head.size() != 8) return false;
  } else {
    std::string_view after = s.substr(gap + 2);
    // A second "::" would leave it unclear how many zero groups each one stands for.
    if (after.find("::") != std::string_view::npos) return false;
    if (!ParseGroups(s.substr(0, gap), false, head)) return false;
    if (!ParseGroups(after, true, tail)) return false;
    // The gap must stand for at least one group, so at most seven may be written out.
    if (head.size() + tail.size() > 7) return false;
  }
  uint16_t groups[8] = {};
  for (size_t i = 0; i < head.size(); ++i) groups[i] = head[i];
  // The tail is aligned to the end: for "::1" its one group lands in groups[7], and the rest stay
  // zero.
  for (size_t i = 0; i < tail.size(); ++i) groups[8 - tail.size() + i] = tail[i];
  for (int i = 0; i < 8; ++i) {
    out->octets[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    out->octets[2 * i + 1] = static_cast<uint8_t>(groups[i]);
  }
  return true;
}

}  // namespace

Ipv6Addr Ipv6Addr::FromU128(unsigned __int128 v) {
  Ipv6Addr ip;
  // Fills from the last octet, so the lowest byte of v ends up at index 15.
  for (int i = 15; i >= 0; --i) {
    ip.octets[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return ip;
}

unsigned __int128 Ipv6Addr::to_u128() const {
  unsigned __int128 v = 0;
  for (uint8_t b : octets) v = v << 8 | b;
  return v;
}

// Mapped addresses have ten zero octets and then two of 0xFF; the IPv4 address is in the last
// four.
bool Ipv6Addr::is_ipv4_mapped() const {
  for (int i = 0; i < 10; ++i) {
    if (octets[i] != 0) return false;
  }
  return octets[10] == 0xFF && octets[11] == 0xFF;
}

namespace {
std::string V4Text(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}
}  // namespace

std::string Ipv6Addr::ToString() const {
  if (is_ipv4_mapped()) return "::ffff:" + V4Text(&octets[12]);
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(octets[2 * i] << 8 | octets[2 * i + 1]);
  int best_start = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of two runs of equal length.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as 0, not shortened.
  if (best_len < 2) best_start = -1;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // With the loop's own increment this skips the whole run. For 2001:db8::1 the run is groups
      // 2 to 6, so i goes from 2 to 6 and then to 7.
      i += best_len - 1;
      continue;
    }
    // No colon is added at the start or right after "::".
    if (!out.empty() && out.back() != ':') out.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int nib = (g[i] >> shift) & 0xF;
      // Skips leading zeros but writes the last digit in any case, so a zero group gives "0".
      if (nib != 0 || started || shift == 0) {
        out.push_back(kHex[nib]);
        started = true;
      }
    }
  }
  return out;
}

// Shows a mapped address as plain dotted IPv4, where ToString keeps the "::ffff:" prefix.
std::string Ipv6Addr::ToDisplayString() const {
  return is_ipv4_mapped() ? V4Text(&octets[12]) : ToString();
}

std::optional<Ipv6Addr> ParseIpAddr(std::string_view text) {
  uint8_t v4[4];
  if (ParseV4(text, v4)) return Ipv6Addr::FromV4(v4[0], v4[1], v4[2], v4[3]);
  Ipv6Addr ip;
  // The colon test spares text that cannot be IPv6 from the full parse.
  if (text.find(':') != std::string_view::npos && ParseV6(text, &ip)) return ip;
  return std::nullopt;
}

}  // namespace quarnel
