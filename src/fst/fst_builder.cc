/*
 * Writes a sorted key set as a compact transducer in one pass, keeping just the path of the latest
 * key open in memory. Each insert compares the new key with the previous one, moves outputs along
 * the shared prefix, and freezes the nodes below it from the deepest up. Freezing asks the
 * registry for an identical node and encodes a new one when there is none, so children have
 * addresses before their parents are hashed or written. Encoded bytes collect in a buffer that
 * goes to the sink when it fills and at the finish, which adds the key count and root address.
 */
#include "fst/fst_builder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fst/node.h"

namespace quarnel::fst {

namespace {

// The 64-bit FNV offset basis and prime.
constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;
// Worst case of one node: final output, 256 outputs and deltas of 8 bytes,
// inputs, index, sizes, count and state bytes.
constexpr size_t kMaxNodeLen = 8 + 256 * 17 + 256 + 3;
// The room beyond 64 KiB fits one worst-case node, so one check before a node is encoded is
// enough.
constexpr size_t kBufferLen = (1 << 16) + kMaxNodeLen;

// Writes the low n bytes of v, lowest first, and returns the position after them; n = 0 writes
// nothing.
inline uint8_t* PutPacked(uint8_t* p, uint64_t v, uint8_t n) {
  for (uint8_t i = 0; i < n; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  return p;
}

// Compares child addresses rather than subtrees: children are compiled first, so equal addresses
// already mean the same child.
bool SameTransitions(const std::vector<BuilderTransition>& a,
                     const std::vector<BuilderTransition>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].input != b[i].input || a[i].output != b[i].output || a[i].addr != b[i].addr) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// NodeRegistry

NodeRegistry::NodeRegistry() : heads_(kBuckets), bodies_(kBuckets * kCellsPerBucket) {}

// Mixes whole fields per step instead of single bytes. Equal nodes hash equally; find() settles
// collisions by comparing contents.
uint64_t NodeRegistry::Hash(const BuilderNode& node) {
  uint64_t h = (kFnvBasis ^ static_cast<uint64_t>(node.is_final)) * kFnvPrime;
  h ^= node.final_output;
  for (const BuilderTransition& t : node.trans) {
    h = (h * kFnvPrime) ^ t.input;
    h = (h * kFnvPrime) ^ t.output;
    h = (h * kFnvPrime) ^ t.addr;
  }
  return h * kFnvPrime;
}

// With one transition only `one` is compared, since `more` may still hold the contents of an
// earlier node in that cell.
bool NodeRegistry::Same(const Body& c, const BuilderNode& node) {
  if (c.ntrans != node.trans.size() || c.is_final != node.is_final ||
      c.final_output != node.final_output) {
    return false;
  }
  if (c.ntrans == 1) return c.one == node.trans[0];
  return SameTransitions(c.more, node.trans);
}

static_assert(NodeRegistry::kCellsPerBucket == 2, "the front flag assumes two cells");

uint64_t NodeRegistry::find(const BuilderNode& node, uint64_t hash, size_t* slot) {
  const size_t bucket = static_cast<size_t>(hash % kBuckets);
  *slot = bucket;
  Head& h = heads_[bucket];
  for (size_t k = 0; k < kCellsPerBucket; ++k) {
    const size_t cell = h.front ^ k;  // front cell first
    // Address 0 marks an empty cell and cannot clash with a written node, whose address lies past
    // the header.
    if (h.hash[cell] == hash && h.addr[cell] != 0 &&
        Same(bodies_[bucket * kCellsPerBucket + cell], node)) {
      h.front = static_cast<uint8_t>(cell);
      return h.addr[cell];
    }
  }
  return 0;
}

// Expects the slot and hash of the find() that just missed, and overwrites the older cell of that
// bucket.
void NodeRegistry::remember(size_t slot, const BuilderNode& node, uint64_t hash, uint64_t addr) {
  Head& h = heads_[slot];
  const size_t cell = h.front ^ 1;  // the least recently used cell
  h.hash[cell] = hash;
  h.addr[cell] = addr;
  h.front = static_cast<uint8_t>(cell);
  Body& b = bodies_[slot * kCellsPerBucket + cell];
  b.is_final = node.is_final;
  b.final_output = node.final_output;
  b.ntrans = static_cast<uint32_t>(node.trans.size());
  if (b.ntrans == 1) {
    b.one = node.trans[0];
  } else {
    // Resizing in place lets a reused cell keep its allocation.
    b.more.resize(node.trans.size());
    for (size_t i = 0; i < node.trans.size(); ++i) b.more[i] = node.trans[i];
  }
}

// ---------------------------------------------------------------------------
// FstBuilder

FstBuilder::FstBuilder(ByteWriter* out) : out_(out), buf_(new uint8_t[kBufferLen]) {
  uint8_t* p = PutPacked(buf_.get(), kFstVersion, 8);
  PutPacked(p, kFstType, 8);
  buf_len_ = kHeaderLen;
  pos_ = kHeaderLen;
  stack_.resize(1);
}

// The buffer is emptied even when the write fails, so encoding can go on with consistent offsets;
// the first error is the one kept.
void FstBuilder::flush_buffer() {
  if (buf_len_ == 0) return;
  Status s = out_->write(buf_.get(), buf_len_);
  buf_len_ = 0;
  if (!s.ok() && write_status_.ok()) write_status_ = std::move(s);
}

// Lays the node out for a reader that starts at the state byte and moves backwards: outputs first,
// state last.
uint64_t FstBuilder::write_node(const BuilderNode& node) {
  const uint64_t start = pos_;
  const size_t n = node.trans.size();
  // Worst case: final output, 256 outputs and deltas of 8 bytes, inputs,
  // index, sizes, count and state bytes.
  if (buf_len_ + kMaxNodeLen > kBufferLen) flush_buffer();
  uint8_t* const begin = buf_.get() + buf_len_;
  uint8_t* p = begin;
  auto put_packed = [&p](uint64_t v, uint8_t width) {
    for (uint8_t i = 0; i < width; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
  };
  if (!node.is_final && n == 1) {
    const BuilderTransition& tr = node.trans[0];
    const uint8_t common = kCommonIndex[tr.input];
    // The child's address is its last byte, so address + 1 == start means the two nodes touch and
    // no delta is needed.
    if (tr.output == 0 && tr.addr != kEmptyAddress && tr.addr + 1 == start) {
      // One transition to the node written just before.
      if (!common) *p++ = tr.input;
      *p++ = static_cast<uint8_t>((kStateOneNext << 6) | common);
    } else {
      // A real delta is at least 1 because children lie before `start`, which leaves 0 free to
      // mean the empty node.
      const uint64_t delta = tr.addr == kEmptyAddress ? 0 : start - tr.addr;
      const uint8_t t = PackSize(delta);
      const uint8_t o = tr.output == 0 ? 0 : PackSize(tr.output);
      put_packed(tr.output, o);
      put_packed(delta, t);
      *p++ = static_cast<uint8_t>(t * 16 + o);
      if (!common) *p++ = tr.input;
      *p++ = static_cast<uint8_t>((kStateOne << 6) | common);
    }
  } else {
    // One width o serves the final output and every transition output; if all are zero, none is
    // stored.
    bool any_output = node.is_final && node.final_output != 0;
    uint8_t o = node.is_final ? PackSize(node.final_output) : 1;
    uint8_t t = 0;
    for (const BuilderTransition& tr : node.trans) {
      any_output |= tr.output != 0;
      o = std::max(o, PackSize(tr.output));
      t = std::max(t, PackSize(tr.addr == kEmptyAddress ? 0 : start - tr.addr));
    }
    if (!any_output) o = 0;
    if (o > 0 && node.is_final) put_packed(node.final_output, o);
    if (o > 0) {
      // Going from last to first puts transition 0 nearest the state byte, where get() expects it.
      for (size_t i = n; i-- > 0;) put_packed(node.trans[i].output, o);
    }
    for (size_t i = n; i-- > 0;) {
      const BuilderTransition& tr = node.trans[i];
      put_packed(tr.addr == kEmptyAddress ? 0 : start - tr.addr, t);
    }
    for (size_t i = n; i-- > 0;) *p++ = node.trans[i].input;
    if (n > kIndexThreshold) {
      // 255 means no transition. With n = 200 the positions run from 0 to 199, so a reader rejects
      // 255 as not below n; with n = 256 it is a real position, but get() then uses the byte
      // itself.
      std::memset(p, 255, 256);
      for (size_t i = 0; i < n; ++i) p[node.trans[i].input] = static_cast<uint8_t>(i);
      p += 256;
    }
    *p++ = static_cast<uint8_t>(t * 16 + o);
    // Counts 1 to 63 fit in the state byte. Otherwise those bits stay 0 and a count byte precedes
    // the state: 64 is stored as 64, and 256 as 1, a value no other count uses here.
    if (n >= 64 || n == 0) *p++ = n == 256 ? 1 : static_cast<uint8_t>(n);
    uint8_t state = node.is_final ? 0x40 : 0;
    if (n >= 1 && n <= 63) state |= static_cast<uint8_t>(n);
    *p++ = state;
  }
  const size_t len = static_cast<size_t>(p - begin);
  buf_len_ += len;
  pos_ += len;
  return pos_ - 1;
}

uint64_t FstBuilder::compile(const BuilderNode& node) {
  // A final node with no transitions and no output takes no bytes; its address stands for it.
  if (node.is_final && node.trans.empty() && node.final_output == 0) return kEmptyAddress;
  uint64_t hash = NodeRegistry::Hash(node);
  size_t slot = 0;
  uint64_t addr = registry_.find(node, hash, &slot);
  if (addr != 0) return addr;
  addr = write_node(node);
  registry_.remember(slot, node, hash, addr);
  return addr;
}

// Needs depth >= 1 and all deeper nodes already frozen, since compile() reads only finished
// transitions and ignores a pending one.
void FstBuilder::freeze_into_parent(size_t depth) {
  uint64_t addr = compile(stack_[depth].node);
  Unfinished& parent = stack_[depth - 1];
  parent.node.trans.push_back({parent.last_input, parent.last_output, addr});
  parent.has_last = false;
}

Status FstBuilder::insert(std::span<const uint8_t> key, uint64_t output) {
  if (finished_) return Error::Internal("FST builder used after finish");
  if (!write_status_.ok()) return write_status_;
  size_t prefix = 0;
  const size_t max_prefix = std::min(prev_key_.size(), key.size());
  while (prefix < max_prefix && prev_key_[prefix] == key[prefix]) ++prefix;
  if (num_keys_ > 0) {
    // Greater means a larger byte at the first difference, or an extension of the previous key.
    // Duplicates and shorter prefixes fail.
    const bool greater = prefix < key.size() &&
                         (prefix == prev_key_.size() || key[prefix] > prev_key_[prefix]);
    if (!greater) {
      return Error::InvalidArgument("FST keys must be inserted in strictly increasing order");
    }
  }
  if (key.empty()) {
    // Only possible as the first key: the root itself is final.
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = output;
    depth_ = 0;
    prev_key_.clear();
    ++num_keys_;
    return OkStatus();
  }
  // Shared transitions keep the smaller output; the surplus moves one node down.
  for (size_t i = 0; i < prefix; ++i) {
    Unfinished& u = stack_[i];
    // Example: "ab" with 5, then "ac" with 3. The shared "a" drops from 5 to 3 and the surplus 2
    // moves to "b"; "c" gets 0. The sums are 3 + 2 = 5 and 3 + 0 = 3.
    uint64_t common = std::min(u.last_output, output);
    uint64_t add = u.last_output - common;
    u.last_output = common;
    output -= common;
    if (add != 0) {
      Unfinished& c = stack_[i + 1];
      if (c.node.is_final) c.node.final_output += add;
      for (BuilderTransition& tr : c.node.trans) tr.output += add;
      if (c.has_last) c.last_output += add;
    }
  }
  // Sorted keys can no longer reach these nodes. This must precede setting the new pending
  // transition, which would overwrite the old one.
  for (size_t d = depth_; d > prefix; --d) freeze_into_parent(d);

  // Growing may move the elements, so references into the stack are taken afterwards.
  if (stack_.size() < key.size() + 1) stack_.resize(key.size() + 1);
  Unfinished& at = stack_[prefix];
  at.has_last = true;
  at.last_input = key[prefix];
  // What is left of the output sits on the first unshared transition; the rest of the new path
  // carries 0.
  at.last_output = output;
  for (size_t d = prefix + 1; d <= key.size(); ++d) {
    Unfinished& u = stack_[d];
    u.node.is_final = false;
    u.node.final_output = 0;
    u.node.trans.clear();
    u.has_last = d < key.size();
    u.last_input = u.has_last ? key[d] : 0;
    u.last_output = 0;
  }
  stack_[key.size()].node.is_final = true;
  depth_ = key.size();
  prev_key_.resize(key.size());
  for (size_t i = prefix; i < key.size(); ++i) prev_key_[i] = key[i];
  ++num_keys_;
  return write_status_;
}

// With no keys the root is still written, as a non-final node without transitions.
Status FstBuilder::finish() {
  if (finished_) return Error::Internal("FST builder finished twice");
  finished_ = true;
  for (size_t d = depth_; d > 0; --d) freeze_into_parent(d);
  uint64_t root = compile(stack_[0].node);
  if (buf_len_ + kTrailerLen > kBufferLen) flush_buffer();
  uint8_t* p = PutPacked(buf_.get() + buf_len_, num_keys_, 8);
  PutPacked(p, root, 8);
  buf_len_ += kTrailerLen;
  pos_ += kTrailerLen;
  flush_buffer();
  return write_status_;
}

}  // namespace quarnel::fst
