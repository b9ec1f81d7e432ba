// ByteWriter: the sink every serializer writes to (a file writer of a
// directory, a composite-file sub-writer, or an in-memory buffer). It counts
// the bytes written so that formats can record offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quarnel {

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Appends `len` bytes.
  virtual Status write(const uint8_t* data, size_t len) = 0;
  // Pushes buffered bytes down to the underlying sink (not necessarily durable).
  virtual Status flush() = 0;
  // Number of bytes written through this writer so far.
  virtual uint64_t written() const = 0;

  Status write(std::span<const uint8_t> bytes) { return write(bytes.data(), bytes.size()); }
  Status write(std::string_view s) {
    return write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  Status write_u8(uint8_t v) { return write(&v, 1); }
  Status write_u16_le(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return write(b, 2);
  }
  Status write_u32_le(uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return write(b, 4);
  }
  Status write_u64_le(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return write(b, 8);
  }
};

// A ByteWriter into a growable in-memory buffer.
class VecWriter final : public ByteWriter {
 public:
  Status write(const uint8_t* data, size_t len) override {
    buf_.insert(buf_.end(), data, data + len);
    return OkStatus();
  }
  using ByteWriter::write;
  Status flush() override { return OkStatus(); }
  uint64_t written() const override { return buf_.size(); }

  const std::vector<uint8_t>& data() const { return buf_; }
  std::vector<uint8_t> take() { return std::move(buf_); }

 private:
  std::vector<uint8_t> buf_;
};

// Little-endian fixed-width reads from a byte pointer (no bounds check; the
// caller has checked the length).
inline uint16_t LoadU16Le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32Le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // x86-64 and aarch64 Linux are little-endian
}
inline uint64_t LoadU64Le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace quarnel
