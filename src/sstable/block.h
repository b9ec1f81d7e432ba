// Blocks of a sorted string table: framing, compression and the
// delta-encoded keys with their values.
//
// Block frame: u32 LE (content length + 1), one flag byte (1: Zstandard),
// the content. A length field below 2 ends the block sequence.
// Content: the values section, then for each key a header (keep, add) and
// the `add` new bytes; keep counts the bytes shared with the previous key of
// the same block. Header: one byte add * 16 + keep when both are below 16,
// otherwise 0x01, varint(keep), varint(add).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/owned_bytes.h"
#include "common/result.h"
#include "sstable/block_cache.h"

namespace quarnel::sstable {

// The kind of the values stored with the keys.
enum class ValueKind : uint8_t {
  kEmpty,       // no value: a key's position is its ordinal
  kByteRanges,  // contiguous byte ranges [start, end)
};

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

inline constexpr size_t kCompressionThreshold = 2048;
inline constexpr int kZstdLevel = 3;

// Appends the key header for (keep, add).
void WriteKeyHeader(uint64_t keep, uint64_t add, std::vector<uint8_t>& out);

// Appends a framed block of `content`, compressed when it is longer than
// 2048 bytes and compression makes it smaller.
Status AppendFramedBlock(const std::vector<uint8_t>& content, std::vector<uint8_t>& out);

// A block read from the table: its (decompressed) content and the offset of
// the following block.
struct RawBlock {
  OwnedBytes content;
  uint64_t next_offset = 0;
  // Restart points, when the block came through a cache (else null).
  std::shared_ptr<const Restarts> restarts;
};

// Reads the block that starts at `offset` of `data`; nullopt at the end of
// the block sequence (a length field below 2, or no bytes left). With a
// cache, the block is looked up there first, and a block read from the data
// is added to it with its restart points (keys decoded as `kind`).
Result<std::optional<RawBlock>> ReadBlock(const OwnedBytes& data, uint64_t offset,
                                          BlockCache* cache = nullptr,
                                          ValueKind kind = ValueKind::kEmpty);

// Sequential decoder of one block's keys and values.
class BlockCursor {
 public:
  // Parses the values section; keys are decoded by next().
  Status reset(OwnedBytes content, ValueKind kind);

  // Moves to the next key of the block; false after the last one.
  Result<bool> next();

  // next() without the error wrapper, for tight loops: false after the last
  // key or on corrupt data, which corrupt() then reports.
  bool advance() {
    if (at_end()) return false;
    uint64_t keep, add;
    uint8_t b = *p_++;
    if (b != 0x01) {
      keep = b & 0x0F;
      add = b >> 4;
    } else if (!read_long_header(&keep, &add)) {
      return fail();
    }
    if (keep > key_.size() || add > static_cast<uint64_t>(end_ - p_)) return fail();
    key_.resize(keep);
    key_.append(reinterpret_cast<const char*>(p_), add);
    p_ += add;
    keep_ = keep;
    ++index_;
    return true;
  }
  bool corrupt() const { return corrupt_; }

  // Continues decoding from a restart point of this block's content.
  void resume(const RestartPoint& r, std::string_view key) {
    p_ = content_.data() + r.pos;
    index_ = r.count;
    key_.assign(key);
    keep_ = 0;
  }
  // Position of the next key header within the content.
  uint64_t position() const { return static_cast<uint64_t>(p_ - content_.data()); }

  const std::string& key() const { return key_; }
  // Bytes the current key shares with the previous one of the block.
  size_t keep() const { return keep_; }
  // 0-based position of the current key in the block.
  uint64_t index() const { return index_ - 1; }
  // Number of keys decoded so far.
  uint64_t index_count() const { return index_; }
  ByteRange value() const {
    return kind_ == ValueKind::kByteRanges && index_ > 0
               ? ByteRange{bounds_[index_ - 1], bounds_[index_]}
               : ByteRange{};
  }

  // Skips keys until the current one is >= `target`; false when every
  // remaining key of the block is smaller. Compares only the new bytes of
  // each key, so a block is searched without rebuilding every key.
  Result<bool> seek(std::string_view target);

 private:
  // True when no key is left; flags trailing bytes after the last counted
  // key as corruption.
  bool at_end() {
    if (counted_ ? index_ >= num_keys_ : p_ >= end_) {
      if (counted_ && p_ != end_) corrupt_ = true;
      return true;
    }
    return false;
  }
  bool fail() {
    corrupt_ = true;
    p_ = end_;
    return false;
  }
  bool read_long_header(uint64_t* keep, uint64_t* add);

  OwnedBytes content_;
  ValueKind kind_ = ValueKind::kEmpty;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  std::vector<uint64_t> bounds_;
  bool counted_ = false;  // the values section gave the key count
  uint64_t num_keys_ = 0;
  bool corrupt_ = false;
  uint64_t index_ = 0;  // number of keys decoded so far
  std::string key_;
  size_t keep_ = 0;
};

}  // namespace quarnel::sstable
