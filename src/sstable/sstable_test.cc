/*
 * Checks the table format and its readers. Tables come from Build, which runs SSTableWriter, or
 * from BuildV2, which lays out the older index by hand, and are opened through Dictionary. The
 * layout tests compare single bytes, the random ones compare answers with the sorted key array the
 * table was built from, where a key's position is its ordinal, and the last test damages tables.
 * Random input comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "common/io.h"
#include "sstable/block.h"
#include "sstable/block_addr_store.h"
#include "sstable/dictionary.h"
#include "sstable/index.h"
#include "sstable/varint.h"
#include "sstable/writer.h"

namespace quarnel::sstable {
namespace {

// Low byte first, the order in which LoadU32Le reads it back.
void PutU32(uint32_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(uint64_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Keys must ascend, and `ranges`, when given, needs an entry per key. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> Build(const std::vector<std::string>& keys, ValueKind kind,
                           size_t block_len = kDefaultBlockLen,
                           const std::vector<ByteRange>* ranges = nullptr) {
  VecWriter out;
  SSTableWriter w(&out, kind, block_len);
  for (size_t i = 0; i < keys.size(); ++i) {
    Status s = w.insert(keys[i], ranges ? (*ranges)[i] : ByteRange{});
    EXPECT_TRUE(s.ok()) << s.error().message();
  }
  Status s = w.finish();
  EXPECT_TRUE(s.ok());
  return out.take();
}

Dictionary OpenOk(const std::vector<uint8_t>& bytes, ValueKind kind) {
  auto d = Dictionary::Open(OwnedBytes::FromVector(bytes), kind);
  EXPECT_TRUE(d.ok()) << d.error().message();
  // An empty dictionary after a failed open lets the test go on instead of moving a value out of
  // an error.
  return d.ok() ? std::move(*d) : Dictionary();
}

std::vector<std::string> StreamAll(Streamer<fst::AlwaysMatch> s) {
  std::vector<std::string> keys;
  while (s.next()) keys.push_back(s.key());
  // next() returns false at the end and on an error alike; only the status tells them apart.
  EXPECT_TRUE(s.status().ok());
  return keys;
}

TEST(SSTableVarintTest, HighBitOnEveryByteButTheLast) {
  struct Case { uint64_t v; std::vector<uint8_t> bytes; };
  // Seven bits per byte, low group first: 300 is 2 * 128 + 44, so 0x2C with the high bit set gives
  // 0xAC, then 2. A full 64-bit value takes nine groups of 7 bits and one last bit, ten bytes.
  for (const Case& c : {Case{0, {0x00}}, Case{127, {0x7F}}, Case{128, {0x80, 0x01}},
                        Case{300, {0xAC, 0x02}},
                        Case{~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}}) {
    std::vector<uint8_t> out;
    WriteVarint(c.v, out);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(VarintLen(c.v), c.bytes.size());
    const uint8_t* p = out.data();
    EXPECT_EQ(ReadVarint(&p, out.data() + out.size()), c.v);
    EXPECT_EQ(p, out.data() + out.size());
  }
  // Both bytes announce a further one that is not there.
  std::vector<uint8_t> truncated = {0x80, 0x80};
  const uint8_t* p = truncated.data();
  EXPECT_FALSE(ReadVarint(&p, p + truncated.size()).has_value());
}

TEST(SSTableLayoutTest, EmptyTable) {
  std::vector<uint8_t> bytes = Build({}, ValueKind::kEmpty);
  std::vector<uint8_t> expect;
  PutU32(0, expect);   // end marker
  PutU64(0, expect);   // index: no key map
  // Only the 4-byte end marker comes before the index.
  PutU64(4, expect);   // index offset
  PutU64(0, expect);   // key count
  PutU32(3, expect);   // version
  EXPECT_EQ(bytes, expect);
  Dictionary d = OpenOk(bytes, ValueKind::kEmpty);
  EXPECT_EQ(d.num_terms(), 0u);
  // With no index the walker starts at offset 0 and meets the end marker at once.
  auto ord = d.term_ord("");
  ASSERT_TRUE(ord.ok());
  EXPECT_FALSE(ord->has_value());
  EXPECT_TRUE(StreamAll(d.stream()).empty());
  std::string term;
  // Ordinal 0 is not below a count of 0, so this gives false, not an error.
  EXPECT_FALSE(*d.ord_to_term(0, &term));
}

TEST(SSTableLayoutTest, SharedPrefixAndLongHeaders) {
  // 'abc' then 'abd': keep 2, add 1 is the header byte 0x12.
  std::vector<uint8_t> bytes = Build({"abc", "abd"}, ValueKind::kEmpty);
  std::vector<uint8_t> expect;
  // 7 counts the flag byte below and six content bytes.
  PutU32(7, expect);
  expect.push_back(0);
  // In a short header the high four bits count added bytes and the low four kept ones: 0x30 adds 3
  // and keeps 0.
  for (int b : {0x30, int{'a'}, int{'b'}, int{'c'}, 0x12, int{'d'}}) expect.push_back(static_cast<uint8_t>(b));
  PutU32(0, expect);
  PutU64(0, expect);  // one block: no index
  PutU64(15, expect);  // after the 11-byte block and the end marker
  PutU64(2, expect);
  PutU32(3, expect);
  EXPECT_EQ(bytes, expect);

  // A 20-byte key after an unrelated key: 0x01, varint(0), varint(20).
  std::string long_key(20, 'q');
  bytes = Build({"a", long_key}, ValueKind::kEmpty);
  // Skips the 4-byte length and the flag, then takes 2 bytes for key a, 3 of long header and the
  // 20 key bytes.
  std::vector<uint8_t> content(bytes.begin() + 5, bytes.begin() + 5 + 2 + 3 + 20);
  // A count of 20 does not fit in four bits. 0x01 is free to mark the long form because, read as a
  // short header, it would keep one byte and add none, which an ascending key never does.
  std::vector<uint8_t> want = {0x10, 'a', 0x01, 0x00, 0x14};
  want.insert(want.end(), long_key.begin(), long_key.end());
  EXPECT_EQ(content, want);
  Dictionary d = OpenOk(bytes, ValueKind::kEmpty);
  EXPECT_EQ(*d.term_ord(long_key), std::optional<uint64_t>(1));
  EXPECT_EQ(*d.term_ord("a"), std::optional<uint64_t>(0));
  // The seek stops at the long key, the first one above b, and the comparison fails.
  EXPECT_EQ(*d.term_ord("b"), std::nullopt);
}

TEST(SSTableWriterTest, RejectsKeysThatDoNotIncrease) {
  VecWriter out;
  SSTableWriter w(&out, ValueKind::kEmpty);
  ASSERT_TRUE(w.insert("b").ok());
  Status same = w.insert("b");
  ASSERT_FALSE(same.ok());
  // 98 is the byte value of b; the message prints keys as bytes.
  EXPECT_EQ(same.error().detail(), "Keys should be increasing. ([98] > [98])");
  EXPECT_FALSE(w.insert("a").ok());
  // A refused key leaves the writer usable, with b still the last key.
  ASSERT_TRUE(w.insert("c").ok());
  ASSERT_TRUE(w.finish().ok());
  Dictionary d = OpenOk(out.data(), ValueKind::kEmpty);
  EXPECT_EQ(StreamAll(d.stream()), std::vector<std::string>({"b", "c"}));
}

TEST(SSTableIndexTest, SeparatorKeys) {
  struct Case { std::string last, next, sep; };
  // In order: z is raised to {; last is a prefix of next; two 0xFF bytes cannot be raised; an 0xFF
  // is passed over and c raised; last is empty; a key is cut after its second byte. The literals
  // before c and d are split because the letter would otherwise be read as part of the hex escape.
  for (const Case& c : {Case{"abcz", "abd", "abc{"}, Case{"ab", "abc", "ab"},
                        Case{"a\xff\xff", "b", "a\xff\xff"}, Case{"a\xff" "c", "b", "a\xff" "d"},
                        Case{"", "a", ""}, Case{"abc", "b", "ac"}}) {
    std::string s = SeparatorKey(c.last, c.next);
    EXPECT_EQ(s, c.sep) << c.last << " / " << c.next;
    // A lookup goes to the first block whose separator is >= the key, so this block's last key may
    // equal s but the next block's first key may not.
    EXPECT_LE(c.last, s);
    EXPECT_LT(s, c.next);
  }
}

TEST(SSTableIndexTest, Version3IndexLayout) {
  // One key per block: the key map holds the separators 'abc{' and 'abd'.
  std::vector<uint8_t> bytes = Build({"abcz", "abd"}, ValueKind::kEmpty, 1);
  // Counted from the end: version at n - 4, key count at n - 12, index offset at n - 20.
  const size_t n = bytes.size();
  EXPECT_EQ(LoadU32Le(bytes.data() + n - 4), 3u);
  EXPECT_EQ(LoadU64Le(bytes.data() + n - 12), 2u);
  uint64_t index_offset = LoadU64Le(bytes.data() + n - 20);
  OwnedBytes table = OwnedBytes::FromVector(bytes);
  OwnedBytes index = table.slice(index_offset, n - 20);
  uint64_t fst_len = LoadU64Le(index.data() + index.size() - 8);
  auto key_map = fst::Fst::Open(index.slice(0, fst_len));
  ASSERT_TRUE(key_map.ok());
  EXPECT_EQ(key_map->num_keys(), 2u);
  EXPECT_EQ(*key_map->get("abc{"), std::optional<uint64_t>(0));
  // No key follows the last block, and its separator is its own last key.
  EXPECT_EQ(*key_map->get("abd"), std::optional<uint64_t>(1));
  uint64_t metas_len = LoadU64Le(index.data() + fst_len);
  ASSERT_EQ(metas_len, kBlockMetaLen);
  const uint8_t* meta = index.data() + fst_len + 8;
  EXPECT_EQ(LoadU64Le(meta), 0u);        // residual offset
  EXPECT_EQ(LoadU64Le(meta + 8), 0u);    // first block starts at 0
  EXPECT_EQ(LoadU64Le(meta + 16), 0u);   // first ordinal
  EXPECT_EQ(LoadU16Le(meta + 34), 1u);   // two blocks in the group
  // The end marker sits right before the index.
  EXPECT_EQ(LoadU32Le(bytes.data() + index_offset - 4), 0u);
  Dictionary d = OpenOk(bytes, ValueKind::kEmpty);
  EXPECT_EQ(*d.term_ord("abd"), std::optional<uint64_t>(1));
  // A separator is not a key: the index names block 0, which holds only abcz.
  EXPECT_EQ(*d.term_ord("abc{"), std::nullopt);
  // The walk starts at block 0, and the excluded bound drops abcz.
  EXPECT_EQ(StreamAll(d.range().gt("abcz").into_stream()), std::vector<std::string>({"abd"}));
}

TEST(SSTableIndexTest, BlockAddrStoreRoundTrip) {
  std::mt19937_64 rng(9);
  // 127, 128 and 129 lie around a group boundary, since a meta record covers up to 128 blocks.
  for (size_t n : {1, 2, 127, 128, 129, 300}) {
    BlockAddrStoreWriter w;
    std::vector<BlockAddr> addrs;
    uint64_t pos = 17, ord = 0;
    for (size_t i = 0; i < n; ++i) {
      // An occasional block of about 100000 bytes among ones near 4000, and the jumps in the
      // ordinals below, keep the addresses off a straight line.
      uint64_t len = (i % 50 == 7) ? 100000 + rng() % 1000 : 3900 + rng() % 300;
      BlockAddr a{pos, pos + len, ord};
      addrs.push_back(a);
      w.add(a);
      pos += len;
      ord += 1 + rng() % ((i % 40 == 3) ? 5000 : 400);
    }
    std::vector<uint8_t> metas, data;
    w.serialize(metas, data);
    // Rounded up: 128 blocks take one record, 129 take two, 300 take three.
    EXPECT_EQ(metas.size(), kBlockMetaLen * ((n + 127) / 128));
    auto store = BlockAddrStore::Open(OwnedBytes::FromVector(metas), OwnedBytes::FromVector(data));
    ASSERT_TRUE(store.ok());
    ASSERT_EQ(store->num_blocks(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(store->get(i), addrs[i]) << n << " " << i;
      ASSERT_EQ(store->block_of_ordinal(addrs[i].first_ordinal), i);
      // Also asks for the last ordinal of block i; with one key in the block that is its first
      // ordinal, already checked.
      if (i + 1 < n && addrs[i + 1].first_ordinal > addrs[i].first_ordinal + 1) {
        ASSERT_EQ(store->block_of_ordinal(addrs[i + 1].first_ordinal - 1), i);
      }
    }
  }
  // Shorter than one record, whose u16 at byte 34 ends at byte 36.
  std::vector<uint8_t> bad(35, 0);
  EXPECT_FALSE(BlockAddrStore::Open(OwnedBytes::FromVector(bad), OwnedBytes()).ok());
}

TEST(SSTableLayoutTest, ByteRangeValues) {
  std::vector<std::string> keys = {"a", "b", "c"};
  // Each range starts where the one before ends; the empty range at 25 is allowed.
  std::vector<ByteRange> ranges = {{0, 10}, {10, 25}, {25, 25}};
  std::vector<uint8_t> bytes = Build(keys, ValueKind::kByteRanges, kDefaultBlockLen, &ranges);
  // Values section: boundary count 4, then 0, 10, 15, 0 as deltas.
  std::vector<uint8_t> values(bytes.begin() + 5, bytes.begin() + 10);
  // Three contiguous ranges have four boundaries, 0, 10, 25 and 25, whose deltas each fit one
  // varint byte.
  EXPECT_EQ(values, std::vector<uint8_t>({4, 0, 10, 15, 0}));
  Dictionary d = OpenOk(bytes, ValueKind::kByteRanges);
  EXPECT_EQ(*d.get("b"), std::optional<ByteRange>(ByteRange{10, 25}));
  EXPECT_EQ(*d.get("c"), std::optional<ByteRange>(ByteRange{25, 25}));
  EXPECT_EQ(*d.get("d"), std::nullopt);

  VecWriter out;
  SSTableWriter w(&out, ValueKind::kByteRanges);
  ASSERT_TRUE(w.insert("a", {0, 5}).ok());
  EXPECT_FALSE(w.insert("b", {6, 9}).ok());  // not contiguous
}

TEST(SSTableLayoutTest, LargeBlocksAreCompressedWhenSmaller) {
  // Compressible keys: long shared suffixes.
  std::vector<std::string> keys;
  // Neighbours share at most three digits as a prefix, so the run of x is stored with each key and
  // left to compression.
  for (int i = 0; i < 400; ++i) keys.push_back(std::to_string(1000 + i) + std::string(30, 'x'));
  std::vector<uint8_t> bytes = Build(keys, ValueKind::kEmpty, 100000);
  // Byte 4, after the u32 block length, is the compression flag.
  EXPECT_EQ(bytes[4], 1);
  Dictionary d = OpenOk(bytes, ValueKind::kEmpty);
  EXPECT_EQ(StreamAll(d.stream()), keys);

  // Random keys barely compress: stored as is.
  std::mt19937_64 rng(2);
  std::set<std::string> random;
  while (random.size() < 300) {
    std::string k(12, 0);
    for (auto& c : k) c = static_cast<char>(rng());
    random.insert(k);
  }
  // The set orders strings by unsigned bytes, which is the table's order.
  keys.assign(random.begin(), random.end());
  bytes = Build(keys, ValueKind::kEmpty, 100000);
  EXPECT_EQ(bytes[4], 0);
  // A small block is never compressed.
  bytes = Build({std::string(100, 'a'), std::string(101, 'a')}, ValueKind::kEmpty);
  EXPECT_EQ(bytes[4], 0);
}

// Accepts keys that start with `prefix`; dead as soon as a byte differs.
struct StartsWith {
  // The state counts matched bytes: with prefix ab, the key abc runs 0, 1, 2, 2 and ax runs 0, 1,
  // -1.
  std::string prefix;
  using State = int;  // bytes matched, -1 when dead
  State start() const { return 0; }
  bool is_match(State s) const { return s == static_cast<int>(prefix.size()); }
  bool can_match(State s) const { return s >= 0; }
  State accept(State s, uint8_t b) const {
    // A full match stays matched whatever follows, and a dead state stays dead.
    if (s < 0 || s == static_cast<int>(prefix.size())) return s;
    return static_cast<uint8_t>(prefix[s]) == b ? s + 1 : -1;
  }
};

// Accepts keys with an even number of 'a' bytes.
struct EvenA {
  using State = int;
  State start() const { return 0; }
  bool is_match(State s) const { return s % 2 == 0; }
  // One more a can flip the answer at any point, so the streamer cannot give up on a key early.
  bool can_match(State) const { return true; }
  State accept(State s, uint8_t b) const { return b == 'a' ? s + 1 : s; }
};

// Lengths 0 to 13 over few letters, with a doubled, give shared prefixes and possibly the empty
// key; 0x01 and 0xFF check that bytes compare as unsigned. The set makes the result sorted and
// distinct, as Build needs it.
std::vector<std::string> RandomKeys(std::mt19937_64& rng, size_t n) {
  std::set<std::string> set;
  const std::string alphabet = "aabcdxyz\x01\xff";
  while (set.size() < n) {
    size_t len = rng() % 14;
    std::string k;
    for (size_t i = 0; i < len; ++i) k += alphabet[rng() % alphabet.size()];
    set.insert(k);
  }
  return {set.begin(), set.end()};
}

TEST(SSTableDictionaryTest, RandomRoundTripsAgainstSortedArrays) {
  std::mt19937_64 rng(20261220);
  // 64 bytes give many small blocks, so that walks cross block borders often.
  for (size_t block_len : {size_t{64}, kDefaultBlockLen}) {
    std::vector<std::string> keys = RandomKeys(rng, 30000);
    std::vector<ByteRange> ranges;
    uint64_t pos = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      uint64_t len = rng() % 1000;
      ranges.push_back({pos, pos + len});
      pos += len;
    }
    std::vector<uint8_t> bytes = Build(keys, ValueKind::kByteRanges, block_len, &ranges);
    // More than one block: the index has a key map.
    ASSERT_NE(LoadU64Le(bytes.data() + bytes.size() - 28), 0u);
    Dictionary d = OpenOk(bytes, ValueKind::kByteRanges);
    ASSERT_EQ(d.num_terms(), keys.size());
    for (size_t i = 0; i < keys.size(); i += 7) {
      ASSERT_EQ(*d.term_ord(keys[i]), std::optional<uint64_t>(i)) << i;
      ASSERT_EQ(*d.get(keys[i]), std::optional<ByteRange>(ranges[i]));
      std::string t;
      ASSERT_TRUE(*d.ord_to_term(i, &t));
      ASSERT_EQ(t, keys[i]);
    }
    std::set<std::string> key_set(keys.begin(), keys.end());
    for (int i = 0; i < 2000; ++i) {
      // The alphabet of RandomKeys has no q, so the probe is absent but sorts among the keys.
      std::string probe = RandomKeys(rng, 1)[0] + "q";
      if (key_set.count(probe)) continue;
      ASSERT_EQ(*d.term_ord(probe), std::nullopt) << probe;
    }
    // Longer than the 13-byte maximum and all 0xFF, hence above every key.
    EXPECT_EQ(*d.term_ord(std::string(20, '\xff')), std::nullopt);

    std::vector<uint64_t> ords;
    for (int i = 0; i < 3000; ++i) ords.push_back(rng() % keys.size());
    // Both ends of the table, and a repeat, which must call back twice.
    ords.push_back(0);
    ords.push_back(keys.size() - 1);
    ords.push_back(keys.size() - 1);
    std::sort(ords.begin(), ords.end());
    size_t calls = 0;
    Status s = d.sorted_ords_to_terms(ords, [&](uint64_t ord, std::string_view term) {
      // ASSERT leaves only the lambda; `calls` then lags behind and the count below fails too.
      ASSERT_EQ(ord, ords[calls]);
      ASSERT_EQ(term, keys[ord]);
      ++calls;
    });
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(calls, ords.size());
    std::vector<uint64_t> out_of_range = {keys.size()};
    EXPECT_FALSE(d.sorted_ords_to_terms(out_of_range, [](uint64_t, std::string_view) {}).ok());

    for (int q = 0; q < 60; ++q) {
      std::string a = keys[rng() % keys.size()], b = keys[rng() % keys.size()];
      if (q % 3 == 0) a += "b";  // absent bound
      // Keeps the bounds in order; equal bounds stay possible and give one key or none.
      if (a > b) std::swap(a, b);
      bool lo_inc = rng() % 2, hi_inc = rng() % 2;
      auto builder = d.range();
      if (lo_inc) builder.ge(a); else builder.gt(a);
      // Every fifth query has no upper bound and must run to the table's end.
      if (q % 5 != 0) { if (hi_inc) builder.le(b); else builder.lt(b); }
      auto stream = builder.into_stream();
      std::vector<std::string> got;
      std::vector<uint64_t> got_ords;
      while (stream.next()) {
        got.push_back(stream.key());
        got_ords.push_back(stream.ordinal());
        ASSERT_EQ(stream.value(), ranges[stream.ordinal()]);
      }
      ASSERT_TRUE(stream.status().ok());
      std::vector<std::string> want;
      for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& k = keys[i];
        bool lo_ok = lo_inc ? k >= a : k > a;
        bool hi_ok = q % 5 == 0 || (hi_inc ? k <= b : k < b);
        if (lo_ok && hi_ok) {
          want.push_back(k);
          // When fewer keys came back than wanted, this compares i with itself and leaves the
          // report to the comparison of got and want.
          ASSERT_EQ(got_ords.size() >= want.size() ? got_ords[want.size() - 1] : i, i);
        }
      }
      ASSERT_EQ(got, want) << q;
    }

    std::vector<std::string> want_prefix;
    for (const auto& k : keys) if (k.rfind("ab", 0) == 0) want_prefix.push_back(k);
    // Finds the same keys in two ways: by bounds here, and below by an automaton that filters the
    // whole table.
    EXPECT_EQ(StreamAll(d.prefix_range("ab").into_stream()), want_prefix);
    auto aut_stream = d.search(StartsWith{"ab"}).into_stream();
    std::vector<std::string> got;
    while (aut_stream.next()) got.push_back(aut_stream.key());
    EXPECT_EQ(got, want_prefix);

    std::vector<std::string> want_even;
    for (const auto& k : keys) {
      if (k >= "b" && std::count(k.begin(), k.end(), 'a') % 2 == 0) want_even.push_back(k);
    }
    // Keys below the bound never reach the automaton, so its states must be built from scratch at
    // the first key that does.
    auto even = d.search(EvenA{}).ge("b").into_stream();
    got.clear();
    while (even.next()) got.push_back(even.key());
    EXPECT_EQ(got, want_even);
  }
}

TEST(SSTableDictionaryTest, BlockCacheSizesGiveTheSameAnswers) {
  std::mt19937_64 rng(12);
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back("term" + std::to_string(1000000 + i * 7));
  std::vector<uint8_t> bytes = Build(keys, ValueKind::kEmpty);
  // No cache, one smaller than the decoded blocks, and the default. A key takes at least a header
  // and one more byte, so 20000 keys need 40000 bytes or more and cannot all stay within 9000.
  for (size_t cache : {size_t{0}, size_t{9000}, kDefaultBlockCacheBytes}) {
    auto d = Dictionary::Open(OwnedBytes::FromVector(bytes), ValueKind::kEmpty, cache);
    ASSERT_TRUE(d.ok());
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 3000; ++i) {
        size_t k = rng() % keys.size();
        ASSERT_EQ(*d->term_ord(keys[k]), std::optional<uint64_t>(k)) << cache;
        std::string t;
        ASSERT_TRUE(*d->ord_to_term(k, &t));
        ASSERT_EQ(t, keys[k]);
      }
    }
  }
}

TEST(SSTableDictionaryTest, EmptyKeyAndSingleBlock) {
  std::vector<std::string> keys = {"", "a", "b"};
  std::vector<uint8_t> bytes = Build(keys, ValueKind::kEmpty);
  Dictionary d = OpenOk(bytes, ValueKind::kEmpty);
  EXPECT_EQ(*d.term_ord(""), std::optional<uint64_t>(0));
  EXPECT_EQ(*d.term_ord("b"), std::optional<uint64_t>(2));
  // An empty bound key differs from no bound: it excludes the empty key itself.
  EXPECT_EQ(StreamAll(d.range().gt("").into_stream()), std::vector<std::string>({"a", "b"}));
  EXPECT_EQ(StreamAll(d.range().lt("a").into_stream()), std::vector<std::string>({""}));
  // The walk meets b first, which is already above the upper bound, and ends at once.
  EXPECT_TRUE(StreamAll(d.range().ge("b").lt("a").into_stream()).empty());
}

// Writes a table with a version 2 index: index blocks whose keys are the
// last keys of the data blocks and whose values are the block addresses.
std::vector<uint8_t> BuildV2(const std::vector<std::string>& keys, size_t keys_per_block) {
  std::vector<uint8_t> out;
  std::vector<std::string> last_keys;
  std::vector<BlockAddr> addrs;
  for (size_t start = 0; start < keys.size(); start += keys_per_block) {
    std::vector<uint8_t> content;
    size_t end = std::min(keys.size(), start + keys_per_block);
    for (size_t i = start; i < end; ++i) {
      size_t keep = 0;
      // The first key of a block is written whole, so a block can be decoded without the one
      // before it.
      if (i > start) {
        while (keep < keys[i - 1].size() && keep < keys[i].size() &&
               keys[i - 1][keep] == keys[i][keep]) {
          ++keep;
        }
      }
      WriteKeyHeader(keep, keys[i].size() - keep, content);
      content.insert(content.end(), keys[i].begin() + keep, keys[i].end());
    }
    uint64_t at = out.size();
    EXPECT_TRUE(AppendFramedBlock(content, out).ok());
    addrs.push_back({at, out.size(), start});
    last_keys.push_back(keys[end - 1]);
  }
  PutU32(0, out);
  uint64_t index_offset = out.size();
  // Two index blocks, to exercise the per-block ordinal accumulation.
  size_t half = (addrs.size() + 1) / 2;
  for (size_t from : {size_t{0}, half}) {
    size_t to = from == 0 ? half : addrs.size();
    if (from >= to) continue;
    std::vector<uint8_t> content;
    WriteVarint(to - from, content);
    WriteVarint(addrs[from].byte_start, content);
    // Starts at 0 in each index block: with 37 keys per block and 28 addresses in the first index
    // block, the second opens with a delta of 1036, not 37.
    uint64_t prev_ord = 0;
    for (size_t i = from; i < to; ++i) {
      WriteVarint(addrs[i].byte_end - addrs[i].byte_start, content);
      WriteVarint(addrs[i].first_ordinal - prev_ord, content);
      prev_ord = addrs[i].first_ordinal;
    }
    for (size_t i = from; i < to; ++i) {
      WriteKeyHeader(0, last_keys[i].size(), content);
      content.insert(content.end(), last_keys[i].begin(), last_keys[i].end());
    }
    EXPECT_TRUE(AppendFramedBlock(content, out).ok());
  }
  PutU64(index_offset, out);
  PutU64(keys.size(), out);
  PutU32(2, out);
  return out;
}

TEST(SSTableDictionaryTest, ReadsVersion2Index) {
  std::mt19937_64 rng(4);
  std::vector<std::string> keys = RandomKeys(rng, 2000);
  // 2000 keys at 37 per block make 55 blocks, the last one with 2 keys.
  Dictionary d = OpenOk(BuildV2(keys, 37), ValueKind::kEmpty);
  ASSERT_EQ(d.num_terms(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(*d.term_ord(keys[i]), std::optional<uint64_t>(i)) << i;
    std::string t;
    ASSERT_TRUE(*d.ord_to_term(i, &t));
    ASSERT_EQ(t, keys[i]);
  }
  // Key 100 lies in the block of ordinals 74 to 110, so 26 keys are passed over first, and the
  // range then crosses the block starts at 111, 148 and 185.
  EXPECT_EQ(StreamAll(d.range().ge(keys[100]).lt(keys[200]).into_stream()),
            std::vector<std::string>(keys.begin() + 100, keys.begin() + 200));
}

TEST(SSTableDictionaryTest, CorruptTablesGiveErrors) {
  std::vector<uint8_t> bytes = Build({"abc", "abd"}, ValueKind::kEmpty);
  std::vector<uint8_t> v7 = bytes;
  // The low byte of the version, the footer's last field.
  v7[v7.size() - 4] = 7;
  auto r = Dictionary::Open(OwnedBytes::FromVector(v7), ValueKind::kEmpty);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "Unsupported sstable version, expected one of [2, 3], found 7");

  // A block length that runs past the data.
  std::vector<uint8_t> long_block = bytes;
  long_block[0] = 200;
  // Opening still works, as a one-block table has no index addresses to check; the length is met
  // on the first lookup.
  Dictionary d = OpenOk(long_block, ValueKind::kEmpty);
  auto ord = d.term_ord("abc");
  ASSERT_FALSE(ord.ok());
  EXPECT_EQ(ord.error().detail(), "failed to read block content");
  // Two bytes where the length needs four.
  auto len = ReadBlock(OwnedBytes::FromVector({7, 0}), 0);
  ASSERT_FALSE(len.ok());
  EXPECT_EQ(len.error().detail(), "failed to read block_len");

  // Truncations and byte flips of a multi-block table with compressed
  // blocks: errors or plausible results, never a crash.
  std::mt19937_64 rng(6);
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back("key" + std::to_string(100000 + i * 3));
  std::vector<uint8_t> good = Build(keys, ValueKind::kEmpty, 1000);
  // Asserts nothing: results are thrown away, and what counts is that each call returns.
  auto exercise = [&](const std::vector<uint8_t>& bad) {
    auto o = Dictionary::Open(OwnedBytes::FromVector(bad), ValueKind::kEmpty);
    if (!o.ok()) return;
    (void)o->term_ord(keys[rng() % keys.size()]);
    std::string t;
    (void)o->ord_to_term(rng() % keys.size(), &t);
    auto s = o->range().ge(keys[rng() % keys.size()]).into_stream();
    for (int i = 0; i < 200 && s.next(); ++i) {}
    std::vector<uint64_t> ords = {1, 500, 2999};
    (void)o->sorted_ords_to_terms(ords, [](uint64_t, std::string_view) {});
  };
  for (size_t cut = 0; cut < good.size(); cut += 1 + rng() % 97) {
    exercise(std::vector<uint8_t>(good.begin(), good.begin() + cut));
  }
  for (int t = 0; t < 2000; ++t) {
    std::vector<uint8_t> bad = good;
    // Odd rounds hit the last 600 bytes, where the footer sits, and even ones hit anywhere, so the
    // small footer is damaged often enough.
    size_t at = t % 2 ? bad.size() - 1 - rng() % std::min<size_t>(bad.size(), 600)
                      : rng() % bad.size();
    // The mask is 1 to 255 and never 0, so the byte does change.
    bad[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    exercise(bad);
  }
}

}  // namespace
}  // namespace quarnel::sstable
