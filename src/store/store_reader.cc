#include "store/store_reader.h"

#include <string>

#include "common/io.h"
#include "common/mutex.h"

namespace quarnel {
namespace {

constexpr const char* kWrongBlock = "Attempted to read doc from wrong block";

Error LookupFailed(DocId doc) {
  return Error::InvalidArgument("Failed to lookup Doc #" + std::to_string(doc) + ".");
}

}  // namespace

std::shared_ptr<BlockBuffer> BlockCache::get(uint64_t key) {
  MutexLock g(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) {
    ++misses_;
    return nullptr;
  }
  ++hits_;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->second;
}

std::shared_ptr<BlockBuffer> BlockCache::put(uint64_t key, std::shared_ptr<BlockBuffer> block) {
  MutexLock g(mu_);
  auto it = map_.find(key);
  if (it != map_.end()) {
    // Another thread decompressed the same block meanwhile, or a shorter
    // prefix of it is cached: keep one copy, the longer.
    lru_.splice(lru_.begin(), lru_, it->second);
    if (block->size > it->second->second->size) it->second->second = std::move(block);
    return it->second->second;
  }
  lru_.emplace_front(key, block);
  map_.emplace(key, lru_.begin());
  if (lru_.size() > capacity_) {
    std::shared_ptr<BlockBuffer> evicted = std::move(lru_.back().second);
    map_.erase(lru_.back().first);
    lru_.pop_back();
    // Reused only when this thread provably holds the last reference: a
    // use_count() of one alone does not order the other readers' last reads
    // before our rewrite (the count is read without synchronisation).
    std::weak_ptr<BlockBuffer> probe = evicted;
    if (evicted.use_count() == 1 && spares_.size() < 4) {
      std::shared_ptr<BlockBuffer> only = std::move(evicted);
      // lock() on the weak reference synchronises with every release.
      if (probe.lock().use_count() == 2) spares_.push_back(std::move(only));
    }
  }
  return block;
}

std::shared_ptr<BlockBuffer> BlockCache::take_spare() {
  {
    MutexLock g(mu_);
    if (!spares_.empty()) {
      std::shared_ptr<BlockBuffer> b = std::move(spares_.back());
      spares_.pop_back();
      return b;
    }
  }
  return std::make_shared<BlockBuffer>();
}

StoreCacheStats BlockCache::stats() const {
  MutexLock g(mu_);
  return StoreCacheStats{hits_, misses_, lru_.size()};
}

StoreReader::StoreReader(OwnedBytes blocks, SkipIndex skip, uint32_t version, Compressor c,
                         size_t cache_blocks)
    : blocks_(std::move(blocks)),
      skip_index_(std::move(skip)),
      version_(version),
      compressor_(c),
      cache_(cache_blocks > 0 ? std::make_unique<BlockCache>(cache_blocks) : nullptr) {}

Result<std::unique_ptr<StoreReader>> StoreReader::Open(OwnedBytes body, size_t cache_blocks) {
  if (body.size() < kStoreFooterSize) {
    return Error::DataCorruption(
        "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=" +
        std::to_string(body.size()) + ").");
  }
  const size_t footer_start = body.size() - kStoreFooterSize;
  const uint8_t* footer = body.data() + footer_start;
  const uint32_t version = LoadU32Le(footer);
  if (version != kStoreVersion1 && version != kStoreVersion) {
    return Error::DataCorruption("Invalid doc store version " + std::to_string(version));
  }
  const uint64_t skip_offset = LoadU64Le(footer + 4);
  ASSIGN_OR_RETURN(Compressor compressor, CompressorFromId(footer[12]));
  if (skip_offset > footer_start) {
    return Error::DataCorruption("doc store skip index offset " + std::to_string(skip_offset) +
                                 " lies beyond the store (len=" + std::to_string(footer_start) +
                                 ")");
  }
  OwnedBytes blocks = body.slice(0, static_cast<size_t>(skip_offset));
  ASSIGN_OR_RETURN(SkipIndex skip,
                   SkipIndex::Open(body.slice(static_cast<size_t>(skip_offset), footer_start)));
  return std::unique_ptr<StoreReader>(
      new StoreReader(std::move(blocks), std::move(skip), version, compressor, cache_blocks));
}

Result<OwnedBytes> StoreReader::compressed_block(const Checkpoint& c) const {
  if (c.byte_start > c.byte_end || c.byte_end > blocks_.size()) {
    return Error::DataCorruption("doc store block [" + std::to_string(c.byte_start) + ", " +
                                 std::to_string(c.byte_end) + ") lies beyond the blocks (len=" +
                                 std::to_string(blocks_.size()) + ")");
  }
  return blocks_.slice(static_cast<size_t>(c.byte_start), static_cast<size_t>(c.byte_end));
}

namespace {

OwnedBytes ViewOf(std::shared_ptr<BlockBuffer> buf) {
  const uint8_t* data = buf->data.get();
  const size_t size = buf->size;
  return OwnedBytes(std::shared_ptr<const void>(std::move(buf), data),
                    std::span<const uint8_t>(data, size));
}

}  // namespace

Result<OwnedBytes> DocInBlock(const OwnedBytes& block, uint64_t index, uint64_t expected_docs) {
  if (block.size() < 4) return Error::DataCorruption("doc store block is too short");
  const size_t size = block.size();
  const uint64_t count = LoadU32Le(block.data() + size - 4);
  if (index >= count) return Error::DataCorruption(kWrongBlock);
  if (count != expected_docs) {
    return Error::DataCorruption("doc store block holds " + std::to_string(count) +
                                 " documents, its checkpoint " + std::to_string(expected_docs));
  }
  if (count > (size - 4) / 4) return Error::DataCorruption("doc store block is too short");
  const size_t offsets_start = size - 4 - static_cast<size_t>(count) * 4;
  const uint8_t* offsets = block.data() + offsets_start;
  const uint64_t start = LoadU32Le(offsets + index * 4);
  const uint64_t end = index + 1 < count ? LoadU32Le(offsets + (index + 1) * 4) : offsets_start;
  if (start > end || end > offsets_start) {
    return Error::DataCorruption("doc store block has invalid document offsets");
  }
  return block.slice(static_cast<size_t>(start), static_cast<size_t>(end));
}

namespace {

// Document `index` of a decoded block: through the block's offsets table
// when all of it is decoded, else by walking the documents in front of it;
// nothing when the decoded prefix ends before the document does.
Result<std::optional<OwnedBytes>> DocInDecoded(std::shared_ptr<BlockBuffer> buf, uint64_t index,
                                               uint64_t count) {
  const bool complete = buf->complete();
  const OwnedBytes view = ViewOf(std::move(buf));
  if (complete) {
    ASSIGN_OR_RETURN(OwnedBytes doc, DocInBlock(view, index, count));
    return std::optional<OwnedBytes>(std::move(doc));
  }
  size_t pos = 0;
  for (uint64_t k = 0;; ++k) {
    std::optional<size_t> len = SerializedDocumentLength(view.span().subspan(pos));
    if (!len.has_value()) return std::optional<OwnedBytes>();
    if (k == index) return std::optional<OwnedBytes>(view.slice(pos, pos + *len));
    pos += *len;
  }
}

// How much of a decoded block of `len` bytes holding `count` documents to
// decode for document `index`: the documents' bytes up to it if they were
// all alike, with a margin, or the whole block when that is most of it (the
// whole block also serves every other document of it at once).
size_t PrefixFor(size_t len, uint64_t index, uint64_t count) {
  const uint64_t table = 4 + 4 * count;
  if (count == 0 || len <= table) return len;
  const double docs_bytes = static_cast<double>(len - table);
  const double want = static_cast<double>(index + 1) * docs_bytes / static_cast<double>(count) * 1.25 + 256;
  if (want >= 0.75 * docs_bytes) return len;
  return static_cast<size_t>(want);
}

}  // namespace

Result<OwnedBytes> StoreReader::get_bytes(DocId doc) const {
  ASSIGN_OR_RETURN(std::optional<Checkpoint> c, skip_index_.seek(doc));
  if (!c.has_value()) return LookupFailed(doc);
  const uint64_t index = doc - c->doc_start;
  const uint64_t count = uint64_t{c->doc_end} - c->doc_start;
  ASSIGN_OR_RETURN(OwnedBytes compressed, compressed_block(*c));
  // Uncompressed blocks are read in place: the file's bytes are the cache.
  if (compressor_ == Compressor::kNone) return DocInBlock(compressed, index, count);

  std::shared_ptr<BlockBuffer> cached = cache_ ? cache_->get(c->byte_start) : nullptr;
  if (cached) {
    ASSIGN_OR_RETURN(std::optional<OwnedBytes> found, DocInDecoded(cached, index, count));
    if (found.has_value()) return *std::move(found);
  }
  ASSIGN_OR_RETURN(const size_t len, Lz4BlockLength(compressed.span()));
  size_t prefix = PrefixFor(len, index, count);
  // A cached prefix that fell short: this time the whole block.
  if (cached && cached->size >= prefix) prefix = len;
  while (true) {
        std::shared_ptr<BlockBuffer> buf = cache_ ? cache_->take_spare() : std::make_shared<BlockBuffer>();
    RETURN_IF_ERROR(DecompressLz4PrefixInto(compressed.span(), prefix, *buf));
    if (cache_) buf = cache_->put(c->byte_start, std::move(buf));
    const bool complete = buf->complete();
    ASSIGN_OR_RETURN(std::optional<OwnedBytes> found, DocInDecoded(std::move(buf), index, count));
    if (found.has_value()) return *std::move(found);
    // Documents longer than the estimate: decode the rest. (A complete
    // block always finds the document or reports the corruption.)
    if (complete) return Error::DataCorruption("doc store block has invalid document offsets");
    prefix = len;
  }
}

Result<StoredDocument> StoreReader::get(DocId doc) const {
  ASSIGN_OR_RETURN(OwnedBytes bytes, get_bytes(doc));
  return DeserializeDocument(bytes.span(), version_);
}

Result<DocId> StoreReader::num_docs() const {
  // The skip index keeps no count; the last bottom checkpoint ends it. The
  // top layers would find it faster, but this is not on a hot path.
  CheckpointReader r = skip_index_.checkpoints();
  DocId end = 0;
  while (true) {
    ASSIGN_OR_RETURN(std::optional<Checkpoint> c, r.next());
    if (!c.has_value()) break;
    end = c->doc_end;
  }
  return end;
}

StoreCacheStats StoreReader::cache_stats() const {
  return cache_ ? cache_->stats() : StoreCacheStats{};
}

StoreDocIterator StoreReader::iter() const { return StoreDocIterator(*this); }

StoreDocIterator::StoreDocIterator(const StoreReader& reader)
    : reader_(&reader), checkpoints_(reader.skip_index().checkpoints()) {}

Result<bool> StoreDocIterator::next() {
  while (in_block_ == block_docs_) {
    ASSIGN_OR_RETURN(std::optional<Checkpoint> c, checkpoints_.next());
    if (!c.has_value()) return false;
    // Blocks must cover the documents without gap or overlap, or documents
    // would be lost or repeated by whoever copies them.
    if (c->doc_start != next_doc_ ||
        (started_ && c->byte_start != checkpoint_.byte_end)) {
      return Error::DataCorruption("doc store skip index is corrupted");
    }
    ASSIGN_OR_RETURN(OwnedBytes compressed, reader_->compressed_block(*c));
    ASSIGN_OR_RETURN(block_, DecompressBlock(reader_->compressor_, compressed));
    checkpoint_ = *c;
    started_ = true;
    in_block_ = 0;
    block_docs_ = uint64_t{c->doc_end} - c->doc_start;
  }
  ASSIGN_OR_RETURN(bytes_, DocInBlock(block_, in_block_, block_docs_));
  doc_ = static_cast<DocId>(checkpoint_.doc_start + in_block_);
  ++in_block_;
  next_doc_ = doc_ + 1;
  return true;
}

}  // namespace quarnel

