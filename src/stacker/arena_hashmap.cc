/*
 * Holds the hash map's key comparison and copying, table sizing, growth and lookup. Slots carry
 * the full 32-bit hash, so growth places entries again without reading the arena, and lookup reads
 * a stored key only when the hashes agree. Insertion, growth and lookup must share one probe
 * sequence, starting one past the hash and stepping by one, or stored keys become unreachable.
 */
#include "stacker/arena_hashmap.h"

#include <string>

namespace quarnel {
namespace stacker_internal {

namespace {
template <typename T>
inline T Load(const uint8_t* p) {
  // Copying through memcpy allows p to be unaligned, which key bytes in general are.
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
struct U128 {
  uint64_t lo, hi;
  bool operator==(const U128&) const = default;
};
}  // namespace

// Short keys dominate (terms); overlapping fixed-size loads avoid a loop
// and a call into memcmp for them.
bool KeyEquals(const uint8_t* a, const uint8_t* b, size_t len) {
  if (len < 4) {
    for (size_t i = 0; i < len; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  if (len <= 7) {
    // Two overlapping loads cover the whole length: for 5 bytes they read bytes 0-3 and 1-4.
    return Load<uint32_t>(a) == Load<uint32_t>(b) &&
           Load<uint32_t>(a + len - 4) == Load<uint32_t>(b + len - 4);
  }
  if (len <= 16) {
    return Load<uint64_t>(a) == Load<uint64_t>(b) &&
           Load<uint64_t>(a + len - 8) == Load<uint64_t>(b + len - 8);
  }
  size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    if (!(Load<U128>(a + i) == Load<U128>(b + i))) return false;
  }
  // Covers the tail the loop left, bytes 4-19 for a length of 20; at a multiple of 16 it repeats
  // the last step.
  return Load<U128>(a + len - 16) == Load<U128>(b + len - 16);
}

void KeyCopy(uint8_t* dst, const uint8_t* src, size_t len) {
  if (len == 0) return;
  if (len < 4) {
    dst[0] = src[0];
    // Length 3 copies bytes 1-2 here; length 2 copies bytes 0-1, the first one again.
    if (len > 1) std::memcpy(dst + len - 2, src + len - 2, 2);
    return;
  }
  if (len <= 7) {
    uint32_t x = Load<uint32_t>(src), y = Load<uint32_t>(src + len - 4);
    std::memcpy(dst, &x, 4);
    std::memcpy(dst + len - 4, &y, 4);
    return;
  }
  if (len <= 16) {
    uint64_t x = Load<uint64_t>(src), y = Load<uint64_t>(src + len - 8);
    std::memcpy(dst, &x, 8);
    std::memcpy(dst + len - 8, &y, 8);
    return;
  }
  if (len <= 32) {
    U128 x = Load<U128>(src), y = Load<U128>(src + len - 16);
    std::memcpy(dst, &x, 16);
    std::memcpy(dst + len - 16, &y, 16);
    return;
  }
  std::memcpy(dst, src, len);
}

}  // namespace stacker_internal

Result<size_t> ComputeTableCapacity(uint64_t memory_budget) {
  const uint64_t limit = memory_budget / 3;
  for (int k = 19; k >= 10; --k) {
    // A budget of 3,000,000 gives a limit of 1,000,000: 2^17 slots take 1,048,576 bytes, so 2^16
    // (524,288 bytes) is chosen.
    if (8 * (uint64_t{1} << k) < limit) return size_t{1} << k;
  }
  return Error::InvalidArgument("per thread memory budget (=" + std::to_string(memory_budget) +
                                ") is too small. Raise the memory budget or lower the number "
                                "of threads.");
}

namespace {
size_t FloorPowerOfTwo(size_t n) {
  // Comparing with n / 2 keeps p from overflowing; n = 6 gives 4 and n = 0 gives 1.
  size_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}
}  // namespace

SharedArenaHashMap::SharedArenaHashMap(size_t capacity_hint) {
  assert(capacity_hint > 0 && "assertion failed: n > 0");
  capacity_ = FloorPowerOfTwo(capacity_hint == 0 ? 1 : capacity_hint);
  mask_ = capacity_ - 1;
  table_.reset(new Slot[capacity_]);
  for (size_t i = 0; i < capacity_; ++i) table_[i] = Slot{kNullAddress, 0};
}

Result<SharedArenaHashMap> SharedArenaHashMap::Create(size_t capacity_hint) {
  if (capacity_hint == 0) return Error::Internal("assertion failed: n > 0");
  return SharedArenaHashMap(capacity_hint);
}

void SharedArenaHashMap::grow() {
  size_t new_capacity = capacity_ * 2 < 8 ? 8 : capacity_ * 2;
  size_t new_mask = new_capacity - 1;
  std::unique_ptr<Slot[]> next(new Slot[new_capacity]);
  for (size_t i = 0; i < new_capacity; ++i) next[i] = Slot{kNullAddress, 0};
  for (size_t i = 0; i < capacity_; ++i) {
    const Slot& s = table_[i];
    if (s.addr == kNullAddress) continue;
    // Stored keys are distinct, so the first free slot will do without comparing keys, and the
    // larger table always has one.
    size_t bucket = s.hash;
    for (;;) {
      bucket = (bucket + 1) & new_mask;
      if (next[bucket].addr == kNullAddress) {
        next[bucket] = s;
        break;
      }
    }
  }
  table_ = std::move(next);
  capacity_ = new_capacity;
  mask_ = new_mask;
}

ArenaAddress SharedArenaHashMap::find_value(const MemoryArena& arena,
                                            std::span<const uint8_t> key) const {
  key = Cut(key);
  const uint32_t h = MurmurHash2(key.data(), key.size());
  size_t bucket = h;
  // The bound ends the search in a full table, such as capacity 1 holding one entry, where no free
  // slot would stop it.
  for (size_t probes = 0; probes < capacity_; ++probes) {
    bucket = (bucket + 1) & mask_;
    const Slot& slot = table_[bucket];
    // An insertion of this key would have taken this free slot, so the key is absent.
    if (slot.addr == kNullAddress) return kNullAddress;
    if (slot.hash == h && key_matches(arena, slot.addr, key)) {
      return slot.addr + 2 + static_cast<uint32_t>(key.size());
    }
  }
  return kNullAddress;
}

}  // namespace quarnel
