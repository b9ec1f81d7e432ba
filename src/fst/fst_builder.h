// FstBuilder: builds the minimal acyclic transducer of a set of byte keys,
// given in strictly increasing byte order, each with a u64 output; the output
// of a key read back is the sum of the outputs along its path. Nodes are
// written to a ByteWriter as soon as they are frozen; identical nodes are
// shared through a bounded registry (a registry miss only costs space).
//
// Usage: FstBuilder b(&writer); b.insert(key, value)...; b.finish().
// A refused key leaves the builder unchanged; after a write error of the
// sink every later call returns that error.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/io.h"
#include "common/result.h"

namespace quarnel::fst {

struct BuilderTransition {
  uint8_t input = 0;
  uint64_t output = 0;
  uint64_t addr = 0;
  bool operator==(const BuilderTransition&) const = default;
};

// A node ready to be frozen: all transitions point to frozen nodes.
struct BuilderNode {
  bool is_final = false;
  uint64_t final_output = 0;
  std::vector<BuilderTransition> trans;
};

// The node registry: 10,000 buckets of 2 most-recently-used cells.
class NodeRegistry {
 public:
  static constexpr size_t kBuckets = 10000;
  static constexpr size_t kCellsPerBucket = 2;

  NodeRegistry();
  static uint64_t Hash(const BuilderNode& node);
  // Returns the address of an identical registered node, or 0 on a miss, in
  // which case `*slot` is the bucket to give to `remember` once the node is
  // written.
  uint64_t find(const BuilderNode& node, uint64_t hash, size_t* slot);
  void remember(size_t slot, const BuilderNode& node, uint64_t hash, uint64_t addr);

 private:
  // Per bucket, the hashes and addresses of its two cells sit together so
  // that a miss, the common case, reads one small record; the node contents
  // live apart. `front` names the most recently used cell: moving a cell to
  // the front flips it instead of moving node contents around.
  struct Head {
    uint64_t hash[kCellsPerBucket] = {};
    uint64_t addr[kCellsPerBucket] = {};  // 0: empty
    uint8_t front = 0;
  };
  // Nodes with one transition, the most common kind, keep it inline.
  struct Body {
    uint64_t final_output = 0;
    uint32_t ntrans = 0;
    bool is_final = false;
    BuilderTransition one;
    std::vector<BuilderTransition> more;  // all transitions when ntrans > 1
  };
  static bool Same(const Body& c, const BuilderNode& node);
  std::vector<Head> heads_;
  std::vector<Body> bodies_;
};

class FstBuilder {
 public:
  // Starts the FST with its header (buffered, like the nodes, until enough
  // bytes are pending). `out` must outlive the builder.
  explicit FstBuilder(ByteWriter* out);

  // Adds a key, strictly greater than the previous one (InvalidArgument
  // otherwise, without changing the builder).
  Status insert(std::span<const uint8_t> key, uint64_t output);
  Status insert(std::string_view key, uint64_t output) {
    return insert(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                  output);
  }

  // Freezes the remaining nodes and writes the key count and root address.
  Status finish();

  uint64_t num_keys() const { return num_keys_; }
  // Bytes of FST produced so far (the full length after finish()).
  uint64_t bytes_written() const { return pos_; }

 private:
  struct Unfinished {
    BuilderNode node;
    bool has_last = false;
    uint8_t last_input = 0;
    uint64_t last_output = 0;
  };

  // Freezes node `depth` of the unfinished chain into its parent's pending
  // transition.
  void freeze_into_parent(size_t depth);
  // Address of `node`: 0, a registered identical node, or a newly written one.
  uint64_t compile(const BuilderNode& node);
  uint64_t write_node(const BuilderNode& node);
  // Hands the buffered bytes to out_; a write error is kept in write_status_.
  void flush_buffer();

  ByteWriter* out_;
  std::unique_ptr<uint8_t[]> buf_;  // bytes not yet handed to out_
  size_t buf_len_ = 0;
  Status write_status_;
  uint64_t pos_ = 0;          // FST offset of the next byte
  uint64_t num_keys_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> prev_key_;
  std::vector<Unfinished> stack_;  // stack_[d]: node after d bytes of prev_key_
  size_t depth_ = 0;               // stack_[0..depth_] are live
  NodeRegistry registry_;
};

}  // namespace quarnel::fst
