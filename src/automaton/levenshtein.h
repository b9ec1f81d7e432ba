// Levenshtein automata: deterministic byte automata accepting the UTF-8
// strings within an edit distance (0, 1 or 2) of a word, edits being the
// insertion, deletion or substitution of one Unicode character and, with
// `transposition_cost_one`, the exchange of two adjacent characters at cost
// one. The prefix variant accepts every string that has such a prefix.
//
// Building is in two steps. A LevenshteinBuilder holds the parametric
// description for one (distance, transposition flag): the word-independent
// table of how a set of edit positions moves under a character, given which
// nearby characters of the word equal it. The six builders are created once
// per process on first use (Builder()) and shared by every thread. Building
// the automaton of a word walks that table over the word's characters; it
// never enumerates strings, so it costs time linear in the word's length
// times the (small, fixed) number of parametric states.
//
// A LevenshteinDfa is immutable and may be shared between threads; as an
// fst::ByteAutomaton it is walked by dictionary streams directly.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "automaton/utf8_decoder.h"
#include "fst/automaton.h"

namespace quarnel::automaton {

class LevenshteinDfa;

class LevenshteinBuilder {
 public:
  static constexpr uint8_t kMaxDistance = 2;

  // The shared builder of (distance, flag); distance must be <= kMaxDistance.
  static const LevenshteinBuilder& Get(uint8_t distance, bool transposition_cost_one);

  LevenshteinBuilder(uint8_t distance, bool transposition_cost_one);

  // The automaton of the strings within the distance of `word` (or, with
  // `prefix`, having a prefix within it). `word` should be valid UTF-8; a
  // malformed byte is taken as the character of its own value.
  std::shared_ptr<const LevenshteinDfa> Build(std::string_view word, bool prefix) const;

  uint8_t distance() const { return d_; }
  bool transposition_cost_one() const { return transpose_; }
  size_t num_parametric_states() const { return states_.size(); }
  // True if building the table ever needed a character beyond the window
  // (the table would then be wrong; checked by the tests).
  bool window_overflowed() const { return overflow_; }

 private:
  struct Position {
    uint8_t offset;  // relative to the state's base
    uint8_t edits;
    uint8_t pending;  // 1: half of a transposition is read, w[base+offset] must follow
    auto operator<=>(const Position&) const = default;
  };
  using PState = std::vector<Position>;

  // Index of the (rem, chi) entry within a state's row.
  static uint32_t Slot(uint32_t rem, uint32_t chi) { return ((1u << rem) - 1) + chi; }
  uint32_t Intern(PState s, std::map<PState, uint32_t>* index);
  // The successor positions of `s` (before normalisation) for a character
  // whose matches with w[base .. base + rem) are the bits of `chi`.
  PState Step(const PState& s, uint32_t rem, uint32_t chi) const;
  // Smallest distance of the whole word reachable in state `id` with
  // `left` word characters after its base (saturated at d+1).
  uint32_t MinDistance(uint32_t id, uint32_t left) const;

  uint8_t d_;
  bool transpose_;
  uint32_t window_;  // W: characters of the word a transition looks at
  uint32_t row_;     // entries per state: sum over rem in 0..W of 2^rem
  std::vector<PState> states_;  // 0 is the empty (dead) state
  // transitions_[state * row_ + Slot(rem, chi)] = next state | shift << 24
  std::vector<uint32_t> transitions_;
  mutable bool overflow_ = false;
};

// The byte automaton of one word. States pack the character state with the
// UTF-8 decoding state (utf8_decoder.h); character state 0 is dead.
class LevenshteinDfa final : public fst::Automaton {
 public:
  using State = uint64_t;

  State start() const override { return 1; }
  bool is_match(State s) const override {
    return s != Utf8Step::kInvalid && !Utf8Step::Pending(s) && accepting_[Utf8Step::CharState(s)];
  }
  bool can_match(State s) const override {
    return s != Utf8Step::kInvalid && Utf8Step::CharState(s) != 0;
  }
  State accept(State s, uint8_t b) const override {
    if (s == Utf8Step::kInvalid) return s;
    const uint32_t cs = Utf8Step::CharState(s);
    if (cs == 0) return 0;
    if (sink_[cs]) return s;
    bool complete = false;
    uint32_t cp = 0;
    const uint64_t n = Utf8Step::Feed(s, b, &complete, &cp);
    if (n == Utf8Step::kInvalid || !complete) return n;
    return next_char(cs, cp);
  }

  // Runs the automaton over a whole string.
  bool Matches(std::string_view s) const;
  size_t num_states() const { return accepting_.size(); }

 private:
  friend class LevenshteinBuilder;
  uint32_t class_of(uint32_t cp) const;
  uint32_t next_char(uint32_t cs, uint32_t cp) const {
    return transitions_[size_t{cs} * num_classes_ + class_of(cp)];
  }

  uint32_t num_classes_ = 1;  // class 0: a character not in the word
  std::array<uint32_t, 128> ascii_class_{};
  std::vector<std::pair<uint32_t, uint32_t>> other_classes_;  // (code point, class), sorted
  std::vector<uint32_t> transitions_;                          // state * num_classes + class
  std::vector<uint8_t> accepting_;
  std::vector<uint8_t> sink_;  // prefix variant: accepts whatever follows
};

// Edit distance of two UTF-8 strings over code points (with transpositions
// of adjacent characters at cost one when `transposition_cost_one`: the
// optimal string alignment distance). The reference the automata are
// checked against, and useful to tools.
uint32_t EditDistance(std::string_view a, std::string_view b, bool transposition_cost_one);

// The code points of a UTF-8 string (a malformed byte stands for itself).
std::vector<uint32_t> DecodeUtf8(std::string_view s);

}  // namespace quarnel::automaton
