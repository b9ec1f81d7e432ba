// FST layout, lookup and round-trip tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fst/fst.h"
#include "fst/fst_builder.h"

namespace quarnel::fst {
namespace {

using Bytes = std::vector<uint8_t>;
using KeyValues = std::vector<std::pair<std::string, uint64_t>>;

Bytes Build(const KeyValues& kvs) {
  VecWriter w;
  FstBuilder b(&w);
  for (const auto& [k, v] : kvs) EXPECT_TRUE(b.insert(k, v).ok()) << k;
  EXPECT_TRUE(b.finish().ok());
  EXPECT_EQ(b.bytes_written(), w.data().size());
  return w.take();
}

Fst OpenOk(Bytes bytes) {
  auto r = Fst::Open(OwnedBytes::FromVector(std::move(bytes)));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? std::move(r).value() : Fst();
}

void PutU64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The complete FST bytes for the given node bytes (written from offset 16).
Bytes Framed(const Bytes& nodes, uint64_t num_keys, uint64_t root) {
  Bytes out;
  PutU64(out, 2);
  PutU64(out, 0);
  out.insert(out.end(), nodes.begin(), nodes.end());
  PutU64(out, num_keys);
  PutU64(out, root);
  return out;
}

std::optional<uint64_t> Get(const Fst& fst, const std::string& key) {
  auto r = fst.get(key);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::nullopt;
}

// ---------------------------------------------------------------------------
// Byte layouts

struct LayoutCase {
  const char* name;
  KeyValues keys;
  Bytes nodes;  // bytes from offset 16
  uint64_t root;
};

TEST(FstLayout, SmallNodesByteByByte) {
  const std::vector<LayoutCase> cases = {
      // Only the empty key with output 0: the root is address 0, no node at all.
      {"empty key", {{"", 0}}, {}, 0},
      // No key: a non-final root without transitions (sizes, count 0, state).
      {"no key", {}, {0x00, 0x00, 0x00}, 18},
      // Empty key with an output: final root, no transitions, output 7.
      {"empty key with output", {{"", 7}}, {0x07, 0x01, 0x00, 0x40}, 19},
      // One transition on a common byte ('a' has index 4) to address 0.
      {"one key", {{"a", 0}}, {0x00, 0x10, 0x85}, 18},
      // A chain: the root's transition points at the node just written.
      {"next", {{"ab", 0}}, {0x00, 0x10, 0x80 | 26, 0xC0 | 5}, 19},
      // Uncommon input bytes are stored below the state byte.
      {"uncommon", {{"ZZ", 0}}, {0x00, 0x10, 'Z', 0x80, 'Z', 0xC0}, 21},
      // One transition with a 2-byte output ('x' has index 41).
      {"output", {{"x", 300}}, {0x2C, 0x01, 0x00, 0x12, 0x80 | 42}, 20},
      // Two transitions: outputs, deltas, inputs (last transition first).
      {"two", {{"a", 0}, {"b", 1}}, {0x01, 0x00, 0x00, 0x00, 'b', 'a', 0x11, 0x02}, 23},
      // A final node with one transition uses the general encoding.
      {"final with transition",
       {{"a", 0}, {"ab", 1}},
       {0x00, 0x01, 0x00, 'b', 0x11, 0x41, 0xC0 | 5},
       22},
      // Shared suffix: "ac" and "bc" share the node after the first byte.
      {"shared suffix",
       {{"ac", 0}, {"bc", 1}},
       {0x00, 0x10, 0x80 | 10, 0x01, 0x00, 0x01, 0x01, 'b', 'a', 0x11, 0x02},
       26},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes got = Build(c.keys);
    EXPECT_EQ(got, Framed(c.nodes, c.keys.size(), c.root));
    Fst fst = OpenOk(got);
    for (const auto& [k, v] : c.keys) EXPECT_EQ(Get(fst, k), v) << k;
  }
}

// A root with n transitions on the bytes `inputs`, output i on the i-th
// transition, all targets address 0.
Bytes ExpectedWideRoot(const Bytes& inputs) {
  const size_t n = inputs.size();
  Bytes nodes;
  for (size_t i = n; i-- > 0;) nodes.push_back(static_cast<uint8_t>(i));  // outputs
  for (size_t i = 0; i < n; ++i) nodes.push_back(0);                       // deltas
  for (size_t i = n; i-- > 0;) nodes.push_back(inputs[i]);                 // inputs
  if (n > 32) {
    Bytes index(256, 255);
    for (size_t i = 0; i < n; ++i) index[inputs[i]] = static_cast<uint8_t>(i);
    nodes.insert(nodes.end(), index.begin(), index.end());
  }
  nodes.push_back(0x11);
  if (n >= 64) nodes.push_back(n == 256 ? 1 : static_cast<uint8_t>(n));
  nodes.push_back(n <= 63 ? static_cast<uint8_t>(n) : 0);
  return nodes;
}

TEST(FstLayout, WideNodesIndexAndCountByte) {
  for (size_t n : {31u, 32u, 33u, 63u, 64u, 100u, 255u, 256u}) {
    SCOPED_TRACE(n);
    Bytes inputs;
    KeyValues keys;
    // Spread the inputs over the byte range when there is room.
    const size_t stride = n <= 128 ? 2 : 1;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = static_cast<uint8_t>(i * stride + (n < 256 && stride == 1 ? 1 : 0));
      inputs.push_back(b);
      keys.push_back({std::string(1, static_cast<char>(b)), i});
    }
    Bytes got = Build(keys);
    Bytes nodes = ExpectedWideRoot(inputs);
    EXPECT_EQ(got, Framed(nodes, n, 16 + nodes.size() - 1));
    Fst fst = OpenOk(got);
    for (const auto& [k, v] : keys) EXPECT_EQ(Get(fst, k), v);
    // Bytes between the inputs are absent, whichever lookup path is taken.
    for (int b = 0; b < 256; ++b) {
      std::string k(1, static_cast<char>(b));
      bool present = false;
      for (uint8_t in : inputs) present |= in == b;
      if (!present) {
        EXPECT_EQ(Get(fst, k), std::nullopt) << b;
      }
    }
  }
}

TEST(FstLayout, VersionOneNodesHaveNoIndex) {
  // A hand-made version 1 FST whose root has 40 transitions and no index.
  Bytes inputs;
  for (int i = 0; i < 40; ++i) inputs.push_back(static_cast<uint8_t>(100 + i));
  Bytes nodes;
  for (size_t i = 40; i-- > 0;) nodes.push_back(static_cast<uint8_t>(i));
  for (size_t i = 0; i < 40; ++i) nodes.push_back(0);
  for (size_t i = 40; i-- > 0;) nodes.push_back(inputs[i]);
  nodes.push_back(0x11);
  nodes.push_back(40);
  Bytes bytes = Framed(nodes, 40, 16 + nodes.size() - 1);
  bytes[0] = 1;
  Fst fst = OpenOk(bytes);
  EXPECT_EQ(fst.version(), 1u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(Get(fst, std::string(1, static_cast<char>(100 + i))), i);
  EXPECT_EQ(Get(fst, "a"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Builder contract

TEST(FstBuilder, RefusesKeysOutOfOrderAndKeepsWorking) {
  VecWriter w;
  FstBuilder b(&w);
  ASSERT_TRUE(b.insert("b", 0).ok());
  for (const char* bad : {"b", "a", "", "ab"}) {
    Status s = b.insert(bad, 9);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error().kind(), ErrorKind::kInvalidArgument);
  }
  ASSERT_TRUE(b.insert("ba", 1).ok());
  ASSERT_TRUE(b.finish().ok());
  EXPECT_FALSE(b.insert("c", 2).ok());
  Fst fst = OpenOk(w.take());
  EXPECT_EQ(fst.num_keys(), 2u);
  EXPECT_EQ(Get(fst, "b"), 0u);
  EXPECT_EQ(Get(fst, "ba"), 1u);
  EXPECT_EQ(Get(fst, "a"), std::nullopt);
}

// A sink that fails once it has taken `limit` bytes.
class FailingWriter final : public ByteWriter {
 public:
  explicit FailingWriter(uint64_t limit) : limit_(limit) {}
  Status write(const uint8_t*, size_t len) override {
    if (written_ + len > limit_) return Error::Io("disk full");
    written_ += len;
    return OkStatus();
  }
  using ByteWriter::write;
  Status flush() override { return OkStatus(); }
  uint64_t written() const override { return written_; }

 private:
  uint64_t limit_;
  uint64_t written_ = 0;
};

TEST(FstBuilder, ReportsWriteErrors) {
  for (uint64_t limit : {0u, 1000u}) {
    FailingWriter w(limit);
    FstBuilder b(&w);
    // Random keys, so that the FST is large (regular keys share too much).
    std::mt19937_64 rng(3);
    std::set<std::string> keys;
    while (keys.size() < 20000) keys.insert(std::to_string(rng()));
    Status s;
    uint64_t i = 0;
    for (auto it = keys.begin(); it != keys.end() && s.ok(); ++it) s = b.insert(*it, i++);
    if (s.ok()) s = b.finish();
    ASSERT_FALSE(s.ok()) << limit;
    EXPECT_EQ(s.error().message(), "An IO error occurred: 'disk full'");
  }
}

TEST(FstBuilder, PrefixChainGetsOrdinals) {
  KeyValues keys;
  std::string k;
  for (int i = 0; i < 300; ++i) {
    keys.push_back({k, static_cast<uint64_t>(i)});
    k.push_back(static_cast<char>('a' + i % 26));
  }
  Fst fst = OpenOk(Build(keys));
  for (const auto& [key, v] : keys) EXPECT_EQ(Get(fst, key), v);
  EXPECT_EQ(Get(fst, k), std::nullopt);
}

TEST(FstBuilder, SharesIdenticalSuffixes) {
  // 26 * 26 keys ending in the same long suffix: far fewer bytes than keys.
  const std::string suffix(200, 'z');
  KeyValues keys;
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) keys.push_back({std::string{a, b} + suffix, 0});
  Bytes bytes = Build(keys);
  EXPECT_LT(bytes.size(), 4000u);
  Fst fst = OpenOk(bytes);
  EXPECT_EQ(Get(fst, "qq" + suffix), 0u);
  EXPECT_EQ(Get(fst, "qq" + suffix.substr(1)), std::nullopt);
}

// ---------------------------------------------------------------------------
// Random round trips against std::map

std::map<std::string, uint64_t> RandomKeys(std::mt19937_64& rng, size_t count, int alphabet,
                                           size_t max_len, bool ordinals) {
  std::map<std::string, uint64_t> m;
  std::uniform_int_distribution<size_t> len_dist(0, max_len);
  std::uniform_int_distribution<int> byte_dist(0, alphabet - 1);
  while (m.size() < count) {
    std::string k(len_dist(rng), '\0');
    for (char& c : k) c = static_cast<char>(alphabet == 256 ? byte_dist(rng) : 'a' + byte_dist(rng));
    m.emplace(k, 0);
  }
  uint64_t ord = 0;
  std::uniform_int_distribution<int> shift_dist(0, 63);
  for (auto& [k, v] : m) v = ordinals ? ord++ : (rng() >> shift_dist(rng));
  return m;
}

TEST(FstRoundTrip, RandomSetsAgainstMap) {
  std::mt19937_64 rng(20261220);
  struct Shape {
    size_t count;
    int alphabet;
    size_t max_len;
    bool ordinals;
  };
  const Shape shapes[] = {{1, 4, 3, false},     {50, 3, 6, true},     {2000, 4, 10, true},
                          {2000, 256, 6, false}, {20000, 26, 12, false}, {60000, 256, 4, true},
                          {150000, 8, 16, true}};
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(sh.count);
    auto m = RandomKeys(rng, sh.count, sh.alphabet, sh.max_len, sh.ordinals);
    KeyValues kvs(m.begin(), m.end());
    Fst fst = OpenOk(Build(kvs));
    EXPECT_EQ(fst.num_keys(), m.size());
    for (const auto& [k, v] : m) ASSERT_EQ(Get(fst, k), v) << k;
    // Probes: random strings, and prefixes and extensions of keys.
    std::vector<std::string> probes;
    std::uniform_int_distribution<size_t> len_dist(0, sh.max_len + 1);
    std::uniform_int_distribution<int> byte_dist(0, sh.alphabet - 1);
    for (int i = 0; i < 2000; ++i) {
      std::string p(len_dist(rng), '\0');
      for (char& c : p) c = static_cast<char>(sh.alphabet == 256 ? byte_dist(rng) : 'a' + byte_dist(rng));
      probes.push_back(p);
    }
    for (const auto& [k, v] : m) {
      if (probes.size() > 6000) break;
      probes.push_back(k + "a");
      if (!k.empty()) probes.push_back(k.substr(0, k.size() - 1));
    }
    for (const std::string& p : probes) {
      auto it = m.find(p);
      ASSERT_EQ(Get(fst, p), it == m.end() ? std::nullopt : std::optional<uint64_t>(it->second))
          << p;
    }
    // A full stream yields exactly the map, in order.
    auto s = fst.stream();
    auto it = m.begin();
    while (s.next()) {
      ASSERT_NE(it, m.end());
      ASSERT_EQ(s.key_str(), it->first);
      ASSERT_EQ(s.value(), it->second);
      ++it;
    }
    EXPECT_TRUE(s.status().ok());
    EXPECT_EQ(it, m.end());
  }
}

// ---------------------------------------------------------------------------
// Open errors and corrupt data

TEST(FstOpen, RejectsShortWrongVersionAndMissingRoot) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  Bytes good = Build({{"a", 0}, {"b", 1}});
  Bytes v3 = good;
  v3[0] = 3;
  Bytes no_root = good;
  for (size_t i = no_root.size() - 8; i < no_root.size(); ++i) no_root[i] = 0;
  Bytes bad_root = good;
  bad_root[bad_root.size() - 8] = 0xF0;
  const std::vector<Case> cases = {
      {"short", Bytes(31, 0),
       "Data corrupted: 'Fst data is corrupted: the data is 31 bytes long, shorter than the 32 "
       "bytes of header and trailer'"},
      {"version 3", v3, "Data corrupted: 'Unsupported fst version, expected 2, found 3'"},
      {"root 0", no_root, "Data corrupted: 'Fst data is corrupted: the root address is 0'"},
      {"root out of range", bad_root, "Data corrupted: 'Fst data is corrupted: invalid root node'"},
  };
  for (const Case& c : cases) {
    auto r = Fst::Open(OwnedBytes::FromVector(c.bytes));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::kDataCorruption);
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // Exactly 32 bytes with root 0 is the FST of the empty key.
  Bytes empty_key = Framed({}, 1, 0);
  Fst fst = OpenOk(empty_key);
  EXPECT_EQ(Get(fst, ""), 0u);
  EXPECT_EQ(Get(fst, "a"), std::nullopt);
}

// Runs every read operation; on corrupt data they may fail or return wrong
// values, but must stay inside the bytes (checked by the sanitizers) and end.
void ExerciseAll(const Fst& fst, const std::vector<std::string>& probes) {
  for (const std::string& p : probes) (void)fst.get(p);
  auto s = fst.stream();
  size_t n = 0;
  while (s.next() && n < 100000) ++n;
  auto r = fst.range().ge("b").lt("m").into_stream();
  while (r.next() && n < 200000) ++n;
}

TEST(FstCorrupt, TruncationsAndBitFlipsNeverReadOutOfBounds) {
  std::mt19937_64 rng(7);
  auto m = RandomKeys(rng, 300, 6, 6, true);
  m.emplace(std::string(40, 'q'), 0);
  KeyValues kvs(m.begin(), m.end());
  uint64_t o = 0;
  for (auto& kv : kvs) kv.second = o++;
  // Some wide nodes too, so that the index and count byte get corrupted.
  for (int b = 0; b < 256; ++b) kvs.push_back({"z" + std::string(1, static_cast<char>(b)), o++});
  std::sort(kvs.begin(), kvs.end());
  Bytes good = Build(kvs);
  std::vector<std::string> probes;
  for (const auto& kv : kvs) probes.push_back(kv.first);
  probes.push_back("nothere");

  for (size_t len = 0; len < good.size(); ++len) {
    auto r = Fst::Open(OwnedBytes::FromVector(Bytes(good.begin(), good.begin() + len)));
    if (r.ok()) ExerciseAll(*r, probes);
  }
  size_t opened = 0;
  for (size_t bit = 0; bit < good.size() * 8; ++bit) {
    Bytes bad = good;
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    auto r = Fst::Open(OwnedBytes::FromVector(std::move(bad)));
    if (!r.ok()) continue;
    ++opened;
    ExerciseAll(*r, probes);
  }
  EXPECT_GT(opened, 0u);
}

TEST(FstCorrupt, TargetAboveNodeIsAnError) {
  // The node reached by "b" points 0xFF bytes below its own start.
  Bytes bytes = Framed({0xFF, 0x10, 0x85, 0xC0 | 26}, 1, 19);
  Fst fst = OpenOk(bytes);
  auto r = fst.get("ba");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::kDataCorruption);
  auto s = fst.stream();
  EXPECT_FALSE(s.next());
  EXPECT_FALSE(s.status().ok());
}

}  // namespace
}  // namespace quarnel::fst
