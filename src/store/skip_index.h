// The skip index of the document store: a multi-level index from document
// numbers to compressed blocks, 8 checkpoints per checkpoint block.
//
// Layout: VInt layer count; one VInt per layer, the cumulative end of that
// layer's bytes (from the start of the first layer); then the layers, the
// coarsest first and the bottom layer last. A layer is a sequence of
// checkpoint blocks: VInt n; when n > 0, VInt first document, VInt first
// byte, then per checkpoint VInt(number of documents) and VInt(number of
// bytes). In the bottom layer a checkpoint's byte range is a compressed
// store block; in a higher layer it is the position of one checkpoint block
// within the layer below, with the union of that block's document ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel {

using DocId = uint32_t;

// Documents [doc_start, doc_end) stored in bytes [byte_start, byte_end).
struct Checkpoint {
  DocId doc_start = 0;
  DocId doc_end = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;

  // True when this range starts exactly where `prev` ends, in documents and
  // in bytes.
  bool follows(const Checkpoint& prev) const {
    return doc_start == prev.doc_end && byte_start == prev.byte_end;
  }
  bool operator==(const Checkpoint&) const = default;
};

inline constexpr size_t kCheckpointsPerBlock = 8;

// Collects the checkpoints of the blocks as they are written, in order.
class SkipIndexBuilder {
 public:
  // Adds the checkpoint of the next store block. It must follow the previous
  // one (an internal error "assertion failed: checkpoint.follows(prev_checkpoint)"
  // otherwise; only a programming error can cause it).
  Status insert(const Checkpoint& checkpoint);

  // Appends the serialized skip index to `out`. The builder is spent.
  void serialize_into(std::vector<uint8_t>& out);

  size_t num_layers() const { return layers_.size(); }

 private:
  struct Layer {
    std::vector<uint8_t> buffer;
    std::vector<Checkpoint> block;
    std::optional<Checkpoint> last;
  };
  // Pushes into layer `level`; returns the checkpoint of the checkpoint block
  // this push completed, if it completed one.
  Status push(size_t level, const Checkpoint& checkpoint);
  // Writes the current block of the layer; returns its checkpoint for the
  // layer above, or nothing when the block was empty.
  static std::optional<Checkpoint> flush_block(Layer& layer);

  std::vector<Layer> layers_;
};

// Appends one serialized checkpoint block.
void SerializeCheckpointBlock(std::span<const Checkpoint> block, std::vector<uint8_t>& out);

// Reads checkpoint blocks of one layer, one checkpoint at a time, from a byte
// range. Corrupt data (truncated VInts, ranges that overflow) is an error of
// next(), never a read out of bounds.
class CheckpointReader {
 public:
  explicit CheckpointReader(std::span<const uint8_t> data) : data_(data) {}
  // The next checkpoint, or nothing at the end of the range.
  Result<std::optional<Checkpoint>> next();

 private:
  std::span<const uint8_t> data_;
  uint64_t remaining_in_block_ = 0;
  Checkpoint prev_;
};

// A read-only view of a serialized skip index.
class SkipIndex {
 public:
  SkipIndex() = default;
  // Checks the layer table; layers are decoded lazily by seek() and
  // checkpoints().
  static Result<SkipIndex> Open(OwnedBytes data);

  // The bottom-layer checkpoint whose document range holds `doc`, or nothing
  // when no checkpoint holds it.
  Result<std::optional<Checkpoint>> seek(DocId doc) const;

  // Every bottom-layer checkpoint, in order (one per store block).
  CheckpointReader checkpoints() const;

  size_t num_layers() const { return layers_.size(); }

 private:
  OwnedBytes data_;
  // Byte ranges of the layers within data_, coarsest first.
  std::vector<std::pair<size_t, size_t>> layers_;
};

}  // namespace quarnel
