// StoreReader: random access to the stored documents of one segment, from
// the body of its ".store" file (the file without the directory's footer).
//
// Body layout: the compressed blocks back to back from offset 0, the skip
// index, then a 28-byte store footer: u32 format version (1 or 2), u64
// offset of the skip index, u8 compressor id, 15 zero bytes.
//
// A decompressed block holds its documents back to back, then the u32 start
// offset of each document within the block, then the u32 document count.
//
// Readers are shared by search threads: every method is const and
// thread-safe. Fetching one document decodes its block only up to a little
// past the document (found by walking the documents in front of it), so an
// early document costs a fraction of a block. Recently used decoded blocks
// (or prefixes of them) are kept in an LRU cache behind a mutex;
// decompression runs outside the lock. No input makes a read
// go out of bounds: corrupt data comes back as an error of the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/owned_bytes.h"
#include "common/result.h"
#include "store/compressor.h"
#include "store/doc_codec.h"
#include "store/skip_index.h"

namespace quarnel {

inline constexpr size_t kStoreFooterSize = 28;
// Number of decompressed blocks a segment's store reader keeps by default.
inline constexpr size_t kDefaultStoreCacheBlocks = 100;

struct StoreCacheStats {
  uint64_t hits = 0;
  uint64_t misses = 0;
  size_t num_entries = 0;
};

// An LRU cache of decompressed blocks keyed by the block's byte start. The
// buffers of evicted blocks nobody holds any more are kept for reuse, so a
// steady stream of misses does not go through the allocator.
class BlockCache {
 public:
  explicit BlockCache(size_t capacity) : capacity_(capacity) {}
  std::shared_ptr<BlockBuffer> get(uint64_t key);
  // Inserts (or refreshes) the block; returns the buffer now cached under
  // the key (another thread's copy when it was first).
  std::shared_ptr<BlockBuffer> put(uint64_t key, std::shared_ptr<BlockBuffer> block);
  // A buffer of an evicted block, or a new empty one.
  std::shared_ptr<BlockBuffer> take_spare();
  StoreCacheStats stats() const;
  size_t capacity() const { return capacity_; }

 private:
  using Entry = std::pair<uint64_t, std::shared_ptr<BlockBuffer>>;
  const size_t capacity_;
  mutable Mutex mu_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<uint64_t, std::list<Entry>::iterator> map_;
  std::vector<std::shared_ptr<BlockBuffer>> spares_;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
};

class StoreDocIterator;

class StoreReader {
 public:
  // Parses the footer and the skip index table of `body`. `cache_blocks` is
  // the number of decompressed blocks kept (0: no cache).
  static Result<std::unique_ptr<StoreReader>> Open(OwnedBytes body,
                                                   size_t cache_blocks = kDefaultStoreCacheBlocks);

  // The stored values of `doc`.
  Result<StoredDocument> get(DocId doc) const;
  // The serialized bytes of `doc` (in the encoding of this store's
  // version()); a view into the cached block, no copy.
  Result<OwnedBytes> get_bytes(DocId doc) const;

  // Every document in order, each block decompressed once (bypassing the
  // cache, so a merge does not evict the blocks searches use).
  StoreDocIterator iter() const;

  uint32_t version() const { return version_; }
  Compressor compressor() const { return compressor_; }
  // Number of documents: the end of the last checkpoint (0 for an empty store).
  Result<DocId> num_docs() const;

  // The compressed blocks and the skip index, for copying blocks verbatim.
  const OwnedBytes& block_data() const { return blocks_; }
  const SkipIndex& skip_index() const { return skip_index_; }

  StoreCacheStats cache_stats() const;

 private:
  friend class StoreDocIterator;
  StoreReader(OwnedBytes blocks, SkipIndex skip, uint32_t version, Compressor c,
              size_t cache_blocks);
  // The compressed bytes of the block of `checkpoint`, checked against the
  // block region.
  Result<OwnedBytes> compressed_block(const Checkpoint& checkpoint) const;

  OwnedBytes blocks_;
  SkipIndex skip_index_;
  uint32_t version_;
  Compressor compressor_;
  std::unique_ptr<BlockCache> cache_;
};

// The serialized bytes of document `index` of a decompressed block holding
// `expected_docs` documents (data corruption when the block's own count
// differs; "Attempted to read doc from wrong block" when index is beyond it).
Result<OwnedBytes> DocInBlock(const OwnedBytes& block, uint64_t index, uint64_t expected_docs);

// Walks all documents of a store in order:
//   StoreDocIterator it = reader.iter();
//   while (true) { ASSIGN_OR_RETURN(bool more, it.next()); if (!more) break; use(it.doc(), it.bytes()); }
// The iterator must not outlive its reader.
class StoreDocIterator {
 public:
  explicit StoreDocIterator(const StoreReader& reader);
  // Moves to the next document; false after the last one.
  Result<bool> next();
  DocId doc() const { return doc_; }
  // The current document's serialized bytes (encoding of reader.version()).
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  const StoreReader* reader_;
  CheckpointReader checkpoints_;
  Checkpoint checkpoint_;
  OwnedBytes block_;
  uint64_t in_block_ = 0;   // index of the next document in block_
  uint64_t block_docs_ = 0;
  DocId next_doc_ = 0;
  bool started_ = false;
  DocId doc_ = 0;
  OwnedBytes bytes_;
};

}  // namespace quarnel
