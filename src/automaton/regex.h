// Regular expressions over terms: a pattern (regex_parser.h) compiled into a
// byte-level NFA program that matches whole UTF-8 terms, and a lazily built
// DFA that walks the term dictionary.
//
// Bounds on outside input:
//  - the compiled program may not exceed `size_limit` bytes (10,485,760 by
//    default, kInstructionBytes per instruction); the limit is checked at
//    every instruction emitted, so counted repetitions such as
//    (a{1000}){1000} fail as soon as they pass it instead of growing first;
//  - a lazy DFA keeps at most kMaxDfaStates states and kMaxDfaCacheBytes
//    bytes of cached states and transitions; reaching either cap fails the
//    walk with "Compiled regex exceeds size limit of 10000 states" (the walk
//    stops at once; the error is read from status()).
//
// A Regex is immutable and shareable between threads; a RegexDfa belongs to
// one walk (it fills its cache as it goes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "fst/automaton.h"

namespace quarnel::automaton {

inline constexpr size_t kDefaultRegexSizeLimit = 10485760;
inline constexpr size_t kInstructionBytes = 16;
inline constexpr size_t kMaxDfaStates = 10000;
inline constexpr size_t kMaxDfaCacheBytes = size_t{32} << 20;

class Regex {
 public:
  struct Inst {
    enum class Op : uint8_t { kByteRange, kSplit, kMatch };
    Op op = Op::kMatch;
    uint8_t lo = 0;
    uint8_t hi = 0;
    uint32_t out = 0;   // kByteRange: next; kSplit: first branch
    uint32_t out1 = 0;  // kSplit: second branch
  };

  // Parses and compiles. Errors: invalid-argument errors whose detail is the
  // parser's or compiler's message alone.
  static Result<std::shared_ptr<const Regex>> Compile(std::string_view pattern,
                                                      size_t size_limit = kDefaultRegexSizeLimit);

  const std::string& pattern() const { return pattern_; }
  const std::vector<Inst>& program() const { return prog_; }
  uint32_t start() const { return start_; }

  // Whole-string match by a fresh lazy DFA (tests and tools).
  Result<bool> Matches(std::string_view s) const;

 private:
  friend class RegexCompiler;
  std::string pattern_;
  std::vector<Inst> prog_;
  uint32_t start_ = 0;
};

// The states error text of the lazy DFA.
std::string RegexStatesLimitMessage();

// Lazily built DFA of a Regex, as a byte automaton for dictionary streams.
// State 0 is dead. accept() builds missing states on the way; when a cap is
// reached the automaton turns dead everywhere and status() holds the error.
class RegexDfa final : public fst::Automaton {
 public:
  explicit RegexDfa(std::shared_ptr<const Regex> regex);

  State start() const override { return start_state_; }
  bool is_match(State s) const override { return states_[s].match; }
  bool can_match(State s) const override { return s != 0 && !failed_; }
  State accept(State s, uint8_t b) const override {
    const uint32_t t = states_[s].next[b];
    if (t != kUnknown) return t;
    return Build(static_cast<uint32_t>(s), b);
  }

  const Status& status() const { return status_; }
  size_t num_states() const { return states_.size(); }

 private:
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;
  struct DState {
    std::vector<uint32_t> insts;  // sorted: byte-range and match instructions
    bool match = false;
    std::unique_ptr<uint32_t[]> next;  // 256 targets, kUnknown when not built
  };
  struct VecHash {
    size_t operator()(const std::vector<uint32_t>& v) const;
  };

  uint32_t Build(uint32_t s, uint8_t b) const;
  uint32_t Intern(std::vector<uint32_t> insts) const;
  void AddClosure(uint32_t pc, std::vector<uint32_t>* out) const;

  std::shared_ptr<const Regex> regex_;
  mutable std::vector<DState> states_;
  mutable std::unordered_map<std::vector<uint32_t>, uint32_t, VecHash> index_;
  mutable std::vector<uint32_t> mark_;  // closure visit marks
  mutable uint32_t generation_ = 0;
  mutable std::vector<uint32_t> stack_;
  mutable size_t cache_bytes_ = 0;
  mutable bool failed_ = false;
  mutable Status status_;
  State start_state_ = 0;
};

}  // namespace quarnel::automaton
