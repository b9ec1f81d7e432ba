// Facet: a hierarchical category path such as /category/electronics/phones.
// It is held in its encoded form: the segments joined by the byte 0x00, with
// no leading or trailing separator; the root facet ("/") is the empty string.
// The same encoded bytes are used in memory, in terms and in stored documents.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

inline constexpr char kFacetSep = '\0';

// The failure of parsing a facet text; carries the text.
struct FacetParseError {
  std::string text;
  // "Failed to parse the facet string: '<text>'".
  std::string message() const;
};

class Facet {
 public:
  Facet() = default;  // the root

  static Facet Root() { return Facet(); }
  // Parses the text form ("/a/b"; a backslash makes the next byte literal).
  // Fails on the empty text and on text not beginning with "/".
  static std::optional<Facet> Parse(std::string_view text, FacetParseError* error = nullptr);
  // Takes the encoded bytes as they are (the caller vouches for them).
  static Facet FromEncoded(std::string encoded) { return Facet(std::move(encoded)); }
  // Joins the segments with the separator; segments are taken as they are.
  static Facet FromPath(const std::vector<std::string>& segments);

  bool is_root() const { return encoded_.empty(); }
  const std::string& encoded() const { return encoded_; }
  // The segments (the root has none).
  std::vector<std::string_view> segments() const;

  // Text form: "/" before each segment, with "/" and "\" escaped by "\";
  // the root is "/". Parsing it gives back the same facet.
  std::string ToString() const;
  // "Facet(" text ")".
  std::string DebugString() const;

  // True when this facet is a strict ancestor of `other` (the root is an
  // ancestor of every other facet; no facet is its own prefix).
  bool is_prefix_of(const Facet& other) const;

  auto operator<=>(const Facet&) const = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}
  std::string encoded_;
};

}  // namespace quarnel
