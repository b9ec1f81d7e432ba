// SegmentId: the random 128-bit identifier (a version 4 UUID) of a segment.
// In "meta.json" it is written hyphenated (36 characters); in file names as
// 32 lower-case hex digits; in debug output as "Seg(" + first 8 digits + ")".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/uuid.h"

namespace quarnel {

class SegmentId {
 public:
  explicit SegmentId(const Uuid& uuid) : uuid_(uuid) {}

  // A fresh random id (fails only if the system has no random source).
  static Result<SegmentId> Generate();
  // The `n`-th id of a fixed sequence of well-mixed version 4 UUIDs, the
  // same on every run: for writers whose output must not depend on chance
  // (an inline executor's). The caller skips ids already in use.
  static SegmentId FromSequence(uint64_t n);
  // Accepts the hyphenated and the 32-digit form.
  static std::optional<SegmentId> FromUuidString(std::string_view text);

  // 32 lower-case hex digits, as used in file names.
  std::string uuid_string() const { return uuid_.simple(); }
  // 8-4-4-4-12, as written in meta.json.
  std::string hyphenated() const { return uuid_.hyphenated(); }
  // The first 8 hex digits.
  std::string short_uuid_string() const { return uuid_.simple().substr(0, 8); }
  // "Seg(xxxxxxxx)"
  std::string debug_string() const { return "Seg(" + short_uuid_string() + ")"; }
  const Uuid& uuid() const { return uuid_; }

  bool operator==(const SegmentId& o) const = default;
  auto operator<=>(const SegmentId& o) const = default;

 private:
  Uuid uuid_;
};

}  // namespace quarnel

template <>
struct std::hash<quarnel::SegmentId> {
  size_t operator()(const quarnel::SegmentId& id) const noexcept {
    const auto& b = id.uuid().bytes();
    size_t h = 0;
    for (int i = 0; i < 8; ++i) h = h << 8 | b[i];
    return h ^ (size_t{b[8]} << 3) ^ b[15];
  }
};
