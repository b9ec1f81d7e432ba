/*
 * Splits text by running a compiled regular expression repeatedly over what is left after the
 * previous match. Create() checks length and group nesting before it compiles, and returns each
 * failure as an error value. token_stream() must run before advance(); it keeps only a view, so
 * the caller's text must stay alive while tokens are read.
 */
#include "tokenizer/regex_tokenizer.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>

namespace quarnel {

namespace {

// The deepest nesting of groups in `pattern`, following the library's
// syntax far enough to know which parentheses open groups: escaped
// characters, \Q...\E quoted text and character classes (where "(" and ")"
// are literal, and a "]" right after "[" or "[^" is a member) are skipped.
int GroupNesting(std::string_view p) {
  int depth = 0, deepest = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') {
        const size_t end = p.find("\\E", i + 2);
        // An unclosed \Q quotes the rest of the pattern, so no more groups can open.
        if (end == std::string_view::npos) break;
        // Lands on the "E"; the loop's increment then steps past it.
        i = end + 1;
      } else {
        ++i;
      }
    } else if (c == '[') {
      size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      for (; j < p.size() && p[j] != ']'; ++j) {
        if (p[j] == '\\') {
          ++j;
        } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
          // Skips a named class such as [:alpha:], whose "]" does not close the outer class.
          const size_t end = p.find(":]", j + 2);
          if (end != std::string_view::npos) j = end + 1;
        }
      }
      i = j;
    } else if (c == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')') {
      // An unmatched ")" must not push the depth below zero, or later groups would be
      // undercounted. "(a)(b(c))" gives 2.
      if (depth > 0) --depth;
    }
  }
  return deepest;
}

std::string Shown(std::string_view pattern) {
  constexpr size_t kShown = 200;
  if (pattern.size() <= kShown) return std::string(pattern);
  return std::string(pattern.substr(0, kShown)) + "...";
}

}  // namespace

Result<RegexTokenizer> RegexTokenizer::Create(std::string_view pattern) {
  if (pattern.size() > kMaxPatternBytes) {
    return Error::InvalidArgument("regex pattern '" + Shown(pattern) + "' is too long: " +
                                  std::to_string(pattern.size()) + " bytes, at most " +
                                  std::to_string(kMaxPatternBytes) + " are allowed");
  }
  if (GroupNesting(pattern) > kMaxNesting) {
    return Error::InvalidArgument("regex pattern '" + Shown(pattern) +
                                  "' nests groups too deeply: at most " +
                                  std::to_string(kMaxNesting) + " levels are allowed");
  }
  RE2::Options options;
  options.set_log_errors(false);  // the engine writes no log; errors come back as values
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    return Error::InvalidArgument("regex pattern '" + std::string(pattern) + "' does not compile: " + re->error());
  }
  RegexTokenizer t;
  t.re_ = std::move(re);
  return t;
}

const std::string& RegexTokenizer::pattern() const { return re_->pattern(); }

RegexTokenizer::Stream& RegexTokenizer::token_stream(std::string_view text) {
  stream_.re_ = re_.get();
  stream_.text_ = text;
  stream_.consumed_ = 0;
  stream_.done_ = false;
  stream_.token_.reset();
  stream_.set_current(&stream_.token_);
  return stream_;
}

bool RegexTokenizer::Stream::advance() {
  if (done_) return false;
  const re2::StringPiece rest(text_.data() + consumed_, text_.size() - consumed_);
  re2::StringPiece match;
  // An empty match would leave consumed_ unchanged and repeat forever, so it ends the stream. The
  // pattern "a*" on "ba" therefore yields no token, since it matches empty at the "b".
  if (!re_->Match(rest, 0, rest.size(), RE2::UNANCHORED, &match, 1) || match.empty()) {
    done_ = true;
    return false;
  }
  // The match points into rest, so consumed_ is added to get an offset in the whole text. For
  // "[0-9]+" on "a1b22", the second search starts at 2, matches 1 byte in, and gives offsets 3 to
  // 5.
  const size_t from = consumed_ + static_cast<size_t>(match.data() - rest.data());
  const size_t to = from + match.size();
  token_.offset_from = from;
  token_.offset_to = to;
  token_.text.assign(match.data(), match.size());
  ++token_.position;
  consumed_ = to;
  return true;
}

}  // namespace quarnel
