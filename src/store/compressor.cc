#include "store/compressor.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/io.h"

namespace quarnel {
namespace {

constexpr const char* kNotCompletelyDecompressed =
    "doc store block not completely decompressed, data corruption";

// LZ4 cannot expand a byte of input to more than 255 bytes of output; a
// length prefix beyond that bound is corrupt and must not drive an
// allocation.
constexpr uint64_t kLz4MaxRatio = 255;

}  // namespace

const char* CompressorName(Compressor c) {
  switch (c) {
    case Compressor::kNone: return "none";
    case Compressor::kLz4: return "lz4";
  }
  return "none";
}

std::optional<Compressor> CompressorFromName(std::string_view name) {
  if (name == "none") return Compressor::kNone;
  if (name == "lz4") return Compressor::kLz4;
  return std::nullopt;
}

Result<Compressor> CompressorFromId(uint8_t id) {
  switch (id) {
    case 0: return Compressor::kNone;
    case 1: return Compressor::kLz4;
    default: return Error::DataCorruption("unknown compressor id " + std::to_string(id));
  }
}

BlockCompressor::BlockCompressor(Compressor c, uint32_t level)
    : compressor_(c), level_(std::min(level, kMaxLz4Level)) {
  if (c == Compressor::kLz4) {
    lz4_state_ = std::malloc(static_cast<size_t>(level_ > 0 ? LZ4_sizeofStateHC() : LZ4_sizeofState()));
  }
}

BlockCompressor::~BlockCompressor() { std::free(lz4_state_); }

Status BlockCompressor::compress(std::span<const uint8_t> block, std::vector<uint8_t>& out) {
  if (block.size() > kMaxBlockBytes) {
    return Error::InvalidArgument("doc store block of " + std::to_string(block.size()) +
                                  " bytes exceeds the largest block size");
  }
  if (compressor_ == Compressor::kNone) {
    out.assign(block.begin(), block.end());
    return OkStatus();
  }
  if (lz4_state_ == nullptr) return Error::System("out of memory for the LZ4 state");
  const int src_len = static_cast<int>(block.size());
  const int bound = LZ4_compressBound(src_len);
  // Sized for the worst case before compressing, so compression cannot fail
  // for lack of room.
  out.resize(4 + static_cast<size_t>(bound));
  const uint32_t len = static_cast<uint32_t>(block.size());
  std::memcpy(out.data(), &len, 4);
  const char* src = reinterpret_cast<const char*>(block.data());
  char* dst = reinterpret_cast<char*>(out.data() + 4);
  const int n = level_ > 0
                    ? LZ4_compress_HC_extStateHC(lz4_state_, src, dst, src_len, bound, static_cast<int>(level_))
                    : LZ4_compress_fast_extState(lz4_state_, src, dst, src_len, bound, 1);
  if (n <= 0 && src_len > 0) return Error::Internal("LZ4 compression failed");
  out.resize(4 + static_cast<size_t>(n));
  return OkStatus();
}

Result<size_t> Lz4BlockLength(std::span<const uint8_t> compressed) {
  if (compressed.size() < 4) return Error::DataCorruption(kNotCompletelyDecompressed);
  const uint32_t len = LoadU32Le(compressed.data());
  const size_t payload = compressed.size() - 4;
  if (len > kMaxBlockBytes || len > payload * kLz4MaxRatio + 16 ||
      payload > static_cast<size_t>(INT32_MAX)) {
    return Error::DataCorruption(kNotCompletelyDecompressed);
  }
  return static_cast<size_t>(len);
}

Status DecompressLz4PrefixInto(std::span<const uint8_t> compressed, size_t prefix, BlockBuffer& buf) {
  buf.size = 0;
  buf.full_size = 0;
  ASSIGN_OR_RETURN(const size_t len, Lz4BlockLength(compressed));
  const size_t want = std::min(prefix, len);
  if (buf.capacity < len || buf.data == nullptr) {
    // Not zero-filled: the decoder overwrites every byte it reports. Sized
    // for the whole block so that the buffer can be reused for any block.
    buf.data = std::make_unique_for_overwrite<uint8_t[]>(len == 0 ? 1 : len);
    buf.capacity = len == 0 ? 1 : len;
  }
  const uint8_t* src = compressed.data() + 4;
  const size_t payload = compressed.size() - 4;
  // A block fetched at random is usually cold: request its lines at once
  // instead of letting the decoder stall on them one stream at a time. A
  // prefix reads about its share of the input.
  const size_t ahead = want == len ? payload : std::min(payload, payload * want / (len == 0 ? 1 : len) + 256);
  for (size_t off = 0; off < ahead; off += 64) __builtin_prefetch(src + off);
  char* dst = reinterpret_cast<char*>(buf.data.get());
  const int n = want == len
                    ? LZ4_decompress_safe(reinterpret_cast<const char*>(src), dst, static_cast<int>(payload),
                                          static_cast<int>(len))
                    : LZ4_decompress_safe_partial(reinterpret_cast<const char*>(src), dst, static_cast<int>(payload),
                                                  static_cast<int>(want), static_cast<int>(len));
  if (n < 0 || static_cast<size_t>(n) != want) {
    return Error::DataCorruption(kNotCompletelyDecompressed);
  }
  buf.size = want;
  buf.full_size = len;
  return OkStatus();
}

Status DecompressLz4Into(std::span<const uint8_t> compressed, BlockBuffer& buf) {
  return DecompressLz4PrefixInto(compressed, SIZE_MAX, buf);
}

Result<OwnedBytes> DecompressBlock(Compressor c, const OwnedBytes& compressed) {
  if (c == Compressor::kNone) return compressed;
  auto buf = std::make_shared<BlockBuffer>();
  RETURN_IF_ERROR(DecompressLz4Into(compressed.span(), *buf));
  const uint8_t* data = buf->data.get();
  const size_t size = buf->size;
  return OwnedBytes(std::shared_ptr<const void>(std::move(buf), data),
                    std::span<const uint8_t>(data, size));
}

}  // namespace quarnel
