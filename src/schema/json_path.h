// JSON paths: the path of a leaf inside a JSON-object field, as key segments
// joined by the byte 0x01. JsonPathWriter builds a path while a JSON value is
// walked; SplitJsonPath turns a user-written dotted path into its segments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

inline constexpr char kJsonPathSegmentSep = '\x01';
inline constexpr char kJsonEndOfPath = '\0';

class JsonPathWriter {
 public:
  explicit JsonPathWriter(bool expand_dots_enabled = false) : expand_dots_(expand_dots_enabled) {}

  void set_expand_dots(bool enabled) { expand_dots_ = enabled; }
  bool expand_dots() const { return expand_dots_; }

  // Appends a segment (preceded by 0x01 unless the path is empty). With
  // expand_dots, every "." of the segment becomes 0x01 too.
  void push(std::string_view segment);
  // Removes the segment added by the last push (no-op on an empty path).
  void pop();
  void clear();

  // The current path bytes.
  std::string_view as_str() const { return path_; }
  bool empty() const { return path_.empty(); }

 private:
  std::string path_;
  std::vector<size_t> stack_;
  bool expand_dots_;
};

// Splits a user-written JSON path ("a.b", "k\.with\.dots.c"): a backslash
// makes the next character literal and is dropped, an unescaped "." ends a
// segment, and the last segment is always added (so "" gives one empty
// segment and "a." gives "a" and "").
std::vector<std::string> SplitJsonPath(std::string_view path);

// A path's bytes as shown to people: every 0x01 as ".".
std::string JsonPathDisplay(std::string_view path_bytes);

}  // namespace quarnel
