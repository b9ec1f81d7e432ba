/*
 * Tests the arena, the key hash, the arena hash map and the block list, from exact small cases up
 * to lists kept inside map values. The small cases pin addresses, capacities and encoded bytes, so
 * a change of layout or growth policy shows up here. The random runs use fixed seeds and compare
 * the map and the lists with standard containers fed the same input. Tests share no state.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "stacker/arena_hashmap.h"
#include "stacker/expull.h"
#include "stacker/memory_arena.h"
#include "stacker/murmurhash2.h"

namespace quarnel {
namespace {

// The span borrows the string's storage. A temporary string is fine as a call argument because it
// lives until the full expression ends, but the span must not be kept beyond that.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(MemoryArena, AllocationThatDoesNotFitStartsANewPage) {
  MemoryArena arena;
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(arena.mem_usage(), 1u << 20);
  EXPECT_EQ(arena.allocate(10), 0u);
  EXPECT_EQ(arena.allocate(6), 10u);
  // 16 bytes are used, so 1,048,560 are free; this takes 1,048,556 and leaves 4.
  ArenaAddress big = arena.allocate((1u << 20) - 20);
  EXPECT_EQ(big, 16u);
  // 5 bytes do not fit the 4 left: page 1, offset 0.
  EXPECT_EQ(arena.allocate(5), 1u << 20);
  // The next small allocation stays on the new page.
  EXPECT_EQ(arena.allocate(1), (1u << 20) + 5);
  EXPECT_EQ(arena.num_pages(), 2u);
  EXPECT_EQ(arena.mem_usage(), 2u << 20);
  // Pages are written and read back through addresses.
  arena.write<uint32_t>(big, 0xA1B2C3D4);
  // Covers offsets 1 to 4 of page 1, the end of the 5-byte allocation. The address is unaligned,
  // which works because records are copied bytewise.
  arena.write_address((1u << 20) + 1, 77);
  EXPECT_EQ(arena.read<uint32_t>(big), 0xA1B2C3D4u);
  EXPECT_EQ(arena.read_address((1u << 20) + 1), 77u);
  EXPECT_EQ(arena.slice_from(16).size(), (1u << 20) - 16);
  EXPECT_FALSE(arena.exhausted());
}

TEST(MemoryArena, RunningOutOfPagesIsReportedNotFatal) {
  MemoryArena arena;
  // Oversized requests are refused.
  EXPECT_EQ(arena.allocate((1u << 20) + 1), kNullAddress);
  // A length above the page size takes the same failure branch as a full page table, so the
  // exhausted state is reached without filling 4096 pages.
  EXPECT_TRUE(arena.exhausted());
  EXPECT_EQ(MemoryArena::ExhaustedError().message(),
            "Internal error: 'assertion failed: page_id < 4096'");
}

TEST(MurmurHash2, KnownValuesWithArenaSeed) {
  struct Case { std::string key; uint32_t hash; };
  std::string bytes37;
  for (int i = 0; i < 37; ++i) bytes37.push_back(static_cast<char>(i));
  // The lengths cover each path of the hash: none to three tail bytes alone, one 4-byte round
  // without a tail ("abcd"), two rounds plus three bytes ("hello world"), and nine rounds plus one
  // byte for the 37-byte key.
  const Case cases[] = {
      {"", 0xd883a4e0}, {"a", 0x1b292f1d}, {"ab", 0x91eaec4a}, {"abc", 0x7b292b52},
      {"abcd", 0x9a4a761a}, {"hello world", 0x6c171617}, {bytes37, 0x9e84d0fc},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MurmurHash2(reinterpret_cast<const uint8_t*>(c.key.data()), c.key.size()), c.hash)
        << c.key;
  }
}

TEST(ArenaHashMap, CapacityHintAndGrowth) {
  // A hint that is not a power of two is rounded down: 5 gives 4 and 1000 gives 512.
  EXPECT_EQ(SharedArenaHashMap(4).capacity(), 4u);
  EXPECT_EQ(SharedArenaHashMap(5).capacity(), 4u);
  EXPECT_EQ(SharedArenaHashMap(1).capacity(), 1u);
  EXPECT_EQ(SharedArenaHashMap(1000).capacity(), 512u);
  EXPECT_EQ(SharedArenaHashMap().capacity(), 4u);
  auto zero = SharedArenaHashMap::Create(0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "Internal error: 'assertion failed: n > 0'");

  ArenaHashMap map(4);
  // ASSERT_TRUE returns from the function it stands in, here the lambda. A failed put is therefore
  // recorded, but the test body carries on.
  auto put = [&](const std::string& k) {
    auto r = map.mutate_or_create<uint32_t>(Bytes(k), [](const uint32_t* v) {
      return v ? *v + 1 : 1u;
    });
    ASSERT_TRUE(r.ok());
  };
  put("a");
  put("b");
  EXPECT_EQ(map.capacity(), 4u);
  // Each of the 4 slots counts 8 bytes, plus the arena's first page: 32 + 1,048,576.
  EXPECT_EQ(map.mem_usage(), 4 * 8 + (1u << 20));
  put("c");  // 2 of 4 occupied: grows to 8 first
  EXPECT_EQ(map.capacity(), 8u);
  // Only 3 of 8 slots are occupied when this arrives, below half, so the table keeps its size.
  put("d");
  EXPECT_EQ(map.capacity(), 8u);
  put("a");  // existing key, still 4 entries; 4 of 8 occupied grows to 16
  EXPECT_EQ(map.capacity(), 16u);
  EXPECT_EQ(map.len(), 4u);
  uint32_t v = 0;
  // "a" was put before both growths, so its count of 2 also shows that entries stay reachable
  // after the table is rebuilt.
  ASSERT_TRUE(map.get(Bytes("a"), &v));
  EXPECT_EQ(v, 2u);
  ASSERT_TRUE(map.get(Bytes("d"), &v));
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(map.get(Bytes("e"), &v));
}

TEST(ArenaHashMap, EntryLayoutAndAddresses) {
  ArenaHashMap map;
  struct Value { uint64_t a; uint32_t b; uint32_t c; };
  auto r = map.mutate_or_create<Value>(Bytes("xyz"), [](const Value* v) {
    EXPECT_EQ(v, nullptr);
    return Value{1, 2, 3};
  });
  ASSERT_TRUE(r.ok());
  // The result is the entry's address, not the value's. An entry is a 2-byte key length, the key
  // bytes, then the value without padding, so a 3-byte key puts the value at entry + 2 + 3.
  ArenaAddress entry = *r;
  const MemoryArena& arena = map.arena();
  EXPECT_EQ(arena.read<uint16_t>(entry), 3u);
  EXPECT_EQ(std::memcmp(arena.ptr(entry + 2), "xyz", 3), 0);
  EXPECT_EQ(SharedArenaHashMap::EntryValue(arena, entry), entry + 5);
  Value stored = arena.read<Value>(entry + 5);
  EXPECT_EQ(stored.a, 1u);
  EXPECT_EQ(stored.c, 3u);
  // An update rewrites the value in place; the entry never moves.
  for (int i = 0; i < 100; ++i) {
    // These keys push the table well past its default capacity of 4, so the unchanged address
    // checked below also holds across growth.
    std::string k = "k" + std::to_string(i);
    ASSERT_TRUE(map.mutate_or_create<Value>(Bytes(k), [](const Value*) { return Value{}; }).ok());
  }
  // The key is present, so v is dereferenced without a null check; b goes from 2 to 42.
  auto again = map.mutate_or_create<Value>(Bytes("xyz"), [](const Value* v) {
    Value n = *v;
    n.b += 40;
    return n;
  });
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, entry);
  EXPECT_EQ(arena.read<Value>(entry + 5).b, 42u);
}

// Keys with equal hashes but different bytes occupy two slots and both are
// found. The colliding pair is searched among random 8-byte keys.
TEST(ArenaHashMap, HashCollisionsKeepBothKeys) {
  std::mt19937_64 rng(5);
  std::unordered_map<uint32_t, uint64_t> seen;
  uint64_t k1 = 0, k2 = 0;
  // With 2^32 possible hashes, a repeat is expected after roughly 80,000 random keys, so the loop
  // ends quickly.
  for (;;) {
    uint64_t k = rng();
    uint32_t h = MurmurHash2(reinterpret_cast<const uint8_t*>(&k), 8);
    auto [it, inserted] = seen.emplace(h, k);
    // emplace also refuses a key drawn twice, which is no collision, so the bytes must differ too.
    if (!inserted && it->second != k) {
      k1 = it->second;
      k2 = k;
      break;
    }
  }
  ArenaHashMap map;
  // Takes the key by reference because the span points into it; a by-value parameter would leave
  // the span dangling on return.
  auto key = [](const uint64_t& k) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&k), 8);
  };
  ASSERT_TRUE(map.mutate_or_create<uint64_t>(key(k1), [&](const uint64_t*) { return k1; }).ok());
  // The callback must see null although the hash is already in the table: a match needs equal key
  // bytes as well.
  ASSERT_TRUE(map.mutate_or_create<uint64_t>(key(k2), [&](const uint64_t* v) {
    EXPECT_EQ(v, nullptr);
    return k2;
  }).ok());
  EXPECT_EQ(map.len(), 2u);
  uint64_t v1 = 0, v2 = 0;
  ASSERT_TRUE(map.get(key(k1), &v1));
  ASSERT_TRUE(map.get(key(k2), &v2));
  EXPECT_EQ(v1, k1);
  EXPECT_EQ(v2, k2);
}

TEST(ArenaHashMap, LongKeysAreCutTo65535Bytes) {
  ArenaHashMap map;
  std::string long_key(70000, 'x');
  for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<char>('a' + i % 26);
  // Agrees with long_key in the first 65,535 bytes and differs only after them, so both must land
  // on one entry.
  std::string other_tail = long_key.substr(0, 65535) + "different tail";
  int created = 0;
  auto inc = [&](const uint32_t* v) {
    if (!v) ++created;
    return v ? *v + 1 : 1u;
  };
  ASSERT_TRUE(map.mutate_or_create<uint32_t>(Bytes(long_key), inc).ok());
  ASSERT_TRUE(map.mutate_or_create<uint32_t>(Bytes(other_tail), inc).ok());
  EXPECT_EQ(created, 1);
  EXPECT_EQ(map.len(), 1u);
  map.for_each([&](std::span<const uint8_t> k, ArenaAddress value) {
    EXPECT_EQ(k.size(), 65535u);
    EXPECT_EQ(std::memcmp(k.data(), long_key.data(), 65535), 0);
    EXPECT_EQ(map.arena().read<uint32_t>(value), 2u);
  });
  uint32_t v = 0;
  ASSERT_TRUE(map.get(Bytes(long_key.substr(0, 65535)), &v));
  // One byte shorter is a different key, even though it is a prefix of the stored one.
  EXPECT_FALSE(map.get(Bytes(long_key.substr(0, 65534)), &v));
}

// Random keys of every length class against a std::map: update sees "absent"
// exactly once per distinct key, counts agree, iteration covers everything.
TEST(ArenaHashMap, RandomKeysAgainstStdMap) {
  std::mt19937 rng(11);
  SharedArenaHashMap map(16);
  SharedArenaHashMap other(4);  // a second map on the same arena
  MemoryArena arena;
  std::map<std::string, uint32_t> expected;
  int absent_calls = 0;
  for (int i = 0; i < 20000; ++i) {
    // Two thirds of the keys have 0 to 5 letters from an alphabet of three, just 364 possible
    // strings, so updates are frequent. The rest run up to 79 letters and are mostly new, which
    // drives growth.
    size_t len = rng() % 3 == 0 ? rng() % 80 : rng() % 6;
    std::string k;
    for (size_t j = 0; j < len; ++j) k.push_back(static_cast<char>('a' + rng() % 3));
    ++expected[k];
    auto r = map.mutate_or_create<uint32_t>(arena, Bytes(k), [&](const uint32_t* v) {
      if (!v) ++absent_calls;
      return v ? *v + 1 : 1u;
    });
    ASSERT_TRUE(r.ok());
    // The second map stores a value of another size for the same keys, so entries of both maps
    // alternate in the arena and neither may disturb the other.
    ASSERT_TRUE(other.mutate_or_create<uint8_t>(arena, Bytes(k), [](const uint8_t*) {
      return uint8_t{7};
    }).ok());
  }
  EXPECT_EQ(static_cast<size_t>(absent_calls), expected.size());
  EXPECT_EQ(map.len(), expected.size());
  // Growth keeps at least half of the slots free.
  EXPECT_LE(2 * map.len(), map.capacity());
  std::map<std::string, uint32_t> got;
  map.for_each(arena, [&](std::span<const uint8_t> k, ArenaAddress v) {
    got[std::string(k.begin(), k.end())] = arena.read<uint32_t>(v);
  });
  EXPECT_EQ(got, expected);
  uint8_t seven = 0;
  ASSERT_TRUE(other.get(arena, Bytes(expected.begin()->first), &seven));
  EXPECT_EQ(seven, 7);
}

TEST(ArenaHashMap, TableSizingFromBudget) {
  struct Case { uint64_t budget; size_t capacity; };
  // L is a third of the budget, rounded down. The result is the largest power of two whose
  // eightfold is strictly below L, capped at 2^19: the last budget gives L = 1,431,322,431 and
  // still gets 2^19.
  const Case ok[] = {
      {8193 * 3, 1024},          // L = 8193 > 8192
      {15'000'000, 1u << 19},    // L = 5,000,000 > 8 * 2^19 = 4,194,304
      {12'582'912, 1u << 18},    // L = 4,194,304: 2^19 needs strictly more
      {100'000, 4096},           // L = 33,333: 8 * 4096 = 32768 < 33,333
      {4'293'967'295ull, 1u << 19},
  };
  for (const auto& c : ok) {
    auto r = ComputeTableCapacity(c.budget);
    ASSERT_TRUE(r.ok()) << c.budget;
    EXPECT_EQ(*r, c.capacity) << c.budget;
  }
  // 8192 * 3 + 2 is the largest budget refused: it divides to L = 8192, not strictly above 8 *
  // 1024. One more byte gives the first accepted case above.
  for (uint64_t budget : {uint64_t{0}, uint64_t{8192 * 3 + 2}, uint64_t{1000}}) {
    auto r = ComputeTableCapacity(budget);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "An invalid argument was passed: 'per thread memory budget (=" +
                  std::to_string(budget) +
                  ") is too small. Raise the memory budget or lower the number of threads.'");
  }
}

TEST(Expull, FirstBlocksAndLinks) {
  MemoryArena arena;
  Expull list;
  EXPECT_EQ(list.head(), kNullAddress);
  EXPECT_EQ(list.remaining(), 0);
  // The counter is raised before a block's size is used, so starting at 2 makes the first block
  // 2^3 = 8 bytes.
  EXPECT_EQ(list.block_counter(), 2);
  std::vector<uint8_t> out;
  list.read_all(arena, out);
  EXPECT_TRUE(out.empty());

  uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(list.write_bytes(arena, eight, 8));
  EXPECT_EQ(list.block_counter(), 3);
  // A block filled exactly does not bring in the next one; that waits for the next byte.
  EXPECT_EQ(list.remaining(), 0);
  ArenaAddress first = list.head();
  EXPECT_EQ(first, 0u);
  uint8_t nine = 9;
  ASSERT_TRUE(list.write_bytes(arena, &nine, 1));
  EXPECT_EQ(list.block_counter(), 4);
  EXPECT_EQ(list.remaining(), 15);
  // The 16-byte block follows the 8 + 4 bytes of the first one and is linked
  // from the 4 bytes after its data.
  EXPECT_EQ(arena.read_address(first + 8), 12u);
  EXPECT_EQ(list.tail(), 13u);
  EXPECT_EQ(*arena.ptr(12), 9);
  // read_all appends, so this result is exact only because the earlier read of the empty list left
  // `out` empty.
  list.read_all(arena, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Expull, VIntEncoding) {
  MemoryArena arena;
  Expull list;
  ASSERT_TRUE(list.write_u32_vint(arena, 5));
  ASSERT_TRUE(list.write_u32_vint(arena, 300));
  ASSERT_TRUE(list.write_u32_vint(arena, 0xFFFFFFFFu));
  std::vector<uint8_t> out;
  list.read_all(arena, out);
  // 300 is 2 * 128 + 44, giving 0x2C and then 2 | 0x80. The largest value takes four full groups,
  // and its top 4 bits end as 0x0F | 0x80. A single byte such as 5 carries the end bit itself.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x85, 0x2C, 0x82, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F}));
}

// Many interleaved lists in one arena (as the postings map holds them) read
// back exactly, across block boundaries and with integers split between
// blocks; block sizes cap at 32768.
TEST(Expull, InterleavedListsRoundTrip) {
  MemoryArena arena;
  std::mt19937 rng(21);
  std::vector<Expull> lists(50);
  std::vector<std::vector<uint8_t>> expected(50);
  for (int i = 0; i < 200000; ++i) {
    // Nine draws in ten go to lists 0 to 4, which grow long, while the other 45 stay short, so
    // large and small blocks mix in the arena.
    size_t l = rng() % 50 < 45 ? rng() % 5 : 5 + rng() % 45;
    // The random shift spreads the values over all bit widths, so encodings of 1 to 5 bytes occur.
    uint32_t v = rng() >> (rng() % 32);
    ASSERT_TRUE(lists[l].write_u32_vint(arena, v));
    uint32_t x = v;
    while (x >= 0x80) {
      expected[l].push_back(static_cast<uint8_t>(x & 0x7F));
      x >>= 7;
    }
    expected[l].push_back(static_cast<uint8_t>(x | 0x80));
  }
  // Larger than three of the biggest blocks, so one call has to link at least three new ones.
  std::vector<uint8_t> big(100000);
  for (auto& b : big) b = static_cast<uint8_t>(rng());
  ASSERT_TRUE(lists[0].write_bytes(arena, big));
  expected[0].insert(expected[0].end(), big.begin(), big.end());
  for (size_t l = 0; l < lists.size(); ++l) {
    std::vector<uint8_t> out;
    lists[l].read_all(arena, out);
    EXPECT_EQ(out, expected[l]) << l;
  }
  // Counter 15 is the first block of 32768 bytes; beyond it the counter still rises while the size
  // stays.
  EXPECT_GT(lists[0].block_counter(), 15);
  EXPECT_EQ(Expull::BlockDataLen(lists[0].block_counter()), 32768u);
}

// An Expull stored inside a map value, the way the postings recorders use it.
TEST(Expull, InsideMapValues) {
  struct Recorder { Expull list; uint32_t doc; };
  ArenaHashMap map;
  for (uint32_t doc = 0; doc < 1000; ++doc) {
    for (const char* term : {"the", "doc", doc % 7 == 0 ? "seven" : "other"}) {
      auto r = map.mutate_or_create<Recorder>(
          Bytes(term), [&](const Recorder* cur) {
            // Copying the record copies only the list's header; its blocks stay in the arena. The
            // changed copy must be returned, or the map would keep the old tail and lose the
            // appended bytes.
            Recorder rec = cur ? *cur : Recorder{Expull(), 0};
            // Stores the gap to the term's previous document, and the number itself the first
            // time, since doc starts at 0.
            rec.list.write_u32_vint(map.arena(), doc - rec.doc);
            rec.doc = doc;
            return rec;
          });
      ASSERT_TRUE(r.ok());
    }
  }
  Recorder rec{};
  ASSERT_TRUE(map.get(Bytes("seven"), &rec));
  std::vector<uint8_t> bytes;
  rec.list.read_all(map.arena(), bytes);
  std::span<const uint8_t> in(bytes);
  uint32_t doc = 0;
  std::vector<uint32_t> docs;
  while (!in.empty()) {
    uint32_t v = 0, shift = 0;
    size_t i = 0;
    // Collects 7-bit groups, lowest first, until a byte with bit 7 set. i then indexes that last
    // byte, so i + 1 bytes are consumed. The loop relies on the input ending with a complete
    // integer.
    for (;; ++i) {
      v |= static_cast<uint32_t>(in[i] & 0x7F) << shift;
      shift += 7;
      if (in[i] & 0x80) break;
    }
    in = in.subspan(i + 1);
    // Summing the gaps restores the document numbers: 0, 7, 14 and so on.
    doc += v;
    docs.push_back(doc);
  }
  // Multiples of 7 from 0 to 994: 994 / 7 + 1 = 143.
  ASSERT_EQ(docs.size(), 143u);
  for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(docs[i], 7 * i);
}

}  // namespace
}  // namespace quarnel
