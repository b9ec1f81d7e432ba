// The byte format of FST nodes, shared by the builder (encoding) and the
// reader (decoding).
//
// An FST is: a 16-byte header (version u64, type u64), the nodes, then the
// number of keys (u64) and the root address (u64), all little-endian. A
// node's address is the offset of its last byte (the state byte) and every
// node is read backwards from there. Address 0 stands for the final node with
// no transitions and a zero final output; it is never written.
//
// State byte, top bits:
//   11  one transition to the node written just before, output 0
//   10  one transition (output, address delta, sizes byte)
//   0f  any number of transitions, f = final flag
// Transitions on the 63 commonest input bytes keep the byte inside the state
// byte's low six bits (index + 1); other bytes are stored just below it.
//
// Decoding never reads outside the FST bytes: every node must lie within the
// node area, and every transition target must lie strictly below the node
// that points to it, so corrupt data cannot make a walk loop or escape.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "common/io.h"

namespace quarnel::fst {

inline constexpr uint64_t kFstVersion = 2;
inline constexpr uint64_t kFstType = 0;
inline constexpr uint64_t kHeaderLen = 16;
inline constexpr uint64_t kTrailerLen = 16;
inline constexpr uint64_t kEmptyAddress = 0;
// Nodes with more transitions than this carry a 256-byte direct index.
inline constexpr uint32_t kIndexThreshold = 32;

inline constexpr uint8_t kStateOneNext = 0b11;
inline constexpr uint8_t kStateOne = 0b10;

inline constexpr char kCommonInputs[] =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(sizeof(kCommonInputs) == 64);

// kCommonIndex[b]: index + 1 of byte b in the common-input table, or 0.
inline constexpr std::array<uint8_t, 256> kCommonIndex = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 63; ++i) t[static_cast<uint8_t>(kCommonInputs[i])] = static_cast<uint8_t>(i + 1);
  return t;
}();

inline uint8_t CommonInput(uint8_t index_plus_one) {
  return static_cast<uint8_t>(kCommonInputs[index_plus_one - 1]);
}

// Smallest number of bytes (1 to 8) that holds v; 0 still takes one byte.
inline uint8_t PackSize(uint64_t v) {
  if (v == 0) return 1;
  return static_cast<uint8_t>((64 - __builtin_clzll(v) + 7) / 8);
}

// Reads an n-byte (0..8) little-endian value. The FST trailer guarantees that
// 8 bytes are readable from any byte of the node area.
inline uint64_t LoadPacked(const uint8_t* p, uint8_t n) {
  if (n == 0) return 0;
  uint64_t v = LoadU64Le(p);
  return n >= 8 ? v : (v & ((uint64_t{1} << (8 * n)) - 1));
}

enum class NodeKind : uint8_t { kOneNext, kOne, kAny, kEmptyFinal };

// A decoded node: a few header fields; transitions are read on demand.
struct Node {
  const uint8_t* data = nullptr;  // start of the FST bytes
  uint64_t addr = 0;
  uint64_t start = 0;  // offset of the node's first byte
  uint64_t final_output = 0;
  uint32_t ntrans = 0;
  NodeKind kind = NodeKind::kEmptyFinal;
  bool is_final = true;
  uint8_t t = 0;  // address delta width (kAny)
  uint8_t o = 0;  // output width (kAny)
  // kOneNext / kOne: the single transition.
  uint8_t one_input = 0;
  uint64_t one_output = 0;
  uint64_t one_target = 0;
  // kAny: highest offsets of the inputs, deltas and outputs areas; index start.
  uint64_t inputs_end = 0;
  uint64_t deltas_end = 0;
  uint64_t outputs_end = 0;
  uint64_t index_start = 0;  // 0 when the node has no index

  uint8_t input(uint32_t i) const {
    if (kind != NodeKind::kAny) return one_input;
    return data[inputs_end - i];
  }
  uint64_t output(uint32_t i) const {
    if (kind != NodeKind::kAny) return one_output;
    if (o == 0) return 0;
    return LoadPacked(data + outputs_end - (uint64_t{i} + 1) * o + 1, o);
  }
  // Target address of transition i, or false when the stored delta would
  // point at or above this node (corrupt data).
  bool target(uint32_t i, uint64_t* out) const {
    if (kind != NodeKind::kAny) {
      *out = one_target;
      return true;
    }
    uint64_t delta = LoadPacked(data + deltas_end - (uint64_t{i} + 1) * t + 1, t);
    if (delta == 0) {
      *out = kEmptyAddress;
      return true;
    }
    if (delta > start) return false;
    *out = start - delta;
    return true;
  }
  // Position of the transition on byte b, or -1.
  int find_input(uint8_t b) const {
    if (kind != NodeKind::kAny) return (ntrans == 1 && one_input == b) ? 0 : -1;
    if (index_start != 0) {
      uint8_t pos = data[index_start + b];
      if (ntrans == 256) return b;
      if (pos >= ntrans) return -1;
      return data[inputs_end - pos] == b ? pos : -1;
    }
    const uint8_t* p = data + inputs_end;
    for (uint32_t i = 0; i < ntrans; ++i) {
      uint8_t c = *(p - i);
      if (c == b) return static_cast<int>(i);
      if (c > b) return -1;
    }
    return -1;
  }
  // Position of the first transition whose input is >= b (ntrans if none).
  uint32_t lower_bound(uint8_t b) const {
    for (uint32_t i = 0; i < ntrans; ++i) {
      if (input(i) >= b) return i;
    }
    return ntrans;
  }
};

// Decodes the node at `addr` in the FST bytes `data` of length `len`
// (len >= header + trailer). Returns false on corrupt data.
inline bool DecodeNode(const uint8_t* data, uint64_t len, uint64_t version, uint64_t addr,
                       Node* node) {
  node->data = data;
  node->addr = addr;
  if (addr == kEmptyAddress) {
    node->kind = NodeKind::kEmptyFinal;
    node->is_final = true;
    node->final_output = 0;
    node->ntrans = 0;
    node->start = 0;
    return true;
  }
  const uint64_t nodes_end = len - kTrailerLen;  // exclusive
  if (addr >= nodes_end || addr < kHeaderLen) return false;
  // `avail` = bytes available at and below addr inside the node area.
  const uint64_t avail = addr - kHeaderLen + 1;
  const uint8_t state = data[addr];
  switch (state >> 6) {
    case kStateOneNext: {
      uint8_t c = state & 0x3F;
      uint64_t size = c ? 1 : 2;
      if (avail < size) return false;
      node->kind = NodeKind::kOneNext;
      node->one_input = c ? CommonInput(c) : data[addr - 1];
      node->start = addr + 1 - size;
      if (node->start < kHeaderLen + 1) return false;  // needs a node below it
      node->one_target = node->start - 1;
      node->one_output = 0;
      node->is_final = false;
      node->final_output = 0;
      node->ntrans = 1;
      return true;
    }
    case kStateOne: {
      uint8_t c = state & 0x3F;
      uint64_t pos = addr - 1;  // sizes byte, or the input byte
      uint64_t used = 2;
      if (avail < used) return false;
      if (c) {
        node->one_input = CommonInput(c);
      } else {
        node->one_input = data[pos];
        --pos;
        ++used;
        if (avail < used) return false;
      }
      uint8_t sizes = data[pos];
      uint8_t t = sizes >> 4, o = sizes & 0x0F;
      if (t > 8 || o > 8) return false;
      used += t + o;
      if (avail < used) return false;
      uint64_t delta = LoadPacked(data + pos - t, t);
      node->one_output = LoadPacked(data + pos - t - o, o);
      node->start = addr + 1 - used;
      if (delta == 0) {
        node->one_target = kEmptyAddress;
      } else {
        if (delta > node->start) return false;
        node->one_target = node->start - delta;
      }
      node->kind = NodeKind::kOne;
      node->is_final = false;
      node->final_output = 0;
      node->ntrans = 1;
      return true;
    }
    default: {
      bool is_final = (state & 0x40) != 0;
      uint32_t n = state & 0x3F;
      uint64_t pos = addr - 1;
      uint64_t used = 1;
      if (n == 0) {
        if (avail < used + 1) return false;
        uint8_t count = data[pos];
        n = count == 1 ? 256 : count;
        --pos;
        ++used;
      }
      if (avail < used + 1) return false;
      uint8_t sizes = data[pos];
      ++used;
      uint8_t t = sizes >> 4, o = sizes & 0x0F;
      if (t > 8 || o > 8) return false;
      bool has_index = n > kIndexThreshold && version >= 2;
      uint64_t size = used + (has_index ? 256 : 0) + uint64_t{n} * (1 + t + o) +
                      ((is_final && o > 0) ? o : 0);
      if (avail < size) return false;
      node->kind = NodeKind::kAny;
      node->is_final = is_final;
      node->ntrans = n;
      node->t = t;
      node->o = o;
      node->start = addr + 1 - size;
      uint64_t below = pos - 1;  // highest offset below the sizes byte
      if (has_index) {
        node->index_start = pos - 256;
        below = node->index_start - 1;
      } else {
        node->index_start = 0;
      }
      node->inputs_end = below;
      node->deltas_end = below - n;
      node->outputs_end = node->deltas_end - uint64_t{n} * t;
      if (is_final && o > 0) {
        node->final_output = LoadPacked(data + node->outputs_end - uint64_t{n} * o - o + 1, o);
      } else {
        node->final_output = 0;
      }
      return true;
    }
  }
}

}  // namespace quarnel::fst
