// Explanation: the tree that tells how a document's score was computed. Each
// node has a value, a description, optional children ("details", absent until
// the first child is added) and optional context texts (absent until the
// first is added).
//
// JSON form, keys in this order: "value" (a number, null when not finite),
// "description", "details" (omitted when absent), "context" (omitted when
// absent). Values are written with the shortest decimal text that reads back
// as the same 32-bit float.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace quarnel {

class Explanation {
 public:
  Explanation(std::string description, float value)
      : value_(value), description_(std::move(description)) {}

  void add_detail(Explanation child);
  // A child without children.
  void add_const(std::string description, float value) {
    add_detail(Explanation(std::move(description), value));
  }
  void add_context(std::string text);

  float value() const { return value_; }
  const std::string& description() const { return description_; }
  const std::optional<std::vector<Explanation>>& details() const { return details_; }
  const std::optional<std::vector<std::string>>& context() const { return context_; }

  Json ToJson() const;
  // Compact JSON text.
  std::string ToJsonText() const { return ToJson().dump(); }
  // JSON text indented by two spaces.
  std::string ToPrettyJson() const { return ToJson().dump_pretty(2); }
  // "Explanation(value=1.5)".
  std::string DebugString() const;

 private:
  float value_;
  std::string description_;
  std::optional<std::vector<Explanation>> details_;
  std::optional<std::vector<std::string>> context_;
};

// The shortest decimal text that reads back as `v` ("1.5", "2", "0.1",
// "NaN", "inf", "-inf").
std::string FormatF32(float v);

// `v` as the JSON number the explanation writes: the double nearest to the
// shortest decimal text of `v` (so 0.1f is written 0.1), or null when `v` is
// not finite.
Json F32ToJson(float v);

}  // namespace quarnel
