// SharedArenaHashMap / ArenaHashMap: open-addressing hash maps from byte
// keys to fixed-size plain values, with keys and values stored in a
// MemoryArena. Entries never move and are never removed; the table of 8-byte
// slots ({entry address, key hash}) doubles when it becomes half full.
//
// An entry is [key length: u16, host order][key bytes][value bytes]. Keys
// longer than 65,535 bytes are cut to their first 65,535 bytes before being
// hashed, compared or stored. Values are trivially copyable records of a
// size fixed per map (sizeof(V)) and hold no pointers, only arena addresses.
//
// SharedArenaHashMap takes the arena as an argument of every operation so
// that several maps can share one arena; ArenaHashMap owns its arena.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "common/result.h"
#include "stacker/memory_arena.h"
#include "stacker/murmurhash2.h"

namespace quarnel {

inline constexpr size_t kMaxArenaKeyLen = 65535;

namespace stacker_internal {
// Key equality and copy, specialised by length class.
bool KeyEquals(const uint8_t* a, const uint8_t* b, size_t len);
void KeyCopy(uint8_t* dst, const uint8_t* src, size_t len);
}  // namespace stacker_internal

// Capacity of the postings table of a segment writer for a per-thread memory
// budget: the largest 2^k, 10 <= k <= 19, with 8 * 2^k < budget / 3. Fails
// when even 2^10 slots do not fit.
Result<size_t> ComputeTableCapacity(uint64_t memory_budget);

class SharedArenaHashMap {
 public:
  static constexpr size_t kDefaultCapacityHint = 4;

  // Capacity = the largest power of two not above `capacity_hint` (> 0).
  explicit SharedArenaHashMap(size_t capacity_hint = kDefaultCapacityHint);
  // As the constructor, but a hint of 0 is reported as an internal error.
  static Result<SharedArenaHashMap> Create(size_t capacity_hint);

  SharedArenaHashMap(SharedArenaHashMap&&) noexcept = default;
  SharedArenaHashMap& operator=(SharedArenaHashMap&&) noexcept = default;

  // The single write operation. `update` is called once, with a pointer to
  // the current value or nullptr when the key is new, and returns the value
  // to store (written in place for an existing key). Returns the address of
  // the entry. Fails only when the arena runs out of pages (during the
  // update or for the entry itself).
  template <typename V, typename F>
  Result<ArenaAddress> mutate_or_create(MemoryArena& arena, std::span<const uint8_t> key,
                                        F&& update) {
    key = Cut(key);
    return mutate_or_create_hashed<V>(arena, key, HashKey(key), std::forward<F>(update));
  }

  // The same operation for a caller that hashed the key ahead (HashKey), so
  // that it could prefetch the key's slot and entry while earlier keys were
  // being recorded. `h` must be HashKey(key).
  template <typename V, typename F>
  Result<ArenaAddress> mutate_or_create_hashed(MemoryArena& arena, std::span<const uint8_t> key,
                                               uint32_t h, F&& update);

  // The hash of a key as the map stores it (of its first 65,535 bytes).
  static uint32_t HashKey(std::span<const uint8_t> key) {
    key = Cut(key);
    return MurmurHash2(key.data(), key.size());
  }

  // Hints for a caller that knows its next keys: the first slot a key of
  // hash `h` probes, and the entry that slot holds when its hash is `h`
  // (usually the key's own entry). Neither changes the map; a hint made
  // stale by a later insertion or growth only costs a useless load.
  void prefetch_slot(uint32_t h) const { __builtin_prefetch(&table_[(size_t{h} + 1) & mask_]); }
  void prefetch_entry(const MemoryArena& arena, uint32_t h) const {
    const Slot& slot = table_[(size_t{h} + 1) & mask_];
    if (slot.addr != kNullAddress && slot.hash == h) __builtin_prefetch(arena.ptr(slot.addr));
  }

  // Address of the value of `key`, or kNullAddress.
  ArenaAddress find_value(const MemoryArena& arena, std::span<const uint8_t> key) const;
  template <typename V>
  bool get(const MemoryArena& arena, std::span<const uint8_t> key, V* out) const {
    ArenaAddress a = find_value(arena, key);
    if (a == kNullAddress) return false;
    *out = arena.read<V>(a);
    return true;
  }

  // Calls f(std::span<const uint8_t> key, ArenaAddress value_address) for
  // each entry, in slot order (meaningless; sort if an order is needed).
  template <typename F>
  void for_each(const MemoryArena& arena, F&& f) const {
    for (size_t i = 0; i < capacity_; ++i) {
      ArenaAddress a = table_[i].addr;
      if (a == kNullAddress) continue;
      uint16_t len = arena.read<uint16_t>(a);
      f(std::span<const uint8_t>(arena.ptr(a + 2), len), a + 2 + len);
    }
  }

  // Key bytes and value address of the entry at `entry`.
  static std::span<const uint8_t> EntryKey(const MemoryArena& arena, ArenaAddress entry) {
    uint16_t len = arena.read<uint16_t>(entry);
    return {arena.ptr(entry + 2), len};
  }
  static ArenaAddress EntryValue(const MemoryArena& arena, ArenaAddress entry) {
    return entry + 2 + arena.read<uint16_t>(entry);
  }

  size_t len() const { return occupied_; }
  bool empty() const { return occupied_ == 0; }
  size_t capacity() const { return capacity_; }
  // Table bytes: capacity x 8.
  size_t mem_usage() const { return capacity_ * sizeof(Slot); }

 private:
  struct Slot {
    ArenaAddress addr;
    uint32_t hash;
  };
  static_assert(sizeof(Slot) == 8);

  static std::span<const uint8_t> Cut(std::span<const uint8_t> key) {
    return key.size() > kMaxArenaKeyLen ? key.first(kMaxArenaKeyLen) : key;
  }
  bool key_matches(const MemoryArena& arena, ArenaAddress entry,
                   std::span<const uint8_t> key) const {
    const uint8_t* p = arena.ptr(entry);
    uint16_t len;
    std::memcpy(&len, p, 2);
    return len == key.size() && stacker_internal::KeyEquals(p + 2, key.data(), len);
  }
  void grow();

  std::unique_ptr<Slot[]> table_;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t occupied_ = 0;
};

template <typename V, typename F>
Result<ArenaAddress> SharedArenaHashMap::mutate_or_create_hashed(MemoryArena& arena,
                                                                 std::span<const uint8_t> key,
                                                                 uint32_t h, F&& update) {
  static_assert(std::is_trivially_copyable_v<V>);
  if (2 * occupied_ >= capacity_) grow();
  key = Cut(key);
  size_t bucket = h;
  for (;;) {
    bucket = (bucket + 1) & mask_;
    Slot& slot = table_[bucket];
    if (slot.addr == kNullAddress) {
      V value = update(static_cast<const V*>(nullptr));
      const uint32_t entry_len = static_cast<uint32_t>(2 + key.size() + sizeof(V));
      ArenaAddress addr = arena.allocate(entry_len);
      if (addr == kNullAddress || arena.exhausted()) return MemoryArena::ExhaustedError();
      uint8_t* p = arena.ptr(addr);
      uint16_t len16 = static_cast<uint16_t>(key.size());
      std::memcpy(p, &len16, 2);
      stacker_internal::KeyCopy(p + 2, key.data(), key.size());
      std::memcpy(p + 2 + key.size(), &value, sizeof(V));
      slot = Slot{addr, h};
      ++occupied_;
      return addr;
    }
    if (slot.hash == h && key_matches(arena, slot.addr, key)) {
      const ArenaAddress entry = slot.addr;
      const ArenaAddress value_addr = entry + 2 + static_cast<uint32_t>(key.size());
      V current = arena.read<V>(value_addr);
      V next = update(static_cast<const V*>(&current));
      if (arena.exhausted()) return MemoryArena::ExhaustedError();
      arena.write<V>(value_addr, next);
      return entry;
    }
  }
}

class ArenaHashMap {
 public:
  explicit ArenaHashMap(size_t capacity_hint = SharedArenaHashMap::kDefaultCapacityHint)
      : map_(capacity_hint) {}

  template <typename V, typename F>
  Result<ArenaAddress> mutate_or_create(std::span<const uint8_t> key, F&& update) {
    return map_.mutate_or_create<V>(arena_, key, std::forward<F>(update));
  }
  template <typename V, typename F>
  Result<ArenaAddress> mutate_or_create_hashed(std::span<const uint8_t> key, uint32_t h,
                                               F&& update) {
    return map_.mutate_or_create_hashed<V>(arena_, key, h, std::forward<F>(update));
  }
  static uint32_t HashKey(std::span<const uint8_t> key) { return SharedArenaHashMap::HashKey(key); }
  void prefetch_slot(uint32_t h) const { map_.prefetch_slot(h); }
  void prefetch_entry(uint32_t h) const { map_.prefetch_entry(arena_, h); }
  ArenaAddress find_value(std::span<const uint8_t> key) const {
    return map_.find_value(arena_, key);
  }
  template <typename V>
  bool get(std::span<const uint8_t> key, V* out) const {
    return map_.get<V>(arena_, key, out);
  }
  template <typename F>
  void for_each(F&& f) const {
    map_.for_each(arena_, std::forward<F>(f));
  }

  MemoryArena& arena() { return arena_; }
  const MemoryArena& arena() const { return arena_; }
  size_t len() const { return map_.len(); }
  bool empty() const { return map_.empty(); }
  size_t capacity() const { return map_.capacity(); }
  // Table bytes plus the arena's pages.
  size_t mem_usage() const { return map_.mem_usage() + arena_.mem_usage(); }

 private:
  MemoryArena arena_;
  SharedArenaHashMap map_;
};

}  // namespace quarnel
