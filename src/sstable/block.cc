#include "sstable/block.h"

#include <zstd.h>

#include <cstring>
#include <memory>

#include "common/io.h"
#include "sstable/varint.h"

namespace quarnel::sstable {

namespace {

// A decompression context per thread: readers are shared between threads.
ZSTD_DCtx* ThreadDCtx() {
  struct Holder {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    ~Holder() { ZSTD_freeDCtx(ctx); }
  };
  thread_local Holder holder;
  return holder.ctx;
}

constexpr uint64_t kUnknownSizeLimit = 1 << 20;
// A Zstandard block holds at most 128 KiB and takes at least 3 bytes, which
// bounds what a frame of n bytes can decompress to.
constexpr uint64_t kMaxZstdBlockSize = 128 << 10;

Result<OwnedBytes> Decompress(const uint8_t* src, size_t len) {
  unsigned long long size = ZSTD_getFrameContentSize(src, len);
  if (size == ZSTD_CONTENTSIZE_ERROR) return Error::DataCorruption("invalid zstd frame in block");
  uint64_t capacity = size == ZSTD_CONTENTSIZE_UNKNOWN ? kUnknownSizeLimit : size;
  if (capacity > (len / 3 + 1) * kMaxZstdBlockSize) {
    return Error::DataCorruption("invalid zstd frame in block");
  }
  std::vector<uint8_t> out(capacity);
  size_t n = ZSTD_decompressDCtx(ThreadDCtx(), out.data(), out.size(), src, len);
  if (ZSTD_isError(n)) {
    return Error::DataCorruption(std::string("failed to decompress block: ") +
                                 ZSTD_getErrorName(n));
  }
  if (size != ZSTD_CONTENTSIZE_UNKNOWN && n != size) {
    return Error::DataCorruption("failed to decompress block: size mismatch");
  }
  out.resize(n);
  return OwnedBytes::FromVector(std::move(out));
}

Error Corrupt() { return Error::DataCorruption("SSTable corruption"); }

}  // namespace

void WriteKeyHeader(uint64_t keep, uint64_t add, std::vector<uint8_t>& out) {
  if (keep < 16 && add < 16) {
    out.push_back(static_cast<uint8_t>(add * 16 + keep));
  } else {
    out.push_back(0x01);
    WriteVarint(keep, out);
    WriteVarint(add, out);
  }
}

Status AppendFramedBlock(const std::vector<uint8_t>& content, std::vector<uint8_t>& out) {
  const uint8_t* body = content.data();
  size_t body_len = content.size();
  uint8_t flag = 0;
  std::vector<uint8_t> compressed;
  if (content.size() > kCompressionThreshold) {
    compressed.resize(ZSTD_compressBound(content.size()));
    size_t n = ZSTD_compress(compressed.data(), compressed.size(), content.data(),
                             content.size(), kZstdLevel);
    if (ZSTD_isError(n)) {
      return Error::Internal(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
    }
    if (n < content.size()) {
      body = compressed.data();
      body_len = n;
      flag = 1;
    }
  }
  if (body_len + 1 > UINT32_MAX) return Error::InvalidArgument("sstable block too large");
  uint32_t len = static_cast<uint32_t>(body_len + 1);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
  out.push_back(flag);
  out.insert(out.end(), body, body + body_len);
  return OkStatus();
}

namespace {

// Decodes every key of `content` and keeps the restart points; null when the
// block is corrupt (the cursor reading it reports the error).
std::shared_ptr<const Restarts> BuildRestarts(const OwnedBytes& content, ValueKind kind) {
  BlockCursor cursor;
  if (!cursor.reset(content, kind).ok()) return nullptr;
  auto restarts = std::make_shared<Restarts>();
  while (cursor.advance()) {
    if (cursor.index() % kRestartInterval == 0) {
      // Restart keys beyond 4 GiB of keys per block cannot be indexed.
      if (restarts->keys.size() + cursor.key().size() > UINT32_MAX) return nullptr;
      restarts->add(cursor.position(), cursor.index_count(), cursor.key());
    }
  }
  if (cursor.corrupt()) return nullptr;
  restarts->finish();
  return restarts;
}

}  // namespace

Result<std::optional<RawBlock>> ReadBlock(const OwnedBytes& data, uint64_t offset,
                                          BlockCache* cache, ValueKind kind) {
  if (offset == data.size()) return std::optional<RawBlock>();
  if (offset > data.size() || data.size() - offset < 4) {
    return Error::Io("failed to read block_len");
  }
  uint32_t len = LoadU32Le(data.data() + offset);
  if (len < 2) return std::optional<RawBlock>();
  uint64_t start = offset + 4;
  if (data.size() - start < len) return Error::Io("failed to read block content");
  uint8_t flag = data[start];
  RawBlock block;
  block.next_offset = start + len;
  if (flag > 1) return Corrupt();
  if (cache) {
    if (std::optional<CachedBlock> hit = cache->get(offset)) {
      block.content = std::move(hit->content);
      block.restarts = std::move(hit->restarts);
      return std::optional<RawBlock>(std::move(block));
    }
  }
  if (flag == 0) {
    block.content = data.slice(start + 1, start + len);
  } else {
    ASSIGN_OR_RETURN(block.content, Decompress(data.data() + start + 1, len - 1));
  }
  if (cache) {
    block.restarts = BuildRestarts(block.content, kind);
    if (block.restarts) cache->put(offset, CachedBlock{block.content, block.restarts});
  }
  return std::optional<RawBlock>(std::move(block));
}

Status BlockCursor::reset(OwnedBytes content, ValueKind kind) {
  content_ = std::move(content);
  kind_ = kind;
  p_ = content_.data();
  end_ = p_ + content_.size();
  index_ = 0;
  key_.clear();
  keep_ = 0;
  bounds_.clear();
  counted_ = false;
  num_keys_ = 0;
  corrupt_ = false;
  if (kind == ValueKind::kByteRanges) {
    std::optional<uint64_t> count = ReadVarint(&p_, end_);
    if (!count || *count > static_cast<uint64_t>(end_ - p_) || *count == 0) return Corrupt();
    bounds_.resize(*count);
    uint64_t prev = 0;
    for (uint64_t i = 0; i < *count; ++i) {
      std::optional<uint64_t> d = ReadVarint(&p_, end_);
      if (!d) return Corrupt();
      prev += *d;
      bounds_[i] = prev;
    }
    num_keys_ = *count - 1;
    counted_ = true;
  }
  return OkStatus();
}

bool BlockCursor::read_long_header(uint64_t* keep, uint64_t* add) {
  std::optional<uint64_t> k = ReadVarint(&p_, end_);
  std::optional<uint64_t> a = k ? ReadVarint(&p_, end_) : std::nullopt;
  if (!a) return false;
  *keep = *k;
  *add = *a;
  return true;
}

Result<bool> BlockCursor::next() {
  if (advance()) return true;
  if (corrupt_) return Corrupt();
  return false;
}

namespace {

// Length of the common prefix of a and b from position `from` on (both are
// known to agree before it).
inline size_t CommonPrefix(std::string_view a, std::string_view b, size_t from) {
  size_t n = std::min(a.size(), b.size());
  size_t i = from;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

Result<bool> BlockCursor::seek(std::string_view target) {
  // While the current key is below the target, `match` is the length of
  // their common prefix. A following key that keeps fewer bytes than that
  // differs from the target where the previous key agreed with it, and is
  // greater; one that keeps more is still smaller. So only keys that keep
  // exactly `match` bytes are compared, and the skipped keys are never
  // rebuilt: every key's kept prefix of up to `match` bytes is the target's.
  size_t match = 0;
  if (index_ > 0) {
    if (std::string_view(key_) >= target) return true;
    match = CommonPrefix(key_, target, 0);
  }
  // Length of the previous key, to validate `keep` without rebuilding keys.
  size_t prev_len = key_.size();
  for (;;) {
    if (at_end()) {
      key_.clear();
      if (corrupt_) return Corrupt();
      return false;
    }
    uint64_t keep, add;
    uint8_t b = *p_++;
    if (b == 0x01) {
      std::optional<uint64_t> k = ReadVarint(&p_, end_);
      std::optional<uint64_t> a = k ? ReadVarint(&p_, end_) : std::nullopt;
      if (!a) return Corrupt();
      keep = *k;
      add = *a;
    } else {
      keep = b & 0x0F;
      add = b >> 4;
    }
    if (keep > prev_len || add > static_cast<uint64_t>(end_ - p_)) return Corrupt();
    const uint8_t* added = p_;
    p_ += add;
    ++index_;
    prev_len = keep + add;
    bool ge;
    if (index_ > 1 && keep < match) {
      ge = true;
    } else if (index_ > 1 && keep > match) {
      continue;
    } else {
      // keep == match (or the block's first key, keep 0 <= match): compare
      // the new bytes with the target from `keep` on.
      size_t i = 0;
      size_t tail = target.size() - static_cast<size_t>(std::min<uint64_t>(target.size(), keep));
      size_t n = std::min<size_t>(add, tail);
      while (i < n && added[i] == static_cast<uint8_t>(target[keep + i])) ++i;
      size_t lcp = keep + i;
      ge = lcp == target.size() ||
           (i < add && added[i] > static_cast<uint8_t>(target[lcp]));
      if (!ge) {
        match = lcp;
        continue;
      }
    }
    keep_ = keep;
    key_.assign(target.substr(0, keep));
    key_.append(reinterpret_cast<const char*>(added), add);
    return true;
  }
}

}  // namespace quarnel::sstable
