/*
 * Builds, serializes and reads a layered index of checkpoints with a fan-out of eight. On the
 * write side, a block that fills in one layer is encoded at once and becomes a single checkpoint
 * in the layer above; serialize_into flushes the partial blocks and emits the layers top first. On
 * the read side, Open turns the table of layer ends into byte ranges, and seek descends through
 * them, each checkpoint found giving the byte range to scan one layer down. CheckpointReader
 * decodes for both seek and checkpoints.
 */
#include "store/skip_index.h"

#include <limits>
#include <string>

#include "common/vint.h"

namespace quarnel {
namespace {

constexpr const char* kCorruptSkipIndex = "doc store skip index is corrupted";

}  // namespace

// Only the first start and then lengths are stored, so the checkpoints must adjoin: a reader
// rebuilds each start from the previous end, and a gap would be lost. An empty block is the single
// VInt 0.
void SerializeCheckpointBlock(std::span<const Checkpoint> block, std::vector<uint8_t>& out) {
  WriteVInt(block.size(), out);
  if (block.empty()) return;
  WriteVInt(block.front().doc_start, out);
  WriteVInt(block.front().byte_start, out);
  for (const Checkpoint& c : block) {
    WriteVInt(c.doc_end - c.doc_start, out);
    WriteVInt(c.byte_end - c.byte_start, out);
  }
}

std::optional<Checkpoint> SkipIndexBuilder::flush_block(Layer& layer) {
  if (layer.block.empty()) return std::nullopt;
  // Taken before encoding, so that start and the later buffer size bracket exactly this block.
  // Seek uses these offsets relative to the start of the layer.
  const uint64_t start = layer.buffer.size();
  SerializeCheckpointBlock(layer.block, layer.buffer);
  Checkpoint up{layer.block.front().doc_start, layer.block.back().doc_end, start,
                layer.buffer.size()};
  layer.block.clear();
  return up;
}

Status SkipIndexBuilder::push(size_t level, const Checkpoint& checkpoint) {
  if (level == layers_.size()) layers_.emplace_back();
  std::optional<Checkpoint> up;
  {
    Layer& layer = layers_[level];
    // Checked before the layer is changed, so a rejected checkpoint leaves the sequence as it was
    // and a correct one can still be inserted.
    if (layer.last.has_value() && !checkpoint.follows(*layer.last)) {
      return Error::Internal("assertion failed: checkpoint.follows(prev_checkpoint)");
    }
    layer.block.push_back(checkpoint);
    layer.last = checkpoint;
    if (layer.block.size() < kCheckpointsPerBlock) return OkStatus();
    up = flush_block(layer);
  }
  // The reference into layers_ is dead here: the push above may grow it.
  return push(level + 1, *up);
}

Status SkipIndexBuilder::insert(const Checkpoint& checkpoint) { return push(0, checkpoint); }

void SkipIndexBuilder::serialize_into(std::vector<uint8_t>& out) {
  std::optional<Checkpoint> carry;
  for (Layer& layer : layers_) {
    // The carry covers the partial block just flushed below, so it comes after the checkpoints
    // already pending here. With 9 inserts, the bottom flushes its ninth checkpoint and the layer
    // above then holds two. A pending block has at most seven entries, so the carry never takes it
    // past eight.
    if (carry.has_value()) layer.block.push_back(*carry);
    // The top layer is always a single checkpoint block; what flushing it
    // yields has no layer to go to.
    carry = flush_block(layer);
  }
  WriteVInt(layers_.size(), out);
  uint64_t end = 0;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    end += it->buffer.size();
    WriteVInt(end, out);
  }
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    out.insert(out.end(), it->buffer.begin(), it->buffer.end());
  }
  layers_.clear();
}

Result<std::optional<Checkpoint>> CheckpointReader::next() {
  // A loop, not a single test, because a block with count zero carries no checkpoints and is
  // skipped.
  while (remaining_in_block_ == 0) {
    if (data_.empty()) return std::optional<Checkpoint>();
    ASSIGN_OR_RETURN(uint64_t n, ReadVInt(data_));
    if (n == 0) continue;
    ASSIGN_OR_RETURN(uint64_t doc_start, ReadVInt(data_));
    ASSIGN_OR_RETURN(uint64_t byte_start, ReadVInt(data_));
    if (doc_start > std::numeric_limits<DocId>::max()) {
      return Error::DataCorruption(kCorruptSkipIndex);
    }
    // Seeds the previous end with the block's start, so the first checkpoint is derived in the
    // same way as the later ones.
    prev_.doc_end = static_cast<DocId>(doc_start);
    prev_.byte_end = byte_start;
    remaining_in_block_ = n;
  }
  ASSIGN_OR_RETURN(uint64_t num_docs, ReadVInt(data_));
  ASSIGN_OR_RETURN(uint64_t num_bytes, ReadVInt(data_));
  Checkpoint c;
  c.doc_start = prev_.doc_end;
  c.byte_start = prev_.byte_end;
  // Compared by subtraction because the sums themselves could wrap.
  if (num_docs > std::numeric_limits<DocId>::max() - uint64_t{c.doc_start} ||
      num_bytes > std::numeric_limits<uint64_t>::max() - c.byte_start) {
    return Error::DataCorruption(kCorruptSkipIndex);
  }
  c.doc_end = static_cast<DocId>(c.doc_start + num_docs);
  c.byte_end = c.byte_start + num_bytes;
  prev_ = c;
  --remaining_in_block_;
  return std::optional<Checkpoint>(c);
}

Result<SkipIndex> SkipIndex::Open(OwnedBytes data) {
  std::span<const uint8_t> rest = data.span();
  ASSIGN_OR_RETURN(uint64_t num_layers, ReadVInt(rest));
  // Every layer end takes at least one byte.
  if (num_layers > rest.size()) return Error::DataCorruption(kCorruptSkipIndex);
  std::vector<uint64_t> ends;
  ends.reserve(num_layers);
  for (uint64_t i = 0; i < num_layers; ++i) {
    ASSIGN_OR_RETURN(uint64_t end, ReadVInt(rest));
    if (!ends.empty() && end < ends.back()) return Error::DataCorruption(kCorruptSkipIndex);
    ends.push_back(end);
  }
  const uint64_t layers_len = ends.empty() ? 0 : ends.back();
  // The last end must account for the remaining bytes exactly. As the ends never decrease, this
  // also keeps each range inside the data.
  if (layers_len != rest.size()) return Error::DataCorruption(kCorruptSkipIndex);
  SkipIndex index;
  // Length of the table just read. For ends 5 and 24 after a three-byte table, the layers become
  // [3, 8) and [8, 27).
  const size_t base = data.size() - rest.size();
  size_t start = base;
  for (uint64_t end : ends) {
    index.layers_.emplace_back(start, base + end);
    start = base + end;
  }
  index.data_ = std::move(data);
  return index;
}

Result<std::optional<Checkpoint>> SkipIndex::seek(DocId doc) const {
  if (layers_.empty()) return std::optional<Checkpoint>();
  size_t from = layers_[0].first;
  size_t to = layers_[0].second;
  for (size_t level = 0; level < layers_.size(); ++level) {
    CheckpointReader reader(data_.span().subspan(from, to - from));
    std::optional<Checkpoint> found;
    while (true) {
      ASSIGN_OR_RETURN(std::optional<Checkpoint> c, reader.next());
      if (!c.has_value()) break;
      // Ranges ascend, so the first one ending after doc is the only candidate; if it starts after
      // doc, no checkpoint holds it.
      if (c->doc_end > doc) {
        found = c;
        break;
      }
    }
    if (!found.has_value() || doc < found->doc_start) return std::optional<Checkpoint>();
    if (level + 1 == layers_.size()) return found;
    const auto& below = layers_[level + 1];
    const uint64_t below_len = below.second - below.first;
    // These offsets come from the data, so they are checked against the layer below before they
    // become a subspan.
    if (found->byte_start > found->byte_end || found->byte_end > below_len) {
      return Error::DataCorruption(kCorruptSkipIndex);
    }
    from = below.first + found->byte_start;
    to = below.first + found->byte_end;
  }
  return std::optional<Checkpoint>();
}

// The reader borrows the index's bytes and must not outlive them.
CheckpointReader SkipIndex::checkpoints() const {
  if (layers_.empty()) return CheckpointReader({});
  const auto& bottom = layers_.back();
  return CheckpointReader(data_.span().subspan(bottom.first, bottom.second - bottom.first));
}

}  // namespace quarnel
