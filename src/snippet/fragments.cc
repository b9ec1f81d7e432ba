#include "snippet/fragments.h"

#include <algorithm>
#include <utility>

#include "tokenizer/lower_caser.h"

namespace quarnel {

namespace {

// The largest character boundary of `text` in [floor, pos] (pos <= size;
// floor is a boundary).
size_t BoundaryAtOrBefore(std::string_view text, size_t floor, size_t pos) {
  while (pos > floor && pos < text.size() &&
         (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
    --pos;
  }
  return pos;
}

}  // namespace

std::vector<FragmentCandidate> SearchFragments(std::string_view text, TokenStream& tokens,
                                               const TermWeights& weights, size_t max_num_chars,
                                               FragmentScratch& scratch) {
  std::vector<FragmentCandidate> finished;
  FragmentCandidate current;
  while (tokens.advance()) {
    const Token& token = tokens.token();
    // Offsets always lie within the analysed text; clamping keeps a faulty
    // analyzer from making ranges outside it.
    const size_t from = std::min(token.offset_from, text.size());
    const size_t to = std::clamp(token.offset_to, from, text.size());
    if (to > current.start_offset && to - current.start_offset > max_num_chars) {
      if (current.score > 0.0f) finished.push_back(std::move(current));
      current = FragmentCandidate{0.0f, from, from, {}};
    }
    size_t stop = to;
    if (to > current.start_offset && to - current.start_offset > max_num_chars) {
      // The token alone is longer than the limit.
      stop = BoundaryAtOrBefore(text, current.start_offset, current.start_offset + max_num_chars);
    }
    // Analyzers that emit overlapping tokens (n-grams) may end a token
    // before the previous one: the fragment keeps the furthest end.
    current.stop_offset = std::max(current.stop_offset, stop);

    scratch.lower.assign(token.text.view());
    LowerCaseInPlace(scratch.lower, scratch.tmp);
    auto it = weights.find(scratch.lower.view());
    if (it == weights.end()) continue;
    current.score += it->second;
    const size_t start = std::max(from, current.start_offset);
    const size_t end = std::min(to, stop);
    if (start < end) current.highlighted.push_back({start, end});
  }
  if (current.score > 0.0f) finished.push_back(std::move(current));
  return finished;
}

Snippet SelectBestFragment(std::string_view text, const std::vector<FragmentCandidate>& candidates) {
  if (candidates.empty()) return Snippet();
  const FragmentCandidate* best = &candidates[0];
  for (size_t i = 1; i < candidates.size(); ++i) {
    const FragmentCandidate& c = candidates[i];
    if (c.score > best->score) {
      best = &c;
    } else if (!(c.score < best->score)) {
      if (std::pair(c.start_offset, c.stop_offset) <= std::pair(best->start_offset, best->stop_offset)) {
        best = &c;
      }
    }
  }
  std::vector<HighlightRange> ranges;
  ranges.reserve(best->highlighted.size());
  for (const HighlightRange& r : best->highlighted) {
    ranges.push_back({r.start - best->start_offset, r.end - best->start_offset});
  }
  return Snippet(std::string(text.substr(best->start_offset, best->stop_offset - best->start_offset)),
                 std::move(ranges));
}

}  // namespace quarnel
