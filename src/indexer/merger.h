// Merger: rewrites several segments of an index as one new segment, leaving
// out their deleted documents.
//
// New document numbers go to the alive documents of each source in source
// order and, within a source, in increasing old number. The new segment's
// files are written through the segment writer's SegmentSerializer, in this
// order: field norms (ids copied, not re-encoded), postings / positions /
// term dictionaries (terms merged in byte order, one term's postings per
// source open at a time), stored documents, fast fields; every file ends
// with the directory's footer.
//
// The caller (the segment updater) opens the sources, checks that their
// alive documents fit in one segment and records the returned count as the
// new segment's max doc. When no source has an alive document nothing is
// written and 0 is returned: the caller then publishes no segment.
//
// Before anything is written, the checksum of every file of every source is
// verified (VerifyMergeSources): a corrupt source fails the merge with a
// data-corruption error naming the file, so that its damage is not copied
// into a new segment whose checksums would be right; the sources stay as
// they were.
//
// On failure the target's files may be partly written; they are not
// registered in any meta and the managed directory collects them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.h"
#include "index/index.h"
#include "index/segment.h"
#include "reader/segment_reader.h"

namespace quarnel {

// A merged segment holds fewer documents than this (document numbers of a
// segment stay below 2^31); a merge whose alive documents reach it is
// refused before anything is written.
inline constexpr uint64_t kMaxDocsPerMergedSegment = uint64_t{1} << 31;

// Writes `target` (a segment of `index`, not yet written) from `readers` and
// returns the number of documents written. The readers must belong to
// `index` (same schema).
Result<uint32_t> MergeSegments(const Index& index,
                               const std::vector<std::shared_ptr<const SegmentReader>>& readers,
                               const Segment& target);

// Verifies the checksums of all files of the sources: "Data corrupted:
// 'Checksum mismatch in file PATH'" for the first that fails.
Status VerifyMergeSources(const Index& index,
                          const std::vector<std::shared_ptr<const SegmentReader>>& readers);

// The document mapping of a merge: for each source, the new number of each
// old document (kDeletedDoc for a deleted one), and the total.
struct MergeDocMapping {
  static constexpr uint32_t kDeletedDoc = 0xFFFFFFFFu;
  std::vector<std::vector<uint32_t>> new_doc;  // [source][old doc]
  uint32_t num_docs = 0;
};

// Builds the mapping; fails when the alive documents would not fit in one
// segment (kMaxDocsPerMergedSegment or more).
Result<MergeDocMapping> BuildMergeDocMapping(
    const std::vector<std::shared_ptr<const SegmentReader>>& readers);

}  // namespace quarnel
