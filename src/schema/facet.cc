/*
 * Converts facets between their escaped text form and the encoded form, and answers questions on
 * the encoded bytes. Parse removes escapes and turns each plain slash into the separator; ToString
 * does the reverse. Because an escaped slash stays an ordinary byte, segments and is_prefix_of can
 * rely on the separator alone.
 */
#include "schema/facet.h"

namespace quarnel {

std::string FacetParseError::message() const {
  return "Failed to parse the facet string: '" + text + "'";
}

std::optional<Facet> Facet::Parse(std::string_view s, FacetParseError* error) {
  if (s.empty() || s[0] != '/') {
    if (error != nullptr) error->text = std::string(s);
    return std::nullopt;
  }
  std::string out;
  out.reserve(s.size());
  // Start of the run not yet copied; runs are appended whole at each slash or backslash.
  size_t a = 1;
  bool literal = false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (literal) {
      literal = false;
      continue;
    }
    if (s[i] == '/') {
      out.append(s.substr(a, i - a));
      out.push_back(kFacetSep);
      a = i + 1;
    } else if (s[i] == '\\') {
      out.append(s.substr(a, i - a));
      // The next run starts at the escaped byte itself, so "/a\/b" gives the single segment a/b.
      a = i + 1;
      literal = true;
    }
  }
  out.append(s.substr(a));
  return Facet(std::move(out));
}

Facet Facet::FromPath(const std::vector<std::string>& segments) {
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back(kFacetSep);
    out += segments[i];
  }
  return Facet(std::move(out));
}

std::vector<std::string_view> Facet::segments() const {
  std::vector<std::string_view> out;
  // Without this the root would yield one empty segment.
  if (encoded_.empty()) return out;
  std::string_view s = encoded_;
  size_t start = 0;
  while (true) {
    size_t end = s.find(kFacetSep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

std::string Facet::ToString() const {
  if (encoded_.empty()) return "/";
  std::string out;
  out.reserve(encoded_.size() + 1);
  out.push_back('/');
  for (char c : encoded_) {
    if (c == kFacetSep) {
      out.push_back('/');
    } else {
      if (c == '/' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

std::string Facet::DebugString() const { return "Facet(" + ToString() + ")"; }

bool Facet::is_prefix_of(const Facet& other) const {
  const std::string& s = encoded_;
  const std::string& o = other.encoded_;
  if (!s.empty() && s.size() < o.size()) {
    // The separator test stops /a from matching /ab.
    return o.compare(0, s.size(), s) == 0 && o[s.size()] == kFacetSep;
  }
  // Reached by the root, or when the other facet is not longer.
  return s.size() < o.size();
}

}  // namespace quarnel
