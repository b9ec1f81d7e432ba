// Deterministic automata over bytes, used to filter FST streams.
//
// An automaton type A provides:
//   using State = ...;                     (copyable; an integer for most)
//   State start() const;
//   bool is_match(const State&) const;     the bytes read so far are accepted
//   bool can_match(const State&) const;    false when no continuation can
//                                          ever match: the walk prunes there
//   State accept(const State&, uint8_t) const;
//
// Streams take the automaton by value as a template parameter, so a concrete
// automaton is inlined into the walk. Code that only knows an automaton at
// run time derives from `Automaton` (integer states, virtual calls) and passes
// an `AutomatonRef` to it.
#pragma once

#include <concepts>
#include <cstdint>

namespace quarnel::fst {

template <typename A>
concept ByteAutomaton = requires(const A& a, const typename A::State& s, uint8_t b) {
  { a.start() } -> std::convertible_to<typename A::State>;
  { a.is_match(s) } -> std::convertible_to<bool>;
  { a.can_match(s) } -> std::convertible_to<bool>;
  { a.accept(s, b) } -> std::convertible_to<typename A::State>;
};

// Matches every key.
struct AlwaysMatch {
  struct State {};
  State start() const { return {}; }
  bool is_match(const State&) const { return true; }
  bool can_match(const State&) const { return true; }
  State accept(const State&, uint8_t) const { return {}; }
};

// Run-time polymorphic automaton with integer states.
class Automaton {
 public:
  using State = uint64_t;
  virtual ~Automaton() = default;
  virtual State start() const = 0;
  virtual bool is_match(State s) const = 0;
  virtual bool can_match(State s) const = 0;
  virtual State accept(State s, uint8_t byte) const = 0;
};

// A non-owning handle to an `Automaton`, usable as a stream's automaton. The
// automaton must outlive the streams built from the handle.
class AutomatonRef {
 public:
  using State = uint64_t;
  explicit AutomatonRef(const Automaton& a) : a_(&a) {}
  State start() const { return a_->start(); }
  bool is_match(State s) const { return a_->is_match(s); }
  bool can_match(State s) const { return a_->can_match(s); }
  State accept(State s, uint8_t b) const { return a_->accept(s, b); }

 private:
  const Automaton* a_;
};

static_assert(ByteAutomaton<AlwaysMatch>);
static_assert(ByteAutomaton<AutomatonRef>);

}  // namespace quarnel::fst
