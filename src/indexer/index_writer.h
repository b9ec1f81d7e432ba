// IndexWriter: the single writer of an index. Stamps every operation with an
// opstamp, hands added documents to indexing worker threads (each building
// segments with a SegmentWriter under its memory budget), queues deletes,
// and on commit waits for every pending document to reach a segment, applies
// the deletes and has the segment updater publish meta.json. Holds the
// directory's writer lock for its whole life.
//
// Under an inline executor (the index's, see common/executor.h) there are no
// worker threads: a batch of documents is indexed on the calling thread
// when it is sent (a batch fills, another operation flushes it, or commit),
// into one segment at a time with memory_budget_per_thread (num_threads is
// not used); commit() and wait_merging_threads() finish that segment, and
// the updater runs the merges at the end of commit() and in
// wait_merging_threads(). A failure while indexing is then returned by the
// call that sent the batch, and kills the writer as a failed worker would.
//
// Thread-safe: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "index/index.h"
#include "indexer/add_operation.h"
#include "query/query.h"
#include "schema/document.h"
#include "schema/term.h"

namespace quarnel {

inline constexpr uint64_t kMinMemoryBudgetPerThread = 15'000'000;
inline constexpr uint64_t kMaxMemoryBudgetPerThread = 4'293'967'295;

// A batch sent to a worker stops growing past this many bytes of values:
// workers check their memory budget between batches, so a batch must stay
// small beside the budget's margin.
inline constexpr size_t kBulkBatchBytes = 64 * 1024;
inline constexpr size_t kBulkBatchMaxDocs = 256;

struct IndexWriterOptions {
  uint64_t memory_budget_per_thread = 50'000'000;
  uint32_t num_threads = 1;  // worker threads (none under an inline executor)
  uint32_t num_merge_threads = 4;
};

class IndexWriter {
 public:
  // Acquires the writer lock (the "Failed to acquire index lock. ..." lock
  // failure when another writer holds it), checks the options and starts the
  // worker, updater and merge threads.
  static Result<std::unique_ptr<IndexWriter>> Create(const Index& index, IndexWriterOptions options);
  // Kills the segment updater, closes the channel, joins every thread and
  // releases the lock. Uncommitted documents are lost.
  ~IndexWriter();

  // Checks the document against the schema on the calling thread (so a bad
  // document never reaches, or kills, a worker), then queues it. Such
  // documents reach the workers in batches of up to kBulkBatchBytes of values
  // (or kBulkBatchMaxDocs documents), sent when full and before any other
  // operation, so their order with deletes and bulk adds stays that of the
  // opstamps; a failure to send comes back from the call that sends.
  Result<Opstamp> add_document(Document document);
  // Queues `documents` in their order under consecutive opstamps, sent to the
  // workers in batches of about kBulkBatchBytes of values each. Every document
  // is checked against the schema first (on the calling thread, unless
  // `checked` says the caller already did); the first refused one fails the
  // call with "Document N: " (N counting from 1) before the error text, and
  // nothing of the call is queued. Returns the opstamp of the last document,
  // or nothing for an empty list (no opstamp is taken).
  Result<std::optional<Opstamp>> add_documents(std::vector<Document> documents, bool checked = false);
  Result<Opstamp> delete_term(const Term& term);
  Result<Opstamp> delete_query(const Query& query);
  // Empties the index at the next commit; returns the committed opstamp.
  Result<Opstamp> delete_all_documents();
  // Publishes every operation stamped since the last commit, all or none,
  // and returns the commit's opstamp (meta.json then lists them).
  //
  // Durability, for an index in a folder: once commit() has returned, the
  // commit survives a crash of the process and a power loss. Every file it
  // names was fsynced, then the folder (so that their entries are durable),
  // then "meta.json" was replaced by an fsynced file, and the folder was
  // fsynced again (so that the replacement is durable). After a crash the
  // index opens with the last commit whose commit() had returned, or with a
  // later one that was under way, never an earlier one, and every file it
  // names is whole. Operations not committed are lost by a crash. (This
  // holds as far as the storage keeps what fsync reports as written.)
  //
  // On failure none of the operations is published, and none ever will be:
  // the writer is killed (every later call but rollback() fails with the
  // same error, as after a failed worker), and rollback() drops them and
  // starts afresh from the last commit, so the caller may send the same
  // operations again without duplicating any. One exception: when only the
  // last fsync of the folder failed (MetaNotDurableError, "meta.json was
  // replaced but could not be made durable: ..."), meta.json already names
  // the new commit, readable, though a power loss may bring back either;
  // rollback() then starts from it, as commit_opstamp() tells.
  // A merge failing in the background is not the commit's failure: it
  // concerns segments already committed, which stay listed as they were;
  // see background_error().
  Result<Opstamp> commit(std::optional<std::string> payload = std::nullopt);
  // Discards everything since the last commit; returns the committed opstamp.
  Result<Opstamp> rollback();
  Opstamp commit_opstamp() const;
  const IndexWriterOptions& options() const;
  const Index& index() const;
  // Deletes the files no committed or pending segment uses.
  Status garbage_collect_files();
  // The first failure of background work (a merge, or the removal of unused
  // files after a commit or merge) since the writer was created or last
  // rolled back; nothing when all went well. The sources of a failed merge
  // stay committed as they were and this writer does not merge them again.
  std::optional<Error> background_error() const;
  // Stops the workers, waits for running merges; the writer is then consumed
  // and every later call fails. Reports a failed worker, else the first
  // background failure, if any.
  Status wait_merging_threads();

  struct Impl;

 private:
  explicit IndexWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel
