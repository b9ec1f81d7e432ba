/*
 * Drains a new stream, copying out each token's text before the buffer is reused.
 */
#include "tokenizer/text_analyzer.h"

namespace quarnel {

std::vector<std::string> TextAnalyzer::analyze(std::string_view text) {
  std::vector<std::string> out;
  TokenStream& stream = token_stream(text);
  while (stream.advance()) out.push_back(stream.token().text.str());
  return out;
}

}  // namespace quarnel
