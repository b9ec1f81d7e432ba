/*
 * Makes segment ids from new or parsed UUIDs; a generation error is passed on, and unparsable text
 * gives nullopt.
 */
#include "index/segment_id.h"

namespace quarnel {

Result<SegmentId> SegmentId::Generate() {
  ASSIGN_OR_RETURN(Uuid uuid, Uuid::NewV4());
  return SegmentId(uuid);
}

std::optional<SegmentId> SegmentId::FromUuidString(std::string_view text) {
  auto uuid = Uuid::Parse(text);
  if (!uuid) return std::nullopt;
  return SegmentId(*uuid);
}

}  // namespace quarnel
