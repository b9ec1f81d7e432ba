// Fst: read access to an FST map written by FstBuilder: exact lookups and
// ordered streams of (key, output) limited by bounds and filtered by a byte
// automaton.
//
// An opened Fst is immutable and cheap to copy (it shares its bytes); it may
// be read from any number of threads. Each stream owns its cursor state and a
// copy of the Fst, so it may outlive the object it was built from.
//
// Lookups and streams check every node they read: corrupt bytes give a data
// corruption error, never a read outside the FST bytes.
//
//   ASSIGN_OR_RETURN(Fst fst, Fst::Open(bytes));
//   ASSIGN_OR_RETURN(std::optional<uint64_t> v, fst.get("key"));
//   auto s = fst.range().ge("a").lt("b").into_stream();
//   while (s.next()) use(s.key(), s.value());
//   RETURN_IF_ERROR(s.status());
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/owned_bytes.h"
#include "common/result.h"
#include "fst/automaton.h"
#include "fst/node.h"

namespace quarnel::fst {

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One end of a key range.
struct Bound {
  enum class Kind : uint8_t { kUnbounded, kIncluded, kExcluded };
  Kind kind = Kind::kUnbounded;
  std::vector<uint8_t> key;

  static Bound Unbounded() { return {}; }
  static Bound Included(std::span<const uint8_t> k) { return {Kind::kIncluded, {k.begin(), k.end()}}; }
  static Bound Excluded(std::span<const uint8_t> k) { return {Kind::kExcluded, {k.begin(), k.end()}}; }
  bool bounded() const { return kind != Kind::kUnbounded; }
};

template <ByteAutomaton A>
class StreamBuilder;
template <ByteAutomaton A>
class Stream;

class Fst {
 public:
  Fst() = default;

  // Validates the header, trailer and root node.
  static Result<Fst> Open(OwnedBytes bytes);

  uint64_t num_keys() const { return num_keys_; }
  uint64_t version() const { return version_; }
  uint64_t root_addr() const { return root_; }
  const OwnedBytes& bytes() const { return bytes_; }

  Result<std::optional<uint64_t>> get(std::span<const uint8_t> key) const;
  Result<std::optional<uint64_t>> get(std::string_view key) const { return get(AsBytes(key)); }

  // Decodes the node at `addr`; false when the bytes there are not a node.
  bool decode(uint64_t addr, Node* node) const {
    return DecodeNode(bytes_.data(), bytes_.size(), version_, addr, node);
  }

  // Streams of all keys (optionally narrowed by bounds on the builder).
  StreamBuilder<AlwaysMatch> range() const;
  // Streams of the keys the automaton matches.
  template <ByteAutomaton A>
  StreamBuilder<A> search(A automaton) const;
  Stream<AlwaysMatch> stream() const;

 private:
  OwnedBytes bytes_;
  uint64_t version_ = 0;
  uint64_t num_keys_ = 0;
  uint64_t root_ = 0;
};

Error CorruptFstNode();

// An ordered cursor over the (key, output) pairs of an FST that lie within
// the bounds and are matched by the automaton. The walk is depth first in
// byte order; subtrees where the automaton cannot match, or that lie outside
// the bounds, are not visited.
template <ByteAutomaton A>
class Stream {
 public:
  using State = typename A::State;

  Stream(Fst fst, A automaton, Bound lower, Bound upper)
      : fst_(std::move(fst)), aut_(std::move(automaton)), lower_(std::move(lower)),
        upper_(std::move(upper)) {}

  // Moves to the next pair; false at the end or on corrupt data (status()).
  bool next() {
    if (done_) return false;
    if (!started_) {
      started_ = true;
      if (seek()) return true;
      if (done_) return false;
    }
    if (finish_after_) return end();
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next_trans >= f.node.ntrans) {
        stack_.pop_back();
        if (!key_.empty()) key_.pop_back();
        continue;
      }
      const uint32_t i = f.next_trans++;
      const uint8_t b = f.node.input(i);
      bool child_eq = false;
      if (f.upper_eq) {
        const size_t d = key_.size();
        if (d >= upper_.key.size() || b > upper_.key[d]) return end();
        child_eq = b == upper_.key[d];
      }
      State ns = aut_.accept(f.state, b);
      if (!aut_.can_match(ns)) continue;
      const uint64_t out = f.out + f.node.output(i);
      uint64_t target = 0;
      if (!f.node.target(i, &target)) return fail();
      // The child is decoded into its frame in place (a node is about a
      // hundred bytes; the walk pushes one frame per transition it follows).
      // `f` is not used past this point: the push may move the frames.
      Frame& c = stack_.push();
      if (!fst_.decode(target, &c.node)) return fail();
      c.next_trans = 0;
      c.out = out;
      c.state = std::move(ns);
      c.upper_eq = child_eq;
      key_.push_back(b);
      if (child_eq && key_.size() == upper_.key.size()) {
        // The key equals the upper bound: nothing after it is in range.
        if (upper_.kind == Bound::Kind::kExcluded) return end();
        finish_after_ = true;
        if (c.node.is_final && aut_.is_match(c.state)) return emit(c);
        return end();
      }
      if (c.node.is_final && aut_.is_match(c.state)) return emit(c);
    }
    return end();
  }

  std::span<const uint8_t> key() const { return key_; }
  std::string_view key_str() const {
    return {reinterpret_cast<const char*>(key_.data()), key_.size()};
  }
  uint64_t value() const { return value_; }
  const Status& status() const { return status_; }

 private:
  struct Frame {
    Node node;
    uint32_t next_trans;
    uint64_t out;  // sum of the transition outputs up to this node
    State state;
    bool upper_eq;  // the key so far equals a prefix of the upper bound
  };

  bool end() {
    done_ = true;
    return false;
  }
  bool fail() {
    status_ = CorruptFstNode();
    return end();
  }
  bool emit(const Frame& f) {
    // A well-formed FST has exactly num_keys() keys; more means a corrupt
    // graph, whose walk could otherwise go on for a very long time.
    if (++yielded_ > fst_.num_keys()) return fail();
    value_ = f.out + f.node.final_output;
    return true;
  }

  // Positions the walk at the lower bound. Returns true when the first pair
  // is ready (the key equal to the lower bound, or the empty key).
  bool seek() {
    State s0 = aut_.start();
    if (!aut_.can_match(s0)) return end();
    Node root;
    if (!fst_.decode(fst_.root_addr(), &root)) return fail();
    const bool has_upper = upper_.bounded();
    stack_.reserve(16);
    key_.reserve(32);
    stack_.push_back(Frame{root, 0, 0, std::move(s0), has_upper});
    if (has_upper && upper_.key.empty()) {
      // Only the empty key can be in range.
      if (upper_.kind == Bound::Kind::kExcluded) return end();
      if (lower_.kind == Bound::Kind::kExcluded || !lower_.key.empty()) return end();
      finish_after_ = true;
      const Frame& r = stack_.back();
      if (r.node.is_final && aut_.is_match(r.state)) return emit(r);
      return end();
    }
    if (!lower_.bounded()) {
      const Frame& r = stack_.back();
      if (r.node.is_final && aut_.is_match(r.state)) return emit(r);
      return false;
    }
    const std::vector<uint8_t>& lk = lower_.key;
    for (size_t d = 0; d < lk.size(); ++d) {
      Frame& f = stack_.back();
      const uint8_t b = lk[d];
      const uint32_t i = f.node.lower_bound(b);
      if (i >= f.node.ntrans || f.node.input(i) != b) {
        // Every key below this node from transition i on is above the bound.
        f.next_trans = i;
        return false;
      }
      f.next_trans = i + 1;
      bool child_eq = false;
      if (f.upper_eq) {
        if (d >= upper_.key.size() || b > upper_.key[d]) return end();
        child_eq = b == upper_.key[d];
      }
      State ns = aut_.accept(f.state, b);
      if (!aut_.can_match(ns)) return false;
      const uint64_t out = f.out + f.node.output(i);
      Node child;
      uint64_t target = 0;
      if (!f.node.target(i, &target) || !fst_.decode(target, &child)) return fail();
      key_.push_back(b);
      stack_.push_back(Frame{child, 0, out, std::move(ns), child_eq});
      if (child_eq && key_.size() == upper_.key.size()) {
        // The path equals the upper bound; the lower bound is at or above it.
        if (key_.size() < lk.size()) return end();
        if (upper_.kind == Bound::Kind::kExcluded || lower_.kind == Bound::Kind::kExcluded) {
          return end();
        }
        finish_after_ = true;
        const Frame& c = stack_.back();
        if (c.node.is_final && aut_.is_match(c.state)) return emit(c);
        return end();
      }
    }
    // The walk stands on the lower bound itself.
    const Frame& c = stack_.back();
    if (lower_.kind == Bound::Kind::kIncluded && c.node.is_final && aut_.is_match(c.state)) {
      return emit(c);
    }
    return false;
  }

  Fst fst_;
  A aut_;
  Bound lower_;
  Bound upper_;
  // The walk's frames, reused: a frame pushed where the stack has been as
  // deep before takes the old slot as it is (a frame is about 130 bytes,
  // and zeroing a fresh one for every transition followed cost half of a
  // whole-dictionary walk). Every field a decoded node's kind uses is set
  // by the decoding.
  class FrameStack {
   public:
    bool empty() const { return depth_ == 0; }
    Frame& back() { return frames_[depth_ - 1]; }
    void pop_back() { --depth_; }
    Frame& push() {
      if (depth_ == frames_.size()) frames_.emplace_back();
      return frames_[depth_++];
    }
    void push_back(Frame f) { push() = std::move(f); }
    void reserve(size_t n) { frames_.reserve(n); }

   private:
    std::vector<Frame> frames_;
    size_t depth_ = 0;
  };

  FrameStack stack_;
  std::vector<uint8_t> key_;
  uint64_t value_ = 0;
  uint64_t yielded_ = 0;
  Status status_;
  bool started_ = false;
  bool done_ = false;
  bool finish_after_ = false;
};

// Collects the bounds and automaton of a stream.
template <ByteAutomaton A>
class StreamBuilder {
 public:
  StreamBuilder(Fst fst, A automaton) : fst_(std::move(fst)), aut_(std::move(automaton)) {}

  StreamBuilder& ge(std::span<const uint8_t> k) { lower_ = Bound::Included(k); return *this; }
  StreamBuilder& gt(std::span<const uint8_t> k) { lower_ = Bound::Excluded(k); return *this; }
  StreamBuilder& le(std::span<const uint8_t> k) { upper_ = Bound::Included(k); return *this; }
  StreamBuilder& lt(std::span<const uint8_t> k) { upper_ = Bound::Excluded(k); return *this; }
  StreamBuilder& ge(std::string_view k) { return ge(AsBytes(k)); }
  StreamBuilder& gt(std::string_view k) { return gt(AsBytes(k)); }
  StreamBuilder& le(std::string_view k) { return le(AsBytes(k)); }
  StreamBuilder& lt(std::string_view k) { return lt(AsBytes(k)); }
  StreamBuilder& lower(Bound b) { lower_ = std::move(b); return *this; }
  StreamBuilder& upper(Bound b) { upper_ = std::move(b); return *this; }

  Stream<A> into_stream() const { return Stream<A>(fst_, aut_, lower_, upper_); }

 private:
  Fst fst_;
  A aut_;
  Bound lower_;
  Bound upper_;
};

inline StreamBuilder<AlwaysMatch> Fst::range() const { return StreamBuilder<AlwaysMatch>(*this, {}); }

template <ByteAutomaton A>
StreamBuilder<A> Fst::search(A automaton) const {
  return StreamBuilder<A>(*this, std::move(automaton));
}

inline Stream<AlwaysMatch> Fst::stream() const { return range().into_stream(); }

}  // namespace quarnel::fst
