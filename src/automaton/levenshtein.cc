#include "automaton/levenshtein.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <mutex>

namespace quarnel::automaton {

std::vector<uint32_t> DecodeUtf8(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  uint64_t st = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (!Utf8Step::Pending(st)) start = i;
    bool complete = false;
    uint32_t cp = 0;
    st = Utf8Step::Feed(st, b, &complete, &cp);
    if (st == Utf8Step::kInvalid) {
      // Take the malformed sequence's first byte as itself and resume after it.
      out.push_back(static_cast<uint8_t>(s[start]));
      i = start;
      st = 0;
      continue;
    }
    if (complete) out.push_back(cp);
  }
  if (Utf8Step::Pending(st)) {
    for (size_t i = start; i < s.size(); ++i) out.push_back(static_cast<uint8_t>(s[i]));
  }
  return out;
}

uint32_t EditDistance(std::string_view a_text, std::string_view b_text, bool transposition_cost_one) {
  const std::vector<uint32_t> a = DecodeUtf8(a_text);
  const std::vector<uint32_t> b = DecodeUtf8(b_text);
  const size_t n = a.size();
  const size_t m = b.size();
  std::vector<std::vector<uint32_t>> dp(n + 1, std::vector<uint32_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) dp[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= m; ++j) dp[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      uint32_t v = std::min(dp[i - 1][j] + 1, dp[i][j - 1] + 1);
      v = std::min(v, dp[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u));
      if (transposition_cost_one && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, dp[i - 2][j - 2] + 1);
      }
      dp[i][j] = v;
    }
  }
  return dp[n][m];
}

// ---------------------------------------------------------------------------
// Parametric description.
//
// A state of the non-deterministic automaton of a word w is a set of
// positions (i, e): i characters of w are accounted for with e edits; a
// pending position (i, e, T) has read w[i+1] as the first half of an
// exchange and needs w[i] next. Deletions of word characters are not
// materialised: a position (i, e) stands for (i + j, e + j) as well, both when
// stepping and when accepting. A set is stored relative to its smallest i
// (the base), so it depends only on which characters near the base equal the
// character read: the characteristic vector chi, bit k set when
// w[base + k] == c, for k < rem = min(|w| - base, W). That makes the table
// (state, rem, chi) -> (state', shift of the base) independent of the word.

LevenshteinBuilder::LevenshteinBuilder(uint8_t distance, bool transposition_cost_one)
    : d_(distance), transpose_(transposition_cost_one) {
  // Offsets in a normalised state stay below 2d + 1; a step looks at most d
  // (implicit deletions) + 1 (an exchange) characters further.
  window_ = 3u * d_ + 2u;
  row_ = (1u << (window_ + 1)) - 1;
  std::map<PState, uint32_t> index;
  states_.push_back({});
  transitions_.assign(row_, 0);  // the dead state stays dead
  Intern(PState{Position{0, 0, 0}}, &index);
  for (size_t next = 1; next < states_.size(); ++next) {
    const PState s = states_[next];
    for (uint32_t rem = 0; rem <= window_; ++rem) {
      for (uint32_t chi = 0; chi < (1u << rem); ++chi) {
        PState succ = Step(s, rem, chi);
        uint32_t shift = 0;
        if (!succ.empty()) {
          uint8_t m = 255;
          for (const Position& p : succ) m = std::min(m, p.offset);
          for (Position& p : succ) p.offset = static_cast<uint8_t>(p.offset - m);
          shift = m;
        }
        const uint32_t id = Intern(std::move(succ), &index);
        transitions_[next * row_ + Slot(rem, chi)] = id | (shift << 24);
      }
    }
  }
}

uint32_t LevenshteinBuilder::Intern(PState s, std::map<PState, uint32_t>* index) {
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  // Drop positions another one covers: (k, e) covers (k', e') when k' >= k
  // and e' >= e + (k' - k) (it reaches k' by deletions); a pending position
  // is covered by the same pending offset with fewer edits.
  PState kept;
  for (const Position& p : s) {
    bool covered = false;
    for (const Position& q : s) {
      if (&p == &q || q == p) continue;
      if (!p.pending && !q.pending && p.offset >= q.offset &&
          p.edits >= q.edits + (p.offset - q.offset)) {
        covered = true;
      } else if (p.pending && q.pending && p.offset == q.offset && p.edits > q.edits) {
        covered = true;
      }
      if (covered) break;
    }
    if (!covered) kept.push_back(p);
  }
  if (kept.empty()) return 0;
  auto [it, fresh] = index->emplace(kept, static_cast<uint32_t>(states_.size()));
  if (!fresh) return it->second;
  states_.push_back(std::move(kept));
  transitions_.resize(states_.size() * row_, 0);
  return static_cast<uint32_t>(states_.size() - 1);
}

LevenshteinBuilder::PState LevenshteinBuilder::Step(const PState& s, uint32_t rem, uint32_t chi) const {
  PState out;
  auto bit = [&](uint32_t k) {
    if (k >= window_ && rem == window_) overflow_ = true;
    return k < rem && ((chi >> k) & 1u);
  };
  for (const Position& p : s) {
    if (p.pending) {
      if (bit(p.offset)) out.push_back(Position{static_cast<uint8_t>(p.offset + 2), p.edits, 0});
      continue;
    }
    for (uint32_t j = 0; p.edits + j <= d_; ++j) {
      if (p.offset + j > rem) {
        if (rem == window_) overflow_ = true;
        break;
      }
      const uint8_t k = static_cast<uint8_t>(p.offset + j);
      const uint8_t e = static_cast<uint8_t>(p.edits + j);
      if (bit(k)) out.push_back(Position{static_cast<uint8_t>(k + 1), e, 0});
      if (e < d_) {
        out.push_back(Position{k, static_cast<uint8_t>(e + 1), 0});  // insertion
        if (k < rem) out.push_back(Position{static_cast<uint8_t>(k + 1), static_cast<uint8_t>(e + 1), 0});
        if (transpose_ && bit(k + 1u)) out.push_back(Position{k, static_cast<uint8_t>(e + 1), 1});
      }
    }
  }
  return out;
}

uint32_t LevenshteinBuilder::MinDistance(uint32_t id, uint32_t left) const {
  uint32_t best = d_ + 1u;
  for (const Position& p : states_[id]) {
    if (p.pending || p.offset > left) continue;
    best = std::min(best, (left - p.offset) + p.edits);
  }
  return best;
}

const LevenshteinBuilder& LevenshteinBuilder::Get(uint8_t distance, bool transposition_cost_one) {
  static std::once_flag once;
  static const LevenshteinBuilder* builders[kMaxDistance + 1][2];
  std::call_once(once, [] {
    for (uint8_t d = 0; d <= kMaxDistance; ++d) {
      builders[d][0] = new LevenshteinBuilder(d, false);
      builders[d][1] = new LevenshteinBuilder(d, true);
    }
  });
  assert(distance <= kMaxDistance);
  return *builders[distance][transposition_cost_one ? 1 : 0];
}

std::shared_ptr<const LevenshteinDfa> LevenshteinBuilder::Build(std::string_view word_text,
                                                                bool prefix) const {
  auto dfa = std::make_shared<LevenshteinDfa>();
  const std::vector<uint32_t> w = DecodeUtf8(word_text);
  const uint32_t n = static_cast<uint32_t>(w.size());

  // Character classes: one per distinct character of the word, 0 for others.
  std::vector<uint32_t> distinct(w);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const uint32_t num_classes = static_cast<uint32_t>(distinct.size()) + 1;
  dfa->num_classes_ = num_classes;
  for (uint32_t c = 0; c < distinct.size(); ++c) {
    if (distinct[c] < 128) {
      dfa->ascii_class_[distinct[c]] = c + 1;
    } else {
      dfa->other_classes_.emplace_back(distinct[c], c + 1);
    }
  }
  // For each class, which word positions hold it.
  std::vector<std::vector<uint8_t>> holds(num_classes, std::vector<uint8_t>(n, 0));
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t c = static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), w[i]) -
                                             distinct.begin()) + 1;
    holds[c][i] = 1;
  }

  // Breadth-first over (parametric state, base).
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> ids;
  std::vector<std::pair<uint32_t, uint32_t>> order;
  order.emplace_back(0, 0);  // dead
  order.emplace_back(1, 0);  // start
  ids[{1, 0}] = 1;
  dfa->transitions_.assign(2 * num_classes, 0);
  for (size_t cur = 1; cur < order.size(); ++cur) {
    const auto [ps, base] = order[cur];
    const uint32_t left = n - base;
    const uint32_t rem = std::min(left, window_);
    for (uint32_t c = 0; c < num_classes; ++c) {
      uint32_t chi = 0;
      if (c != 0) {
        for (uint32_t k = 0; k < rem; ++k) chi |= uint32_t{holds[c][base + k]} << k;
      }
      const uint32_t t = transitions_[ps * row_ + Slot(rem, chi)];
      const uint32_t nps = t & 0xFFFFFF;
      uint32_t target = 0;
      if (nps != 0) {
        const std::pair<uint32_t, uint32_t> key{nps, base + (t >> 24)};
        auto [it, fresh] = ids.emplace(key, static_cast<uint32_t>(order.size()));
        if (fresh) {
          order.push_back(key);
          dfa->transitions_.resize(order.size() * num_classes, 0);
        }
        target = it->second;
      }
      dfa->transitions_[cur * num_classes + c] = target;
    }
  }
  dfa->accepting_.assign(order.size(), 0);
  dfa->sink_.assign(order.size(), 0);
  for (size_t i = 1; i < order.size(); ++i) {
    const auto [ps, base] = order[i];
    if (MinDistance(ps, n - base) <= d_) {
      dfa->accepting_[i] = 1;
      if (prefix) dfa->sink_[i] = 1;
    }
  }
  return dfa;
}

uint32_t LevenshteinDfa::class_of(uint32_t cp) const {
  if (cp < 128) return ascii_class_[cp];
  auto it = std::lower_bound(other_classes_.begin(), other_classes_.end(), std::make_pair(cp, 0u));
  if (it != other_classes_.end() && it->first == cp) return it->second;
  return 0;
}

bool LevenshteinDfa::Matches(std::string_view s) const {
  State st = start();
  for (char ch : s) {
    st = accept(st, static_cast<uint8_t>(ch));
    if (!can_match(st)) return false;
  }
  return is_match(st);
}

}  // namespace quarnel::automaton
