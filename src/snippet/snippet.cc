/*
 * Renders a snippet as HTML. The ranges are sorted and merged, then walked from left to right
 * while the text before, inside and after each is escaped and appended. Escaping happens as the
 * output is built, so offsets keep referring to the raw fragment and the markers go in unescaped.
 */
#include "snippet/snippet.h"

#include <algorithm>

namespace quarnel {

namespace {

// Non-zero for the bytes that HTML escaping replaces.
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() {
    special[static_cast<unsigned char>('&')] = true;
    special[static_cast<unsigned char>('<')] = true;
    special[static_cast<unsigned char>('>')] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\'')] = true;
  }
};
constexpr EscapeTable kEscape{};

std::string_view Replacement(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return "&#x27;";
  }
}

}  // namespace

void AppendHtmlEscaped(std::string_view text, std::string& out) {
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: UTF-8 bytes above 127 would give a negative index.
    if (!kEscape.special[static_cast<unsigned char>(text[i])]) continue;
    out.append(text.data() + copied, i - copied);
    out.append(Replacement(text[i]));
    copied = i + 1;
  }
  out.append(text.data() + copied, text.size() - copied);
}

std::vector<HighlightRange> MergeRanges(std::vector<HighlightRange> ranges) {
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  std::vector<HighlightRange> merged;
  merged.reserve(ranges.size());
  for (const HighlightRange& r : ranges) {
    // Sorting by start means only the last merged range can overlap r: {0, 3} and {2, 4} become
    // {0, 4}.
    if (!merged.empty() && r.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::string Snippet::to_html() const {
  std::string html;
  html.reserve(fragment_.size() + highlighted_.size() * (prefix_.size() + postfix_.size()) + 16);
  const std::string_view text(fragment_);
  size_t pos = 0;
  for (HighlightRange r : MergeRanges(highlighted_)) {
    // The end is cut first and the start then held to it, so the highlighted length cannot wrap
    // around.
    r.end = std::min(r.end, text.size());
    r.start = std::min(std::max(r.start, pos), r.end);
    AppendHtmlEscaped(text.substr(pos, r.start - pos), html);
    html.append(prefix_);
    AppendHtmlEscaped(text.substr(r.start, r.end - r.start), html);
    html.append(postfix_);
    pos = r.end;
  }
  AppendHtmlEscaped(text.substr(pos), html);
  return html;
}

}  // namespace quarnel
