/*
 * Build turns the pattern list into a trie, flattens it into plain arrays, and then runs one
 * breadth-first pass that fills the failure links and the pattern each state reports. find feeds
 * the haystack through next_state one byte at a time and keeps the best match so far, stopping
 * once no better one can follow. The breadth-first pass calls next_state on the half-built
 * automaton, so the edges and the root table must be complete before it begins.
 */
#include "tokenizer/aho_corasick.h"

#include <algorithm>
#include <utility>

namespace quarnel {

Result<AhoCorasick> AhoCorasick::Build(std::span<const std::string> patterns, size_t max_states) {
  // Trie with per-state sorted child lists; flattened once complete.
  std::vector<std::vector<std::pair<uint8_t, uint32_t>>> children(1);
  std::vector<uint32_t> depth(1, 0);
  std::vector<uint32_t> pattern_at(1, kNone);
  // State ids stay below kNone even for a huge max_states, so kNone can never name a real state.
  const size_t limit = std::min<size_t>(max_states, size_t{UINT32_MAX} - 1);
  for (size_t p = 0; p < patterns.size(); ++p) {
    const std::string& word = patterns[p];
    // Skipping empty words leaves the root without a pattern, which lets an out_len_ of 0 mean "no
    // match".
    if (word.empty()) continue;
    if (word.size() > UINT32_MAX - 1) return Error::InvalidArgument("a pattern is longer than 4 GiB");
    uint32_t s = kRoot;
    for (unsigned char b : word) {
      auto& kids = children[s];
      auto it = std::lower_bound(kids.begin(), kids.end(), b,
                                 [](const std::pair<uint8_t, uint32_t>& e, uint8_t v) { return e.first < v; });
      if (it != kids.end() && it->first == b) {
        s = it->second;
        continue;
      }
      if (children.size() >= limit) {
        return Error::InvalidArgument("the automaton needs more than " + std::to_string(limit) + " states");
      }
      const auto t = static_cast<uint32_t>(children.size());
      // The insert has to come before children.emplace_back(), which may reallocate and leave kids
      // and it dangling.
      kids.insert(it, {b, t});
      const uint32_t d = depth[s] + 1;
      children.emplace_back();
      depth.push_back(d);
      pattern_at.push_back(kNone);
      s = t;
    }
    if (pattern_at[s] == kNone) pattern_at[s] = static_cast<uint32_t>(p);
  }

  AhoCorasick ac;
  const size_t n = children.size();
  ac.pattern_count_ = patterns.size();
  // The extra entry gives the last state an end for its edge range too.
  ac.edge_begin_.resize(n + 1);
  size_t edges = 0;
  for (size_t s = 0; s < n; ++s) {
    ac.edge_begin_[s] = static_cast<uint32_t>(edges);
    edges += children[s].size();
  }
  ac.edge_begin_[n] = static_cast<uint32_t>(edges);
  ac.edge_byte_.reserve(edges);
  ac.edge_target_.reserve(edges);
  for (auto& kids : children) {
    for (auto [b, t] : kids) {
      ac.edge_byte_.push_back(b);
      ac.edge_target_.push_back(t);
    }
    kids = {};
  }
  ac.depth_ = std::move(depth);
  ac.fail_.assign(n, kRoot);
  ac.out_len_.assign(n, 0);
  ac.out_pattern_.assign(n, kNone);
  ac.root_.fill(kRoot);
  for (uint32_t e = ac.edge_begin_[0]; e < ac.edge_begin_[1]; ++e) ac.root_[ac.edge_byte_[e]] = ac.edge_target_[e];

  // Breadth-first: a state's failure link is the longest proper suffix of
  // its string that is also in the trie; outputs follow the failure links.
  std::vector<uint32_t> queue;
  queue.reserve(n);
  queue.push_back(kRoot);
  for (size_t qi = 0; qi < queue.size(); ++qi) {
    const uint32_t s = queue[qi];
    if (pattern_at[s] != kNone) {
      ac.out_len_[s] = ac.depth_[s];
      ac.out_pattern_[s] = pattern_at[s];
    } else if (s != kRoot) {
      // The failure state is shallower and was dequeued earlier, so its output is final and
      // already covers still shorter suffixes.
      ac.out_len_[s] = ac.out_len_[ac.fail_[s]];
      ac.out_pattern_[s] = ac.out_pattern_[ac.fail_[s]];
    }
    for (uint32_t e = ac.edge_begin_[s]; e < ac.edge_begin_[s + 1]; ++e) {
      const uint32_t t = ac.edge_target_[e];
      // Children of the root are a special case: next_state(kRoot, b) would return the child
      // itself, and a failure link to itself would loop forever.
      ac.fail_[t] = s == kRoot ? kRoot : ac.next_state(ac.fail_[s], ac.edge_byte_[e]);
      queue.push_back(t);
    }
  }
  return ac;
}

uint32_t AhoCorasick::edge(uint32_t state, uint8_t byte) const {
  const uint8_t* first = edge_byte_.data() + edge_begin_[state];
  const uint8_t* last = edge_byte_.data() + edge_begin_[state + 1];
  const uint8_t* it = std::lower_bound(first, last, byte);
  if (it == last || *it != byte) return kNone;
  return edge_target_[static_cast<size_t>(it - edge_byte_.data())];
}

// Each failure step shortens the matched string, so the loop ends at the root at the latest.
uint32_t AhoCorasick::next_state(uint32_t state, uint8_t byte) const {
  while (state != kRoot) {
    const uint32_t t = edge(state, byte);
    if (t != kNone) return t;
    state = fail_[state];
  }
  return root_[byte];
}

std::optional<AhoCorasick::Match> AhoCorasick::find(std::string_view haystack, size_t from) const {
  std::optional<Match> best;
  uint32_t state = kRoot;
  const auto* h = reinterpret_cast<const uint8_t*>(haystack.data());
  for (size_t i = from; i < haystack.size(); ++i) {
    state = next_state(state, h[i]);
    const size_t end = i + 1;
    if (out_len_[state] != 0) {
      const size_t start = end - out_len_[state];
      if (!best || start < best->start || (start == best->start && end > best->end)) {
        best = Match{out_pattern_[state], start, end};
      }
    }
    // Any later match has its first bytes on the current state's string, so
    // it starts at end - depth or later; once that is past the best start,
    // nothing can beat it.
    if (best && end - depth_[state] > best->start) break;
  }
  return best;
}

}  // namespace quarnel
