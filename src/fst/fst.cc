#include "fst/fst.h"

#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarnel::fst {

namespace {

Error Corrupted(const std::string& reason) {
  return Error::DataCorruption("Fst data is corrupted: " + reason);
}

// Position of the transition on byte b among the n input bytes stored
// backwards from `inputs_end` (transition i at inputs_end - i), or -1.
inline int FindInput(const uint8_t* d, uint64_t inputs_end, uint32_t n, uint8_t b) {
#if defined(__SSE2__)
  // The 32 bytes below inputs_end are inside the FST (header included) once
  // inputs_end >= 31; bytes outside the inputs are masked off.
  if (inputs_end >= 31 && n <= 32) {
    const __m128i needle = _mm_set1_epi8(static_cast<char>(b));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + inputs_end - 15));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, needle)));
    if (n < 16) mask &= ~((1u << (16 - n)) - 1);
    if (mask) return 15 - (31 - __builtin_clz(mask));
    if (n <= 16) return -1;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + inputs_end - 31));
    mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, needle)));
    if (n < 32) mask &= ~((1u << (32 - n)) - 1);
    if (mask) return 31 - (31 - __builtin_clz(mask));
    return -1;
  }
#endif
  for (uint32_t i = 0; i < n; ++i) {
    if (d[inputs_end - i] == b) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

Error CorruptFstNode() { return Corrupted("invalid node"); }

Result<Fst> Fst::Open(OwnedBytes bytes) {
  if (bytes.size() < kHeaderLen + kTrailerLen) {
    return Corrupted("the data is " + std::to_string(bytes.size()) +
                     " bytes long, shorter than the 32 bytes of header and trailer");
  }
  const uint8_t* p = bytes.data();
  const uint64_t len = bytes.size();
  uint64_t version = LoadU64Le(p);
  if (version != 1 && version != 2) {
    return Error::DataCorruption("Unsupported fst version, expected " + std::to_string(kFstVersion) +
                                 ", found " + std::to_string(version));
  }
  Fst fst;
  fst.version_ = version;
  fst.num_keys_ = LoadU64Le(p + len - 16);
  fst.root_ = LoadU64Le(p + len - 8);
  if (fst.root_ == kEmptyAddress && len != kHeaderLen + kTrailerLen) {
    return Corrupted("the root address is 0");
  }
  fst.bytes_ = std::move(bytes);
  Node root;
  if (!fst.decode(fst.root_, &root)) return Corrupted("invalid root node");
  return fst;
}

// The lookup walks nodes without building a full Node: per node it reads the
// state byte, finds the transition on the next key byte and jumps to its
// target. The same bounds rules as DecodeNode apply.
Result<std::optional<uint64_t>> Fst::get(std::span<const uint8_t> key) const {
  const uint8_t* d = bytes_.data();
  const uint64_t nodes_end = bytes_.size() - kTrailerLen;
  uint64_t addr = root_;
  uint64_t out = 0;
  for (const uint8_t b : key) {
    if (addr == kEmptyAddress) return std::optional<uint64_t>();
    // A node is read backwards from its state byte and a wide one spans
    // several cache lines: ask for the lines below while the state byte loads.
    if (addr >= 192) {
      __builtin_prefetch(d + addr - 64);
      __builtin_prefetch(d + addr - 128);
      __builtin_prefetch(d + addr - 192);
    }
    if (addr >= nodes_end || addr < kHeaderLen) return CorruptFstNode();
    const uint64_t avail = addr - kHeaderLen + 1;
    const uint8_t state = d[addr];
    const uint8_t c = state & 0x3F;
    switch (state >> 6) {
      case kStateOneNext: {
        const uint64_t size = c ? 1 : 2;
        if (avail < size) return CorruptFstNode();
        const uint8_t input = c ? CommonInput(c) : d[addr - 1];
        if (input != b) return std::optional<uint64_t>();
        addr -= size;  // the node written just before this one
        break;
      }
      case kStateOne: {
        uint64_t pos = addr - 1;
        uint64_t used = c ? 2 : 3;
        if (avail < used) return CorruptFstNode();
        uint8_t input;
        if (c) {
          input = CommonInput(c);
        } else {
          input = d[pos];
          --pos;
        }
        if (input != b) return std::optional<uint64_t>();
        const uint8_t sizes = d[pos];
        const uint8_t t = sizes >> 4, o = sizes & 0x0F;
        if (t > 8 || o > 8) return CorruptFstNode();
        used += t + o;
        if (avail < used) return CorruptFstNode();
        const uint64_t delta = LoadPacked(d + pos - t, t);
        out += LoadPacked(d + pos - t - o, o);
        const uint64_t start = addr + 1 - used;
        if (delta == 0) {
          addr = kEmptyAddress;
        } else {
          if (delta > start) return CorruptFstNode();
          addr = start - delta;
        }
        break;
      }
      default: {
        uint32_t n = c;
        uint64_t pos = addr - 1;
        uint64_t used = 2;
        if (n == 0) {
          if (avail < 3) return CorruptFstNode();
          const uint8_t count = d[pos];
          n = count == 1 ? 256 : count;
          --pos;
          ++used;
        } else if (avail < 2) {
          return CorruptFstNode();
        }
        const uint8_t sizes = d[pos];
        const uint8_t t = sizes >> 4, o = sizes & 0x0F;
        if (t > 8 || o > 8) return CorruptFstNode();
        const bool has_index = n > kIndexThreshold && version_ >= 2;
        const bool is_final = (state & 0x40) != 0;
        const uint64_t size = used + (has_index ? 256 : 0) + uint64_t{n} * (1 + t + o) +
                              ((is_final && o > 0) ? o : 0);
        if (avail < size) return CorruptFstNode();
        const uint64_t inputs_end = pos - 1 - (has_index ? 256 : 0);
        int i;
        if (has_index) {
          // The index alone decides; reading the input byte back would cost
          // another cache line. A corrupt index stays within the node.
          i = n == 256 ? b : d[inputs_end + 1 + b];
          if (i >= static_cast<int>(n)) return std::optional<uint64_t>();
        } else {
          i = FindInput(d, inputs_end, n, b);
          if (i < 0) return std::optional<uint64_t>();
        }
        const uint64_t deltas_end = inputs_end - n;
        const uint64_t delta = LoadPacked(d + deltas_end - (uint64_t(i) + 1) * t + 1, t);
        if (o) out += LoadPacked(d + deltas_end - uint64_t{n} * t - (uint64_t(i) + 1) * o + 1, o);
        const uint64_t start = addr + 1 - size;
        if (delta == 0) {
          addr = kEmptyAddress;
        } else {
          if (delta > start) return CorruptFstNode();
          addr = start - delta;
        }
        break;
      }
    }
  }
  if (addr == kEmptyAddress) return std::optional<uint64_t>(out);
  if (addr >= nodes_end || addr < kHeaderLen) return CorruptFstNode();
  const uint8_t state = d[addr];
  // Only the general encoding can be final.
  if ((state >> 6) >= kStateOne || !(state & 0x40)) return std::optional<uint64_t>();
  Node node;
  if (!DecodeNode(d, bytes_.size(), version_, addr, &node)) return CorruptFstNode();
  return std::optional<uint64_t>(out + node.final_output);
}

}  // namespace quarnel::fst
