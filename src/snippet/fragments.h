// Fragment search: cuts an analysed text into candidate fragments of at most
// max_num_chars bytes, scores each by the weights of the terms it holds, and
// picks the best one.
//
// Candidates are built in one pass over the tokens. A token whose end lies
// more than max_num_chars bytes after the current candidate's start closes
// that candidate (kept when it scored) and starts a new one at the token. A
// single token longer than max_num_chars makes a fragment clipped at the
// last character boundary within the limit (its highlight is clipped with
// it), so no fragment is ever longer than the limit. The first candidate
// starts at offset 0.
//
// The best candidate has the highest score; among equal scores (incomparable
// floats count as equal) the smaller start offset wins, then the smaller stop
// offset, and when both are equal the later candidate.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "snippet/snippet.h"
#include "snippet/term_weights.h"
#include "tokenizer/token.h"
#include "tokenizer/token_text.h"

namespace quarnel {

struct FragmentCandidate {
  float score = 0.0f;
  size_t start_offset = 0;
  size_t stop_offset = 0;  // exclusive
  // Byte ranges of the matched tokens, in the text's coordinates.
  std::vector<HighlightRange> highlighted;
};

// Reusable buffers of the token lower-casing.
struct FragmentScratch {
  TokenText lower;
  TokenText tmp;
};

// The scoring candidates of `text`, whose tokens `tokens` yields, in text
// order. Tokens are matched against `weights` after full Unicode
// lower-casing.
std::vector<FragmentCandidate> SearchFragments(std::string_view text, TokenStream& tokens,
                                               const TermWeights& weights, size_t max_num_chars,
                                               FragmentScratch& scratch);

// The snippet of the best candidate (ranges relative to its start), or the
// empty snippet when there is none.
Snippet SelectBestFragment(std::string_view text, const std::vector<FragmentCandidate>& candidates);

}  // namespace quarnel
