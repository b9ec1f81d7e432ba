#include "tokenizer/regex_tokenizer.h"

#include <re2/re2.h>

namespace quarnel {

Result<RegexTokenizer> RegexTokenizer::Create(std::string_view pattern) {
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
  if (!re_->Match(rest, 0, rest.size(), RE2::UNANCHORED, &match, 1) || match.empty()) {
    done_ = true;
    return false;
  }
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
