// CRC-32 with the IEEE 802.3 polynomial (the one zlib computes), one-shot
// and incremental. Used for the checksum in segment file footers and for the
// change detection of the metadata file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarnel {

// Continues the checksum `crc` (0 for a fresh one) over `len` bytes.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t len);

inline uint32_t Crc32(std::span<const uint8_t> data) {
  return Crc32Update(0, data.data(), data.size());
}
inline uint32_t Crc32(std::string_view s) {
  return Crc32Update(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Incremental form: feed bytes in any number of pieces; the result equals the
// one-shot checksum of their concatenation.
class Crc32Hasher {
 public:
  void update(const uint8_t* data, size_t len) { crc_ = Crc32Update(crc_, data, len); }
  void update(std::span<const uint8_t> data) { update(data.data(), data.size()); }
  void update(std::string_view s) {
    update(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  uint32_t finalize() const { return crc_; }

 private:
  uint32_t crc_ = 0;
};

}  // namespace quarnel
