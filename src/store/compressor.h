// Block compressors of the document store. A block is compressed on its own
// so that fetching one document decompresses one block at most.
//
// Compressed block layout: with kNone the block as is; with kLz4 the
// uncompressed length as u32 little-endian followed by the block in the LZ4
// block format (no frame). The compressor id is the byte kept in the store
// footer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel {

enum class Compressor : uint8_t { kNone = 0, kLz4 = 1 };

// "none" or "lz4", the names index settings use.
const char* CompressorName(Compressor c);
// The compressor of a name ("none" or "lz4"), or nothing for any other name.
std::optional<Compressor> CompressorFromName(std::string_view name);
// The compressor of a footer id; any id but 0 and 1 is data corruption
// ("unknown compressor id <id>").
Result<Compressor> CompressorFromId(uint8_t id);

// The largest block (uncompressed) either compressor accepts.
inline constexpr size_t kMaxBlockBytes = 0x7E000000;

// Reusable compression state (the LZ4 hash table), so that compressing a
// block allocates nothing once the output buffer has grown.
// LZ4 levels: 0 is the fast mode; 1 to 12 the high-compression mode at that
// level (smaller blocks, slower to write, the same format and decoding
// speed). Higher levels are taken as 12.
inline constexpr uint32_t kMaxLz4Level = 12;

class BlockCompressor {
 public:
  explicit BlockCompressor(Compressor c, uint32_t level = 0);
  ~BlockCompressor();
  BlockCompressor(const BlockCompressor&) = delete;
  BlockCompressor& operator=(const BlockCompressor&) = delete;

  Compressor compressor() const { return compressor_; }

  // Replaces `out` by the compressed form of `block`. Blocks larger than
  // kMaxBlockBytes are refused with an invalid-argument error.
  Status compress(std::span<const uint8_t> block, std::vector<uint8_t>& out);

 private:
  Compressor compressor_;
  uint32_t level_ = 0;
  void* lz4_state_ = nullptr;
};

// A reusable buffer for decompressed blocks: `size` bytes decoded of a block
// of `full_size` bytes (all of it unless a prefix was asked for).
struct BlockBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  size_t size = 0;
  size_t full_size = 0;
  bool complete() const { return size == full_size; }
};

// The decompressed length an LZ4 compressed block announces (its u32
// prefix); data corruption when the block is too short to hold one.
Result<size_t> Lz4BlockLength(std::span<const uint8_t> compressed);

// Decompresses an LZ4 compressed block (length prefix and LZ4 block) into
// `buf`, growing it when it is too small. Errors as DecompressBlock.
Status DecompressLz4Into(std::span<const uint8_t> compressed, BlockBuffer& buf);
// Decompresses only the first `prefix` bytes of the block (all of it when
// `prefix` reaches its length): LZ4 decodes front to back, so a document
// near the start of a block costs a fraction of the whole.
Status DecompressLz4PrefixInto(std::span<const uint8_t> compressed, size_t prefix, BlockBuffer& buf);

// The decompressed form of a compressed block: with kNone a view of the
// input itself (no copy), with kLz4 a new buffer. A block that does not
// decompress to exactly its announced length is data corruption ("doc store
// block not completely decompressed, data corruption").
Result<OwnedBytes> DecompressBlock(Compressor c, const OwnedBytes& compressed);

}  // namespace quarnel
