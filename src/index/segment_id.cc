/*
 * Makes segment ids from the system's randomness, from a sequence number or from text, each by
 * wrapping a finished Uuid.
 */
#include "index/segment_id.h"

namespace quarnel {

Result<SegmentId> SegmentId::Generate() {
  ASSIGN_OR_RETURN(Uuid uuid, Uuid::NewV4());
  return SegmentId(uuid);
}

namespace {

// splitmix64's finalizer: distinct inputs give distinct, well-spread outputs.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

SegmentId SegmentId::FromSequence(uint64_t n) {
  std::array<uint8_t, 16> bytes;
  // Ids 0 and 1 mix the inputs 0, 1 and 2, 3, so neighbouring ids share no input.
  const uint64_t halves[2] = {Mix(2 * n), Mix(2 * n + 1)};
  // Most significant byte first, whatever the host's byte order: byte 0 is halves[0] >> 56, byte 8
  // is halves[1] >> 56.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(halves[i / 8] >> (8 * (7 - i % 8)));
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return SegmentId(Uuid(bytes));
}

std::optional<SegmentId> SegmentId::FromUuidString(std::string_view text) {
  auto uuid = Uuid::Parse(text);
  if (!uuid) return std::nullopt;
  return SegmentId(*uuid);
}

}  // namespace quarnel
