// FST streams: bounds of every kind and automata, against a brute-force filter
// over a std::map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fst/fst.h"
#include "fst/fst_builder.h"

namespace quarnel::fst {
namespace {

using Map = std::map<std::string, uint64_t>;

// Iterating the map gives the ascending, duplicate-free order that insert demands; it refuses a
// key equal to or below the last one. std::string compares bytes as unsigned, so this holds for
// bytes above 0x7F too.
Fst BuildFst(const Map& m) {
  VecWriter w;
  FstBuilder b(&w);
  for (const auto& [k, v] : m) EXPECT_TRUE(b.insert(k, v).ok());
  EXPECT_TRUE(b.finish().ok());
  auto r = Fst::Open(OwnedBytes::FromVector(w.take()));
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// Keys starting with a prefix; dead states prune the walk.
struct PrefixAutomaton {
  std::string prefix;
  using State = int;  // bytes of the prefix matched so far, -1 when dead
  // For the prefix "ab", key "abc" goes 0, 1, 2, 2 and matches, "a" stops at 1 without matching,
  // and "ac" ends at -1.
  State start() const { return 0; }
  bool is_match(State s) const { return s == static_cast<int>(prefix.size()); }
  bool can_match(State s) const { return s >= 0; }
  State accept(State s, uint8_t b) const {
    // Dead and fully matched states are sticky. The check also keeps prefix[s] below within the
    // prefix.
    if (s < 0 || s == static_cast<int>(prefix.size())) return s;
    // The cast matters where char is signed: a prefix byte of 0x80 or more would otherwise be
    // negative and never equal b.
    return static_cast<uint8_t>(prefix[s]) == b ? s + 1 : -1;
  }
};

// Keys containing "ab" somewhere; never prunes.
struct ContainsAb {
  using State = int;
  State start() const { return 0; }
  bool is_match(State s) const { return s == 2; }
  bool can_match(State) const { return true; }
  State accept(State s, uint8_t b) const {
    if (s == 2) return 2;
    // Tested before the 'b' case and from either state, so a repeated 'a' keeps the partial match:
    // "aab" goes 1, 1, 2.
    if (b == 'a') return 1;
    if (s == 1 && b == 'b') return 2;
    return 0;
  }
};

// Keys of 1 to 3 bytes whose bytes sum to an even number; prunes by length.
// Run-time polymorphic, used through AutomatonRef.
class ShortEvenSum : public Automaton {
 public:
  // State: length * 2 + (sum parity).
  State start() const override { return 0; }
  // "ac" (97 + 99) goes 0, 3, 4: length 2, parity 0, a match. "ab" (97 + 98) ends at 5, whose odd
  // parity rejects it. The empty key has length 0 and is rejected too.
  bool is_match(State s) const override { return s / 2 >= 1 && s / 2 <= 3 && s % 2 == 0; }
  // Must stay true for length 0 and for odd sums, which do not match themselves but can lead to
  // longer keys that do.
  bool can_match(State s) const override { return s / 2 <= 3; }
  State accept(State s, uint8_t b) const override {
    return (s / 2 + 1) * 2 + ((s % 2) ^ (b & 1));
  }
};

// Counts the bytes it is fed; can never match.
struct NeverMatch {
  // The counter lives outside the automaton because accept is const, and so that copies of the
  // automaton add to the same count.
  int* accepted;
  using State = int;
  State start() const { return 0; }
  bool is_match(State) const { return false; }
  bool can_match(State) const { return false; }
  State accept(State s, uint8_t) const {
    ++*accepted;
    return s;
  }
};

// Feeds the whole key and never asks can_match, so a stream that prunes too much shows up as a
// difference from this result.
template <typename A>
bool Matches(const A& a, const std::string& key) {
  auto s = a.start();
  for (char c : key) s = a.accept(s, static_cast<uint8_t>(c));
  return a.is_match(s);
}

bool InLower(const Bound& b, const std::string& k) {
  std::string bk(b.key.begin(), b.key.end());
  switch (b.kind) {
    case Bound::Kind::kUnbounded: return true;
    case Bound::Kind::kIncluded: return k >= bk;
    case Bound::Kind::kExcluded: return k > bk;
  }
  // Reached only if kind holds none of the listed values.
  return false;
}

bool InUpper(const Bound& b, const std::string& k) {
  std::string bk(b.key.begin(), b.key.end());
  switch (b.kind) {
    case Bound::Kind::kUnbounded: return true;
    case Bound::Kind::kIncluded: return k <= bk;
    case Bound::Kind::kExcluded: return k < bk;
  }
  return false;
}

// Gives 1 + 2n bounds for n keys. The random test passes 13 keys, hence 27 bounds and 729
// lower/upper pairs per automaton, including pairs where the lower bound lies above the upper one.
std::vector<Bound> BoundsOver(const std::vector<std::string>& keys) {
  std::vector<Bound> out = {Bound::Unbounded()};
  for (const std::string& k : keys) {
    out.push_back(Bound::Included(AsBytes(k)));
    out.push_back(Bound::Excluded(AsBytes(k)));
  }
  return out;
}

template <typename A>
void CheckAllBounds(const Fst& fst, const Map& m, const A& aut,
                    const std::vector<std::string>& bound_keys) {
  const std::vector<Bound> bounds = BoundsOver(bound_keys);
  for (const Bound& lo : bounds) {
    for (const Bound& hi : bounds) {
      std::vector<std::pair<std::string, uint64_t>> want;
      // The map is walked in key order, so comparing the two vectors checks the stream's order as
      // well as its contents.
      for (const auto& [k, v] : m) {
        if (InLower(lo, k) && InUpper(hi, k) && Matches(aut, k)) want.push_back({k, v});
      }
      std::vector<std::pair<std::string, uint64_t>> got;
      auto s = fst.search(aut).lower(lo).upper(hi).into_stream();
      while (s.next()) got.push_back({std::string(s.key_str()), s.value()});
      // next() returns false both at the end and on corrupt data; only the status tells them
      // apart.
      ASSERT_TRUE(s.status().ok());
      ASSERT_EQ(got, want) << "lower " << static_cast<int>(lo.kind) << " '"
                           << std::string(lo.key.begin(), lo.key.end()) << "' upper "
                           << static_cast<int>(hi.kind) << " '"
                           << std::string(hi.key.begin(), hi.key.end()) << "'";
    }
  }
}

TEST(FstStream, NamedEdgeCases) {
  Map m = {{"", 0}, {"a", 1}, {"ab", 2}, {"abc", 3}, {"b", 4}};
  Fst fst = BuildFst(m);
  // A generic lambda, since the stream's type depends on the automaton it was built with.
  auto collect = [](auto s) {
    std::vector<std::string> out;
    while (s.next()) out.emplace_back(s.key_str());
    EXPECT_TRUE(s.status().ok());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(collect(fst.stream()), (V{"", "a", "ab", "abc", "b"}));
  // An exclusive lower bound equal to a key starts after it.
  EXPECT_EQ(collect(fst.range().gt("ab").into_stream()), (V{"abc", "b"}));
  EXPECT_EQ(collect(fst.range().ge("ab").into_stream()), (V{"ab", "abc", "b"}));
  // An upper bound below the lower bound yields nothing.
  EXPECT_EQ(collect(fst.range().ge("b").le("a").into_stream()), V{});
  EXPECT_EQ(collect(fst.range().ge("ab").lt("ab").into_stream()), V{});
  EXPECT_EQ(collect(fst.range().ge("ab").le("ab").into_stream()), V{"ab"});
  // The empty key is the smallest key.
  EXPECT_EQ(collect(fst.range().le("").into_stream()), V{""});
  EXPECT_EQ(collect(fst.range().lt("a").into_stream()), V{""});
  // The exclusive empty bound drops just the empty key, which an unbounded lower end would keep.
  EXPECT_EQ(collect(fst.range().gt("").lt("ab").into_stream()), V{"a"});
  EXPECT_EQ(collect(fst.search(PrefixAutomaton{"ab"}).into_stream()), (V{"ab", "abc"}));
}

TEST(FstStream, AutomatonThatCannotMatchAtStartWalksNothing) {
  Map m = {{"a", 0}, {"b", 1}, {"c", 2}};
  Fst fst = BuildFst(m);
  int accepted = 0;
  // The lower bound makes the stream seek to a start position; even that must not feed the
  // automaton a byte.
  auto s = fst.search(NeverMatch{&accepted}).ge("a").into_stream();
  EXPECT_FALSE(s.next());
  EXPECT_TRUE(s.status().ok());
  EXPECT_EQ(accepted, 0);
}

TEST(FstStream, EveryBoundCombinationAgainstBruteForce) {
  std::mt19937_64 rng(424242);
  // Three letters allow only 364 keys of up to 5 bytes, so the set is dense with shared prefixes.
  // 256 covers every byte value, including zero and those above 0x7F, and gives sparse keys.
  for (int alphabet : {3, 5, 256}) {
    SCOPED_TRACE(alphabet);
    Map m;
    std::uniform_int_distribution<int> len_dist(0, 5);
    std::uniform_int_distribution<int> byte_dist(0, alphabet - 1);
    auto random_key = [&] {
      std::string k(len_dist(rng), '\0');
      for (char& c : k) c = static_cast<char>(alphabet == 256 ? byte_dist(rng) : 'a' + byte_dist(rng));
      return k;
    };
    // emplace ignores repeats, so the map may end up with fewer than 400 keys.
    for (int i = 0; i < 400; ++i) m.emplace(random_key(), 0);
    uint64_t ord = 0;
    // Numbered only once all keys are in, since a later insertion would shift the ranks.
    for (auto& [k, v] : m) v = ord++;
    Fst fst = BuildFst(m);

    // Bound keys: some present keys, some random ones, the extremes.
    std::vector<std::string> bound_keys = {"", "\xff\xff", "a", "ab"};
    // Copied to a vector because a map cannot be indexed by a random position.
    std::vector<std::string> all;
    for (const auto& [k, v] : m) all.push_back(k);
    for (int i = 0; i < 5; ++i) bound_keys.push_back(all[rng() % all.size()]);
    for (int i = 0; i < 4; ++i) bound_keys.push_back(random_key());

    CheckAllBounds(fst, m, AlwaysMatch{}, bound_keys);
    CheckAllBounds(fst, m, PrefixAutomaton{"a"}, bound_keys);
    CheckAllBounds(fst, m, PrefixAutomaton{"ba"}, bound_keys);
    CheckAllBounds(fst, m, ContainsAb{}, bound_keys);
    ShortEvenSum even;
    CheckAllBounds(fst, m, AutomatonRef(even), bound_keys);
  }
}

TEST(FstStream, StreamOutlivesItsFstObject) {
  Map m = {{"x", 5}, {"y", 6}};
  // The optional lets the stream be declared out here yet built inside the block, where the FST
  // exists.
  std::optional<Stream<AlwaysMatch>> s;
  {
    Fst fst = BuildFst(m);
    s.emplace(fst.stream());
  }
  // The FST object is destroyed by now, so these reads depend on the stream itself keeping the
  // bytes alive.
  ASSERT_TRUE(s->next());
  EXPECT_EQ(s->key_str(), "x");
  EXPECT_EQ(s->value(), 5u);
  ASSERT_TRUE(s->next());
  EXPECT_EQ(s->key_str(), "y");
  EXPECT_FALSE(s->next());
}

}  // namespace
}  // namespace quarnel::fst
