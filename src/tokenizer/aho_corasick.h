// AhoCorasick: a multi-pattern byte-string matcher (a trie with failure
// links) with leftmost-longest semantics: of all matches in the searched
// range, the one that starts first wins, and of those starting there, the
// longest. Empty patterns never match. The automaton is immutable after
// Build and may be shared between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quarnel {

class AhoCorasick {
 public:
  struct Match {
    uint32_t pattern;  // index of the pattern in the list given to Build
    size_t start;      // byte offsets in the haystack
    size_t end;
    bool operator==(const Match&) const = default;
  };

  // The largest automaton Build makes; bigger dictionaries fail.
  static constexpr size_t kDefaultMaxStates = size_t{1} << 24;

  // Fails (invalid argument, with the reason) when the automaton would need
  // more than max_states states. A pattern that occurs twice keeps its first
  // index.
  static Result<AhoCorasick> Build(std::span<const std::string> patterns, size_t max_states = kDefaultMaxStates);

  // The leftmost-longest match within haystack[from..], if any.
  std::optional<Match> find(std::string_view haystack, size_t from = 0) const;

  size_t state_count() const { return fail_.size(); }
  size_t pattern_count() const { return pattern_count_; }

 private:
  static constexpr uint32_t kRoot = 0;
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t next_state(uint32_t state, uint8_t byte) const;
  uint32_t edge(uint32_t state, uint8_t byte) const;  // kNone when absent

  // Sparse, sorted transitions of state s: edges [edge_begin_[s], edge_begin_[s + 1]).
  std::vector<uint32_t> edge_begin_;
  std::vector<uint8_t> edge_byte_;
  std::vector<uint32_t> edge_target_;
  std::array<uint32_t, 256> root_{};  // dense transitions of the root (never kNone)
  std::vector<uint32_t> fail_;
  std::vector<uint32_t> depth_;
  // Length and index of the longest pattern that is a suffix of the state's
  // string (length 0: none).
  std::vector<uint32_t> out_len_;
  std::vector<uint32_t> out_pattern_;
  size_t pattern_count_ = 0;
};

}  // namespace quarnel
