// SegmentUpdater: owns the segment lists of an index while a writer is open.
// Every change to them (a new segment from a worker, a commit, the end of a
// merge) runs as a task on its one thread "segment_updater", so changes never
// race; merges run on the "merge_thread_N" pool and publish their result the
// same way. After each change it asks the merge policy for merges.
//
// Under an inline executor (the index's, see common/executor.h) there are no
// threads: a task runs on the caller's thread within the call, and the
// merges the policy picks wait in a queue until commit() (after meta.json
// names the commit) or wait_merging_threads() runs them, one after another,
// each followed by the merges its result makes the policy pick. Segment ids
// then come from a fixed sequence (new_segment_id()).
//
// Locking: the private Impl's members name their lock (QUARNEL_GUARDED_BY)
// and its helpers the locks they take (QUARNEL_EXCLUDES), which clang
// checks; its locks are meta_mu (the last published meta.json),
// registers_mu (the two registers), merge_mu (the running merges and the
// files being written) and background_mu (the first background failure);
// the task and merge-job channels have a mutex each. Inline only,
// inline_task_mu runs the tasks (and the ends of merges) of several calling
// threads one at a time, as the task thread would; it is taken first.
// Lock order: the directory's meta lock, then the managed directory's list
// lock (garbage collection asks for the living files under both), before
// registers_mu before merge_mu before a channel's mutex. meta_mu and background_mu are only taken alone and no
// lock is held while a task or merge job runs or while waiting for a task's
// answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/executor.h"
#include "common/result.h"
#include "index/index.h"
#include "indexer/delete_queue.h"
#include "indexer/merge_policy.h"

namespace quarnel {

class SegmentReader;

// A segment while a writer is open: its metadata, where it stands in the
// delete queue, and deletes a worker applied but did not write yet.
struct SegmentEntry {
  SegmentMeta meta;
  DeleteCursor cursor;
  std::optional<std::vector<bool>> alive;  // true = alive
};

// Marks dead, in `alive`, the documents of `reader` that the deletes of
// `cursor` with opstamp <= `target` match; a document with an opstamp in
// `doc_opstamps` is only deleted by later deletes. Advances the cursor.
// Returns whether any document changed.
Result<bool> ApplyDeletes(const SegmentReader& reader, DeleteCursor& cursor, uint64_t target,
                          const std::vector<uint64_t>* doc_opstamps, std::vector<bool>& alive);

class SegmentUpdater {
 public:
  // The committed segments of `last_meta` start with `cursor` (deletes from
  // now on apply to them).
  static Result<std::shared_ptr<SegmentUpdater>> Create(Index index, IndexMeta last_meta,
                                                        DeleteCursor cursor,
                                                        std::shared_ptr<std::atomic<uint64_t>> stamper,
                                                        uint32_t num_merge_threads);
  ~SegmentUpdater();

  // Tasks (run on the updater thread; these wait for the answer).
  Status add_segment(SegmentEntry entry);
  Status commit(uint64_t opstamp, std::optional<std::string> payload);
  Status garbage_collect();
  // Empties both registers at once (delete all documents).
  void remove_all_segments();

  // New tasks then do nothing and answer "Segment updater killed".
  void kill();
  bool killed() const { return killed_.load(); }
  // Blocks until no merge runs; then returns the first background failure
  // (merge or garbage collection) not reported yet. A commit does not
  // report it: such a failure concerns segments already committed, which
  // stay listed as they were.
  Status wait_merging_threads();
  // The first background failure not yet reported by wait_merging_threads.
  std::optional<Error> background_error() const;

  // Keeps the files of a segment that a worker is still writing (not yet in
  // any register) out of garbage collection until released.
  void protect_files(const SegmentMeta& meta);
  void release_files(const SegmentMeta& meta);

  uint64_t last_opstamp() const;

  // The id of a new segment (a worker's or a merge's): random, or under an
  // inline executor the next id of SegmentId::FromSequence whose files are
  // not in the directory, so that a run repeats the same ids.
  Result<SegmentId> new_segment_id();

 private:
  struct Impl;
  explicit SegmentUpdater(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> killed_{false};
};

}  // namespace quarnel
