// StoreWriter: writes the ".store" body of one segment: documents are
// serialized into a block buffer; a block is flushed (offset table and count
// appended, compressed, written, indexed) once its length plus 8 bytes per
// document exceeds the block size; close() writes the last block, the skip
// index and the 28-byte store footer.
//
// With the dedicated-thread setting, compression and writing run on a thread
// named "docstore-compressor-thread" fed through a queue of 3 blocks, so the
// indexing thread keeps filling the next block meanwhile. An error of that
// thread (a failed write) is returned by the next call that hands it a block
// and by close(). Without the setting (and always in a single-threaded
// build) the writer's own thread compresses and writes each block as it
// fills; the bytes written are the same.
//
// Usage: Create over the file's ByteWriter, store()/store_bytes() every
// document in document order, close() once, then terminate the file writer
// (which appends the file footer after the store's own trailer). The
// ByteWriter must outlive close(); only the writer thread calls methods.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/io.h"
#include "common/result.h"
#include "schema/schema.h"
#include "store/compressor.h"
#include "store/doc_codec.h"
#include "store/skip_index.h"

namespace quarnel {

class StoreReader;
class StoreBlockSink;

inline constexpr uint32_t kDefaultStoreBlockSize = 16384;
// Capacity of the queue between the writer and its compressor thread.
inline constexpr size_t kCompressorQueueBlocks = 3;
inline constexpr const char* kCompressorThreadName = "docstore-compressor-thread";

class StoreWriter {
 public:
  // Fails only when the compressor thread cannot be started. `level`: the
  // LZ4 level of BlockCompressor (0 fast, 1-12 high compression).
  static Result<std::unique_ptr<StoreWriter>> Create(ByteWriter& out, Compressor compressor,
                                                     uint32_t block_size = kDefaultStoreBlockSize,
                                                     bool dedicated_thread = true, uint32_t level = 0);
  // Joins the compressor thread if close() was not called (the output is
  // then incomplete).
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Stores the next document: the values of `values` whose field is stored
  // in `schema`, in order. `values` is a range of elements with members
  // `field` and `value`, or of pairs (Field, OwnedValue). Serializes straight
  // into the block.
  template <typename Range>
  Status store(const Range& values, const Schema& schema);

  // Stores the next document from its serialized bytes, as read from a
  // store of format `source_version` (StoreReader::get_bytes, iterators).
  // Bytes of the current version are copied without decoding.
  Status store_bytes(std::span<const uint8_t> serialized,
                     uint32_t source_version = kStoreVersion);

  // Appends every document of `reader` after the documents stored so far.
  // When the reader uses the same compressor and format version its
  // compressed blocks are copied as they are (nothing is decompressed);
  // otherwise its documents are copied one by one.
  Status stack(const StoreReader& reader);

  // Flushes the last block, writes the skip index and the store footer and
  // flushes the output. Must be called once; a second call fails ("Thread
  // already joined." with the compressor thread).
  Status close();

  // Documents stored so far.
  DocId num_docs() const { return num_docs_; }
  // Bytes held by the block being filled and its offset table.
  size_t mem_usage() const { return block_.capacity() + offsets_.capacity() * 4; }

 private:
  StoreWriter(std::unique_ptr<StoreBlockSink> sink, uint32_t block_size, Compressor c);
  // Completes the document whose bytes start at `start` in the block.
  Status finish_doc(size_t start);
  Status flush_block();
  Status fail(Status st);
  // The sticky error, or an internal error after close().
  Status check_open() const;

  std::unique_ptr<StoreBlockSink> sink_;
  uint32_t block_size_;
  Compressor compressor_;
  std::vector<uint8_t> block_;
  std::vector<uint32_t> offsets_;
  DocId num_docs_ = 0;
  bool threaded_;
  bool closed_ = false;
  Status status_;  // first error; sticky
};

template <typename Range>
Status StoreWriter::store(const Range& values, const Schema& schema) {
  RETURN_IF_ERROR(check_open());
  const size_t start = block_.size();
  RETURN_IF_ERROR(SerializeStoredDocument(values, schema, block_));
  return finish_doc(start);
}

}  // namespace quarnel
