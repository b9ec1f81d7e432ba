// Snippet: a passage of a field's text with the byte ranges of the matched
// terms in it, and its HTML rendering.
//
// Ranges are byte offsets into the UTF-8 fragment, end exclusive, in the
// order the generator found them (they may overlap, for example with n-gram
// analyzers). to_html() merges overlapping ranges, wraps each merged range
// in the prefix and postfix ("<b>" and "</b>") and HTML-escapes all text.
// The empty snippet (no match) has an empty fragment, no ranges and empty
// prefix and postfix; it renders as the empty string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel {

struct HighlightRange {
  size_t start = 0;
  size_t end = 0;
  auto operator<=>(const HighlightRange&) const = default;
};

class Snippet {
 public:
  static constexpr std::string_view kPrefix = "<b>";
  static constexpr std::string_view kPostfix = "</b>";

  // The empty snippet.
  Snippet() = default;
  // A snippet with the default "<b>" and "</b>" markers.
  Snippet(std::string fragment, std::vector<HighlightRange> highlighted)
      : fragment_(std::move(fragment)),
        highlighted_(std::move(highlighted)),
        prefix_(kPrefix),
        postfix_(kPostfix) {}

  const std::string& fragment() const { return fragment_; }
  const std::vector<HighlightRange>& highlighted() const { return highlighted_; }
  const std::string& prefix() const { return prefix_; }
  const std::string& postfix() const { return postfix_; }
  bool is_empty() const { return fragment_.empty() && highlighted_.empty(); }

  // The HTML rendering (see the header comment). Ranges reaching past the
  // fragment are cut at its end.
  std::string to_html() const;

 private:
  std::string fragment_;
  std::vector<HighlightRange> highlighted_;
  std::string prefix_;
  std::string postfix_;
};

// Appends `text` with "&", "<", ">", the double quote and the apostrophe
// replaced by "&amp;", "&lt;", "&gt;", "&quot;" and "&#x27;".
void AppendHtmlEscaped(std::string_view text, std::string& out);

// `ranges` sorted by (start, end), exact duplicates removed, and overlapping
// ranges merged (ranges that only touch stay apart).
std::vector<HighlightRange> MergeRanges(std::vector<HighlightRange> ranges);

}  // namespace quarnel
