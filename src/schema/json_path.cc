/*
 * Keeps the current JSON path as one byte string and splits dotted user paths. Each push first
 * saves the old length, so one pop undoes it however many separators the segment brought in.
 */
#include "schema/json_path.h"

namespace quarnel {

void JsonPathWriter::push(std::string_view segment) {
  stack_.push_back(path_.size());
  if (!path_.empty()) path_.push_back(kJsonPathSegmentSep);
  const size_t start = path_.size();
  path_.append(segment);
  // Replacing bytes in place keeps the saved lengths right. Pushing "k.a" on an empty path saves 0
  // and stores k, 0x01, a, which one pop cuts back to 0.
  if (expand_dots_) {
    for (size_t i = start; i < path_.size(); ++i) {
      if (path_[i] == '.') path_[i] = kJsonPathSegmentSep;
    }
  }
}

void JsonPathWriter::pop() {
  if (stack_.empty()) return;
  path_.resize(stack_.back());
  stack_.pop_back();
}

void JsonPathWriter::clear() {
  path_.clear();
  stack_.clear();
}

std::vector<std::string> SplitJsonPath(std::string_view path) {
  std::vector<std::string> out;
  std::string current;
  bool escaped = false;
  for (char c : path) {
    if (escaped) {
      current.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::string JsonPathDisplay(std::string_view path_bytes) {
  std::string out(path_bytes);
  for (char& c : out) {
    if (c == kJsonPathSegmentSep) c = '.';
  }
  return out;
}

}  // namespace quarnel
