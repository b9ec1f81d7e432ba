/*
 * Builds the explanation tree and turns it into JSON recursively, each node converting its
 * children in insertion order. Scores pass through one text formatter, so debug text and JSON show
 * the same digits for finite values.
 */
#include "query/explanation.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quarnel {

void Explanation::add_detail(Explanation child) {
  if (!details_) details_.emplace();
  details_->push_back(std::move(child));
}

void Explanation::add_context(std::string text) {
  if (!context_) context_.emplace();
  context_->push_back(std::move(text));
}

Json Explanation::ToJson() const {
  JsonObject obj;
  obj.emplace_back("value", F32ToJson(value_));
  obj.emplace_back("description", Json(description_));
  if (details_) {
    JsonArray arr;
    arr.reserve(details_->size());
    for (const Explanation& d : *details_) arr.push_back(d.ToJson());
    obj.emplace_back("details", Json(std::move(arr)));
  }
  if (context_) {
    JsonArray arr;
    for (const std::string& c : *context_) arr.emplace_back(c);
    obj.emplace_back("context", Json(std::move(arr)));
  }
  return Json(std::move(obj));
}

std::string Explanation::DebugString() const {
  return "Explanation(value=" + FormatF32(value_) + ")";
}

// NaN and infinities are handled first to fix their spelling. Without a precision argument,
// to_chars gives the shortest round-trip text, which fits easily in 64 bytes.
std::string FormatF32(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, res.ptr);
}

Json F32ToJson(float v) {
  if (!std::isfinite(v)) return Json(nullptr);
  std::string text = FormatF32(v);
  // Widening 0.1f directly would give about 0.100000001490116; parsing the text "0.1" gives the
  // double that prints as 0.1.
  return Json(std::strtod(text.c_str(), nullptr));
}

}  // namespace quarnel
