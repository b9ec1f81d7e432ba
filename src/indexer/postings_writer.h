// The per-term recorders of a segment being written, and their replay into
// the postings serializer.
//
// Every term of the segment is a key of one ArenaHashMap whose value is the
// term's recorder, a plain record updated in place. A recorder streams the
// term's postings into an Expull as variable-length integers:
//   DocIdRecorder (16 bytes): per document, the delta to the previous
//     document (the first from 0).
//   TermFreqRecorder (24 bytes): per document its delta; when the next
//     document starts, the finished document's term frequency first. The
//     last document's frequency stays in the record.
//   PositionRecorder (20 bytes): per document its delta, then each position
//     of the term as position + 1, then 0 as the end mark once the next
//     document starts (the last document has no end mark).
// A key is always used with the same recorder type, so values of several
// sizes share the one map.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "postings/serializer.h"
#include "schema/field_type.h"
#include "stacker/arena_hashmap.h"
#include "stacker/expull.h"

namespace quarnel {

enum class RecorderKind : uint8_t { kDocs, kTermFreqs, kPositions };

// The recorder of a text field (or the text leaves of a JSON field) indexed
// with `option`.
constexpr RecorderKind RecorderKindFor(RecordOption option) {
  switch (option) {
    case RecordOption::kBasic: return RecorderKind::kDocs;
    case RecordOption::kWithFreqs: return RecorderKind::kTermFreqs;
    case RecordOption::kWithFreqsAndPositions: return RecorderKind::kPositions;
  }
  return RecorderKind::kDocs;
}

struct DocIdRecorder {
  Expull stack;
  uint32_t current_doc = 0;

  void start_doc(MemoryArena& arena, uint32_t doc) {
    stack.write_u32_vint(arena, doc - current_doc);
    current_doc = doc;
  }
  void close_doc(MemoryArena&) {}
  void record_position(MemoryArena&, uint32_t) {}
};

struct TermFreqRecorder {
  Expull stack;
  uint32_t current_doc = 0;
  uint32_t current_tf = 0;
  uint32_t doc_freq = 0;

  void start_doc(MemoryArena& arena, uint32_t doc) {
    stack.write_u32_vint(arena, doc - current_doc);
    current_doc = doc;
    ++doc_freq;
  }
  void close_doc(MemoryArena& arena) {
    stack.write_u32_vint(arena, current_tf);
    current_tf = 0;
  }
  void record_position(MemoryArena&, uint32_t) { ++current_tf; }
};

struct PositionRecorder {
  Expull stack;
  uint32_t current_doc = 0;
  uint32_t doc_freq = 0;

  void start_doc(MemoryArena& arena, uint32_t doc) {
    stack.write_u32_vint(arena, doc - current_doc);
    current_doc = doc;
    ++doc_freq;
  }
  void close_doc(MemoryArena& arena) { stack.write_u32_vint(arena, 0); }
  // Positions are at most 0xFFFFFFFE (the caller drops larger ones), so the
  // stored value never collides with the end mark.
  void record_position(MemoryArena& arena, uint32_t position) {
    stack.write_u32_vint(arena, position + 1);
  }
};

static_assert(sizeof(DocIdRecorder) == 16);
static_assert(sizeof(TermFreqRecorder) == 24);
static_assert(sizeof(PositionRecorder) == 20);

// The largest position a token may take (its stored value + 1 must fit).
inline constexpr uint32_t kMaxTokenPosition = 0xFFFFFFFEu;

// Records `term` (whose ArenaHashMap::HashKey is `hash`) for `doc` at
// `position` (one hash lookup; the recorder is updated in place). Documents
// arrive in non-decreasing order. Fails only when the arena runs out of
// pages.
template <typename R>
inline Status RecordTerm(ArenaHashMap& map, std::span<const uint8_t> term, uint32_t hash,
                         uint32_t doc, uint32_t position) {
  MemoryArena& arena = map.arena();
  auto added = map.mutate_or_create_hashed<R>(term, hash, [&](const R* current) {
    R r;
    if (current == nullptr) {
      r.start_doc(arena, doc);
    } else {
      r = *current;
      if (r.current_doc != doc) {
        r.close_doc(arena);
        r.start_doc(arena, doc);
      }
    }
    r.record_position(arena, position);
    return r;
  });
  if (!added.ok()) return std::move(added).error();
  return OkStatus();
}

template <typename R>
inline Status RecordTerm(ArenaHashMap& map, std::span<const uint8_t> term, uint32_t doc,
                         uint32_t position) {
  return RecordTerm<R>(map, term, ArenaHashMap::HashKey(term), doc, position);
}

// `hash` is ArenaHashMap::HashKey(term), computed ahead by a caller that
// prefetches.
inline Status RecordTerm(RecorderKind kind, ArenaHashMap& map, std::span<const uint8_t> term,
                         uint32_t hash, uint32_t doc, uint32_t position) {
  switch (kind) {
    case RecorderKind::kDocs: return RecordTerm<DocIdRecorder>(map, term, hash, doc, position);
    case RecorderKind::kTermFreqs:
      return RecordTerm<TermFreqRecorder>(map, term, hash, doc, position);
    case RecorderKind::kPositions:
      return RecordTerm<PositionRecorder>(map, term, hash, doc, position);
  }
  return OkStatus();
}

inline Status RecordTerm(RecorderKind kind, ArenaHashMap& map, std::span<const uint8_t> term,
                         uint32_t doc, uint32_t position) {
  return RecordTerm(kind, map, term, ArenaHashMap::HashKey(term), doc, position);
}

// Reusable buffers of the replay.
struct ReplayBuffers {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> position_deltas;
};

// Replays the recorder of kind `kind` stored at `value_addr` of `arena` into
// `out` as the term `term_key` (the term dictionary key): new_term, one
// write_doc per document, close_term.
Status ReplayRecorder(RecorderKind kind, const MemoryArena& arena, ArenaAddress value_addr,
                      std::span<const uint8_t> term_key, FieldSerializer& out,
                      ReplayBuffers& buffers);

}  // namespace quarnel
