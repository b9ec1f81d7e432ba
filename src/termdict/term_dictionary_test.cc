// Term dictionary: section layout, term-info store blocks, lookups, streams,
// builder errors and corrupt sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "termdict/term_dictionary.h"

namespace quarnel {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of v, least significant first. The expected images in the layout tests
// are put together with this helper, so they do not depend on the code that wrote the real bytes.
void PutLe(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TermInfo Info(uint32_t df, uint64_t ps, uint64_t pe, uint64_t qs, uint64_t qe) {
  TermInfo t;
  t.doc_freq = df;
  t.postings_start = ps;
  t.postings_end = pe;
  t.positions_start = qs;
  t.positions_end = qe;
  return t;
}

// Feeds the terms to the builder in the order given, so the caller must pass strictly increasing
// keys. ASSERT macros cannot be used in a function that returns a value, so a refused term is
// recorded with EXPECT and the build goes on.
Bytes BuildDict(const std::vector<std::pair<std::string, TermInfo>>& terms) {
  VecWriter w;
  TermDictionaryBuilder b(&w);
  for (const auto& [k, info] : terms) EXPECT_TRUE(b.insert(k, info).ok()) << k;
  EXPECT_TRUE(b.finish().ok());
  return w.take();
}

// When Open fails, the failure is recorded and an empty dictionary stands in, so the calling test
// continues into its own assertions instead of unwrapping an error.
TermDictionary OpenOk(Bytes bytes) {
  auto r = TermDictionary::Open(OwnedBytes::FromVector(std::move(bytes)));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? std::move(r).value() : TermDictionary::Empty();
}

// Little-endian bit reader, independent of the store's own.
uint64_t Bits(const Bytes& data, size_t byte_start, uint64_t bit, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    uint64_t b = bit + i;
    if ((data[byte_start + b / 8] >> (b % 8)) & 1) v |= uint64_t{1} << i;
  }
  return v;
}

// ---------------------------------------------------------------------------
// Layouts

TEST(TermDictLayout, OneTermByteByByte) {
  // With a single term the store holds one metadata record and no packed term records. The bit
  // data consists of the final record alone, which carries the end offsets of the block.
  Bytes got = BuildDict({{"a", Info(3, 0, 10, 0, 20)}});
  Bytes want;
  // FST: header, one node ("a" to address 0), key count, root address.
  PutLe(want, 2, 8);
  PutLe(want, 0, 8);
  want.insert(want.end(), {0x00, 0x10, 0x85});
  PutLe(want, 1, 8);
  // The root address is the offset of the node's last byte: a 16-byte header plus 3 node bytes
  // puts it at 16 + 3 - 1 = 18.
  PutLe(want, 18, 8);
  // Store: M, term count, one block record, the final record (10: 4 bits, 20: 5 bits).
  PutLe(want, 39, 8);
  PutLe(want, 1, 8);
  PutLe(want, 0, 8);   // bit data offset
  PutLe(want, 3, 4);   // doc freq
  PutLe(want, 0, 8);   // postings start
  PutLe(want, 10, 4);  // postings length
  PutLe(want, 0, 8);   // positions start
  PutLe(want, 20, 4);  // positions length
  // The widths come in the order doc freq, postings, positions. The doc freq width is 0 because it
  // covers only the terms after the first, and this block has none.
  want.insert(want.end(), {0, 4, 5});
  // The first value fills the low bits: 10 | (20 << 4) = 330 = 0x14A, which is 9 bits and so takes
  // two bytes, 0x4A then 0x01.
  want.insert(want.end(), {0x4A, 0x01});
  PutLe(want, 16 + 39 + 2, 8);  // L
  PutLe(want, 1, 4);            // FST dictionary
  EXPECT_EQ(got, want);

  TermDictionary dict = OpenOk(got);
  EXPECT_EQ(dict.num_terms(), 1u);
  auto info = dict.get("a");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(*info, Info(3, 0, 10, 0, 20));
  // The outer result is ok and the inner optional is empty, so a missing term is reported as an
  // answer and not as an error.
  EXPECT_EQ(*dict.get("b"), std::nullopt);
  EXPECT_EQ(*dict.get(""), std::nullopt);
}

// Without terms the store writes no block record, so it shrinks to its 16-byte header with both
// counts zero, and L is 16.
TEST(TermDictLayout, EmptyDictionary) {
  Bytes want;
  PutLe(want, 2, 8);
  PutLe(want, 0, 8);
  want.insert(want.end(), {0x00, 0x00, 0x00});  // root: no transitions, not final
  PutLe(want, 0, 8);
  PutLe(want, 18, 8);
  PutLe(want, 0, 8);  // M
  PutLe(want, 0, 8);  // terms
  PutLe(want, 16, 8);
  PutLe(want, 1, 4);
  EXPECT_EQ(BuildDict({}), want);

  TermDictionary dict = TermDictionary::Empty();
  EXPECT_EQ(dict.num_terms(), 0u);
  EXPECT_EQ(*dict.get(""), std::nullopt);
  EXPECT_EQ(*dict.term_ord("x"), std::nullopt);
  auto s = dict.stream();
  EXPECT_FALSE(s.next());
  // next() returns false both at the end and on an error, so status() is what tells the two apart.
  EXPECT_TRUE(s.status().ok());
  EXPECT_FALSE(dict.term_info_from_ord(0).ok());
}

TEST(TermDictLayout, EmptyKeyIsOrdinalZero) {
  TermDictionary dict = OpenOk(BuildDict({{"", Info(1, 0, 5, 0, 0)}, {"a", Info(2, 5, 9, 0, 0)}}));
  EXPECT_EQ(*dict.term_ord(""), 0u);
  EXPECT_EQ(*dict.term_ord("a"), 1u);
  EXPECT_EQ(**dict.get(""), Info(1, 0, 5, 0, 0));
  EXPECT_EQ(**dict.get("a"), Info(2, 5, 9, 0, 0));
}

// Term i: doc freq i + 1, postings [10 i, 10 i + 10), no positions.
std::vector<std::pair<std::string, TermInfo>> Sequential(size_t n) {
  std::vector<std::pair<std::string, TermInfo>> terms;
  for (size_t i = 0; i < n; ++i) {
    char key[32];
    // Zero padding to five digits makes byte order agree with numeric order, so term i gets
    // ordinal i as long as n is at most 100000.
    std::snprintf(key, sizeof key, "t%05zu", i);
    terms.push_back({key, Info(static_cast<uint32_t>(i + 1), 10 * i, 10 * i + 10, 0, 0)});
  }
  return terms;
}

TEST(TermDictLayout, FullBlockAndOneTermBlock) {
  // 256 terms fill one block exactly and must not leave an empty second record behind. Term 257
  // opens a block of its own, whose bit data is just a final record.
  for (size_t n : {256u, 257u}) {
    SCOPED_TRACE(n);
    auto terms = Sequential(n);
    Bytes bytes = BuildDict(terms);
    // The file ends in 12 bytes, the store length as a u64 and the dictionary type as a u32.
    // Reading the length first gives the start of the store counted back from the end, whatever
    // the size of the FST.
    const uint64_t store_len = LoadU64Le(bytes.data() + bytes.size() - 12);
    const size_t store = bytes.size() - 12 - store_len;
    const uint64_t blocks = n == 256 ? 1 : 2;
    ASSERT_EQ(LoadU64Le(&bytes[store]), 39 * blocks);
    ASSERT_EQ(LoadU64Le(&bytes[store + 8]), n);
    const size_t meta = store + 16;
    const size_t bits = meta + 39 * blocks;
    // Block 0: first term in full; d = bits of 256, p = bits of 2560, q = 0.
    Bytes meta0;
    PutLe(meta0, 0, 8);
    PutLe(meta0, 1, 4);
    PutLe(meta0, 0, 8);
    PutLe(meta0, 10, 4);
    PutLe(meta0, 0, 8);
    PutLe(meta0, 0, 4);
    // The largest doc freq after the first term is 256, which needs 9 bits, and the last postings
    // end is 2560, which needs 12. Positions are all 0 and take no bits, so a packed record is 12
    // + 0 + 9 = 21 bits.
    meta0.insert(meta0.end(), {9, 12, 0});
    EXPECT_EQ(Bytes(bytes.begin() + meta, bytes.begin() + meta + 39), meta0);
    // Records j = 1..255: (10 j in 12 bits, doc freq j + 1 in 9 bits); then 2560.
    for (uint64_t j = 1; j < 256; ++j) {
      ASSERT_EQ(Bits(bytes, bits, (j - 1) * 21, 12), 10 * j);
      ASSERT_EQ(Bits(bytes, bits, (j - 1) * 21 + 12, 9), j + 1);
    }
    EXPECT_EQ(Bits(bytes, bits, 255 * 21, 12), 2560u);
    // 255 records of 21 bits and a final 12-bit end make 5367 bits, rounded up to 671 bytes. The
    // next block's bit data starts on that byte boundary.
    const size_t block0_len = (255 * 21 + 12 + 7) / 8;
    if (n == 257) {
      Bytes meta1;
      PutLe(meta1, block0_len, 8);
      PutLe(meta1, 257, 4);
      PutLe(meta1, 2560, 8);
      PutLe(meta1, 10, 4);
      PutLe(meta1, 0, 8);
      PutLe(meta1, 0, 4);
      meta1.insert(meta1.end(), {0, 4, 0});
      EXPECT_EQ(Bytes(bytes.begin() + meta + 39, bytes.begin() + meta + 78), meta1);
      EXPECT_EQ(store_len, 16 + 78 + block0_len + 1);
      // Term 256 covers postings 2560 to 2570. Its end relative to the block's first start is 10,
      // which takes 4 bits and is padded with zeros to one byte.
      EXPECT_EQ(bytes[bits + block0_len], 0x0A);
    } else {
      EXPECT_EQ(store_len, 16 + 39 + block0_len);
    }
    TermDictionary dict = OpenOk(bytes);
    for (size_t i = 0; i < n; ++i) {
      auto info = dict.term_info_from_ord(i);
      ASSERT_TRUE(info.ok());
      ASSERT_EQ(*info, terms[i].second) << i;
      ASSERT_EQ(**dict.get(terms[i].first), terms[i].second);
    }
    EXPECT_FALSE(dict.term_info_from_ord(n).ok());
  }
}

// ---------------------------------------------------------------------------
// Random round trips

struct RandomDict {
  std::map<std::string, TermInfo> terms;
  std::map<std::string, uint64_t> ords;
};

// Draws random keys until count distinct ones exist, then fills in the term infos in key order.
// The alphabet and max_len must allow at least count different keys, or the loop does not end.
RandomDict MakeRandom(std::mt19937_64& rng, size_t count, int alphabet, size_t max_len) {
  RandomDict r;
  std::uniform_int_distribution<size_t> len_dist(0, max_len);
  std::uniform_int_distribution<int> byte_dist(0, alphabet - 1);
  while (r.terms.size() < count) {
    std::string k(len_dist(rng), '\0');
    for (char& c : k) c = static_cast<char>(alphabet == 256 ? byte_dist(rng) : 'a' + byte_dist(rng));
    // A duplicate key leaves the map unchanged and the loop draws again. The infos stay blank for
    // now, because contiguous ranges can only be handed out once the final key order is known.
    r.terms.emplace(k, TermInfo{});
  }
  // Contiguous ranges as the postings serializer writes them; every kind of
  // length, sometimes without positions, sometimes huge offsets.
  uint64_t postings = rng() % 1000, positions = (rng() % 2) ? 0 : (uint64_t{1} << 40);
  // Without positions each term gets an empty range at the same start, so the packed positions
  // width is 0, even when that start is 2^40.
  const bool with_positions = rng() % 3 != 0;
  uint64_t ord = 0;
  for (auto& [k, info] : r.terms) {
    // About one term in four gets an arbitrary 32-bit doc freq, so a block may need the full
    // 32-bit width. The others stay between 1 and 50.
    info.doc_freq = static_cast<uint32_t>(rng() % 4 == 0 ? rng() : rng() % 50 + 1);
    info.postings_start = postings;
    postings += rng() % 5 == 0 ? rng() % 100000 : rng() % 40;
    info.postings_end = postings;
    info.positions_start = positions;
    if (with_positions) positions += rng() % 300;
    info.positions_end = positions;
    // std::string compares its characters as unsigned bytes, so the map order is plain byte order,
    // even for keys with bytes above 0x7F, and the position in the map is the expected ordinal.
    r.ords[k] = ord++;
  }
  return r;
}

TEST(TermDictRoundTrip, RandomDictionariesAgainstMap) {
  std::mt19937_64 rng(99);
  struct Shape {
    size_t count;
    int alphabet;
    size_t max_len;
  };
  // The counts sit around the block size of 256: a single term, one short of a full block, two
  // full blocks plus one term, and then many blocks. The alphabet of 256 brings in zero and high
  // bytes.
  for (const Shape& sh : {Shape{1, 3, 2}, Shape{255, 4, 6}, Shape{513, 26, 8}, Shape{5000, 256, 5},
                          Shape{40000, 6, 12}}) {
    SCOPED_TRACE(sh.count);
    RandomDict r = MakeRandom(rng, sh.count, sh.alphabet, sh.max_len);
    std::vector<std::pair<std::string, TermInfo>> terms(r.terms.begin(), r.terms.end());
    TermDictionary dict = OpenOk(BuildDict(terms));
    ASSERT_EQ(dict.num_terms(), terms.size());
    std::string key;
    for (uint64_t i = 0; i < terms.size(); ++i) {
      const auto& [k, info] = terms[i];
      ASSERT_EQ(*dict.term_ord(k), i);
      ASSERT_EQ(**dict.get(k), info);
      ASSERT_EQ(*dict.term_info_from_ord(i), info);
      ASSERT_TRUE(*dict.ord_to_term(i, &key));
      ASSERT_EQ(key, k);
    }
    // The first ordinal past the end is answered with false in an ok result, whereas
    // term_info_from_ord returns an error for it.
    EXPECT_FALSE(*dict.ord_to_term(terms.size(), &key));
    for (const auto& [k, info] : terms) {
      // The probe extends a stored key by one byte, so a lookup follows the whole stored key
      // before it fails. With the 256-byte alphabet the longer key may really exist, hence the
      // check against the map.
      std::string absent = k + "\x01";
      if (!r.terms.count(absent)) {
        ASSERT_EQ(*dict.get(absent), std::nullopt);
      }
    }
    // Streams yield (term, ordinal, term info), in order, within the bounds.
    const std::string lo = terms[terms.size() / 3].first;
    // With 513 terms the bounds are terms 171 and 342, and the stream must yield 172 through 342.
    // With one term both bounds are the same key and the range is empty.
    const std::string hi = terms[2 * terms.size() / 3].first;
    auto s = dict.range().gt(lo).le(hi).into_stream();
    auto it = r.terms.upper_bound(lo);
    while (s.next()) {
      ASSERT_NE(it, r.terms.end());
      ASSERT_EQ(s.key_str(), it->first);
      ASSERT_EQ(s.term_ord(), r.ords[it->first]);
      ASSERT_EQ(s.value(), it->second);
      ++it;
    }
    EXPECT_TRUE(s.status().ok());
    // Catches a stream that stops too early: the reference iterator must have reached the first
    // term above hi.
    EXPECT_EQ(it, r.terms.upper_bound(hi));
  }
}

// An automaton that accepts keys starting with one given byte. The start state is not a match, so
// the empty key is refused, and states 1 and 2 keep their value on further input. can_match turns
// false in state 2, which tells a search that no longer key can match.
struct FirstByteIs {
  uint8_t byte;
  using State = int;  // 0 start, 1 matched, 2 dead
  State start() const { return 0; }
  bool is_match(State s) const { return s == 1; }
  bool can_match(State s) const { return s != 2; }
  State accept(State s, uint8_t b) const { return s == 0 ? (b == byte ? 1 : 2) : s; }
};

TEST(TermDictStream, AutomatonStreamCarriesTermInfos) {
  auto terms = Sequential(600);
  TermDictionary dict = OpenOk(BuildDict(terms));
  // Ordinals 100 to 299 cross the block boundary at 256, so the stream has to take term infos from
  // two blocks of the store.
  auto s = dict.search(FirstByteIs{'t'}).ge("t00100").lt("t00300").into_stream();
  uint64_t want = 100;
  while (s.next()) {
    ASSERT_EQ(s.term_ord(), want);
    ASSERT_EQ(s.value(), terms[want].second);
    ++want;
  }
  EXPECT_EQ(want, 300u);
  auto none = dict.search(FirstByteIs{'u'}).into_stream();
  EXPECT_FALSE(none.next());
}

// ---------------------------------------------------------------------------
// Builder errors

TEST(TermDictBuilder, RefusesOutOfOrderKeysAndMismatchedInfos) {
  // The same builder is used after each refusal: a rejected key or term info must leave it as it
  // was, since the later insert of "n" is expected to succeed.
  VecWriter w;
  TermDictionaryBuilder b(&w);
  ASSERT_TRUE(b.insert("m", Info(1, 0, 4, 0, 0)).ok());
  Status dup = b.insert_key("m");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_FALSE(b.insert_key("a").ok());
  // A term info without its term.
  Status early = b.add_term_info(Info(1, 4, 8, 0, 0));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().kind(), ErrorKind::kInternal);
  // A term without its term info cannot be finished.
  ASSERT_TRUE(b.insert_key("n").ok());
  EXPECT_FALSE(b.finish().ok());

  VecWriter w2;
  // Keys may run ahead of their term infos. The two are matched by order, so the second info
  // belongs to "n", and only finish() needs the counts to agree.
  TermDictionaryBuilder ok(&w2);
  ASSERT_TRUE(ok.insert_key("m").ok());
  ASSERT_TRUE(ok.insert_key("n").ok());
  ASSERT_TRUE(ok.add_term_info(Info(1, 0, 4, 0, 0)).ok());
  ASSERT_TRUE(ok.add_term_info(Info(2, 4, 9, 0, 0)).ok());
  ASSERT_TRUE(ok.finish().ok());
  TermDictionary dict = OpenOk(w2.take());
  EXPECT_EQ(**dict.get("n"), Info(2, 4, 9, 0, 0));
}

TEST(TermDictBuilder, RefusesTermInfosItCannotStore) {
  struct Case {
    const char* name;
    std::vector<TermInfo> infos;
  };
  const uint64_t kFourGiB = uint64_t{1} << 32;
  const std::vector<Case> cases = {
      {"postings of 4 GiB", {Info(1, 0, kFourGiB, 0, 0)}},
      {"positions of 4 GiB", {Info(1, 0, 1, 5, 5 + kFourGiB)}},
      {"gap after the second term", {Info(1, 0, 1, 0, 0), Info(1, 1, 2, 0, 0), Info(1, 3, 4, 0, 0)}},
      {"start below the first", {Info(1, 10, 11, 0, 0), Info(1, 5, 6, 0, 0)}},
      {"offset of 2^56", {Info(1, 0, 1, 0, 0), Info(1, 1, uint64_t{1} << 56, 0, 0)}},
  };
  // Each case must fail at its last info or earlier, since the loop stops at the first error. In
  // the gap case, the second term's end would be read back from the third term's start as 3
  // instead of 2, so the store refuses it.
  for (const Case& c : cases) {
    VecWriter w;
    TermDictionaryBuilder b(&w);
    Status last;
    for (size_t i = 0; i < c.infos.size() && last.ok(); ++i) {
      last = b.insert(std::string(1, static_cast<char>('a' + i)), c.infos[i]);
    }
    ASSERT_FALSE(last.ok()) << c.name;
    EXPECT_EQ(last.error().kind(), ErrorKind::kInternal) << c.name;
  }
  // A first term of a block may start anywhere after the previous block.
  std::vector<std::pair<std::string, TermInfo>> terms = Sequential(300);
  // Term 256 opens the second block. It leaves a gap after the previous end of 2560, and its
  // length of 2^32 - 1 is the largest that fits the 32-bit length field.
  terms[256].second = Info(7, 5000, 5000 + (kFourGiB - 1), 0, 0);
  for (size_t i = 257; i < 300; ++i) {
    // The remaining 43 terms follow without a gap. The block ends 2^32 - 1 + 129 bytes after its
    // first start, so the packed postings offsets are 33 bits wide.
    uint64_t s = 5000 + kFourGiB - 1 + (i - 257) * 3;
    terms[i].second = Info(1, s, s + 3, 0, 0);
  }
  TermDictionary dict = OpenOk(BuildDict(terms));
  for (size_t i = 250; i < 300; ++i) ASSERT_EQ(*dict.term_info_from_ord(i), terms[i].second) << i;
}

// ---------------------------------------------------------------------------
// Open errors and corruption

TEST(TermDictOpen, ReportsUnsupportedTypesAndBadFst) {
  const Bytes good = BuildDict({{"a", Info(1, 0, 3, 0, 0)}, {"b", Info(2, 3, 7, 0, 0)}});
  // Returns a copy of the good file with the bytes from offset at overwritten. The length stays
  // the same, so the offsets worked out below hold for each patched copy.
  auto with = [&](size_t at, std::initializer_list<uint8_t> patch) {
    Bytes b = good;
    size_t i = at;
    for (uint8_t v : patch) b[i++] = v;
    return b;
  };
  const size_t type_at = good.size() - 4;
  const size_t store_len = LoadU64Le(good.data() + good.size() - 12);
  const size_t fst_len = good.size() - 12 - store_len;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  // The footer gives a store length of 16, so 31 bytes are left for the FST, one less than its
  // header and trailer need.
  Bytes short_fst;  // an FST of 31 bytes followed by an empty store
  short_fst.resize(31, 0);
  PutLe(short_fst, 0, 8);
  PutLe(short_fst, 0, 8);
  PutLe(short_fst, 16, 8);
  PutLe(short_fst, 1, 4);
  const std::vector<Case> cases = {
      {"sstable", with(type_at, {2, 0, 0, 0}),
       "Data corrupted: 'Unsupported dictionary type, compiled quarnel with Fst, but got SSTable'"},
      {"type 7", with(type_at, {7, 0, 0, 0}), "Data corrupted: 'Unsupported dictionary type, found 7'"},
      {"fst version", with(0, {9}), "Data corrupted: 'Unsupported fst version, expected 2, found 9'"},
      {"no root", with(fst_len - 8, {0, 0, 0, 0, 0, 0, 0, 0}),
       "Data corrupted: 'Fst data is corrupted: the root address is 0'"},
      {"short fst", short_fst,
       "Data corrupted: 'Fst data is corrupted: the data is 31 bytes long, shorter than the 32 bytes "
       "of header and trailer'"},
      {"store too long", with(good.size() - 12, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}),
       "Data corrupted: 'Term dictionary is corrupted: term info store beyond the start'"},
      {"wide bits", with(fst_len + 16 + 37, {57}), "Data corrupted: 'assertion failed: num_bits <= 56'"},
      {"three bytes", Bytes{1, 0, 0},
       "Data corrupted: 'Term dictionary is corrupted: shorter than its dictionary type'"},
  };
  // The whole message is compared, including the prefix and quotes, so a change of wording in the
  // FST, store or dictionary code shows up here.
  for (const Case& c : cases) {
    auto r = TermDictionary::Open(OwnedBytes::FromVector(c.bytes));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::kDataCorruption) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(TermDictCorrupt, TruncationsAndBitFlipsGiveErrorsNotCrashes) {
  auto terms = Sequential(300);
  terms.push_back({"z", Info(4, 3000, 3100, 0, 0)});
  const Bytes good = BuildDict(terms);
  // Runs lookups, ordinal access and a stream, and ignores the results, since damaged data may
  // give wrong answers as well as errors. The loops are capped because a damaged term count or FST
  // could otherwise keep them going for very long.
  auto exercise = [&](const TermDictionary& dict) {
    for (const auto& [k, info] : terms) (void)dict.get(k);
    for (uint64_t i = 0; i < dict.num_terms() && i < 400; ++i) (void)dict.term_info_from_ord(i);
    std::string key;
    for (uint64_t i = 0; i < 400; i += 7) (void)dict.ord_to_term(i, &key);
    auto s = dict.range().ge("t001").into_stream();
    size_t n = 0;
    while (s.next() && n < 100000) ++n;
  };
  for (size_t len = 0; len < good.size(); ++len) {
    // Cut the end off, and the start.
    auto r = TermDictionary::Open(OwnedBytes::FromVector(Bytes(good.begin(), good.begin() + len)));
    if (r.ok()) exercise(*r);
    // Dropping bytes from the front keeps the footer intact, so Open gets a valid type and store
    // length over an FST that has lost its beginning.
    auto r2 = TermDictionary::Open(OwnedBytes::FromVector(Bytes(good.begin() + len, good.end())));
    if (r2.ok()) exercise(*r2);
  }
  size_t detected = 0;
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    Bytes bad = good;
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    auto r = TermDictionary::Open(OwnedBytes::FromVector(std::move(bad)));
    if (!r.ok()) {
      ++detected;
      continue;
    }
    exercise(*r);
  }
  // Not each flip can be noticed: one inside the packed bits only changes a value, and the store's
  // Open checks widths and bounds, not values. So the test asks for some detections, not for all.
  EXPECT_GT(detected, 0u);
}

}  // namespace
}  // namespace quarnel
