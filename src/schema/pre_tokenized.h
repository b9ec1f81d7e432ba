// PreTokenizedString: a text together with the tokens a caller computed for
// it. Its tokens bypass the field's analyzer when indexed. JSON form:
// {"text": string, "tokens": [{"offset_from", "offset_to", "position",
// "text", "position_length"}, ...]}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quarnel {

// One caller-supplied token (the same five fields as an analyzer's token).
struct PreTokenizedToken {
  uint64_t offset_from = 0;
  uint64_t offset_to = 0;
  uint64_t position = 0;
  std::string text;
  uint64_t position_length = 1;
  bool operator==(const PreTokenizedToken&) const = default;
};

struct PreTokenizedString {
  std::string text;
  std::vector<PreTokenizedToken> tokens;
  bool operator==(const PreTokenizedString&) const = default;

  Json ToJson() const;
  // Reads the JSON form. "position_length" may be absent (1); every other key
  // is required. Errors are Deserialize errors naming the problem.
  static Result<PreTokenizedString> FromJson(const Json& json);
};

}  // namespace quarnel
