// IndexWriter: the single writer of an index. Stamps every operation with an
// opstamp, hands added documents to indexing worker threads (each building
// segments with a SegmentWriter under its memory budget), queues deletes,
// and on commit waits for every pending document to reach a segment, applies
// the deletes and has the segment updater publish meta.json. Holds the
// directory's writer lock for its whole life.
//
// Thread-safe: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "index/index.h"
#include "indexer/add_operation.h"
#include "query/query.h"
#include "schema/document.h"
#include "schema/term.h"

namespace quarnel {

inline constexpr uint64_t kMinMemoryBudgetPerThread = 15'000'000;
inline constexpr uint64_t kMaxMemoryBudgetPerThread = 4'293'967'295;

struct IndexWriterOptions {
  uint64_t memory_budget_per_thread = 50'000'000;
  uint32_t num_threads = 1;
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
  // document never reaches, or kills, a worker), then queues it.
  Result<Opstamp> add_document(Document document);
  Result<Opstamp> delete_term(const Term& term);
  Result<Opstamp> delete_query(const Query& query);
  // Empties the index at the next commit; returns the committed opstamp.
  Result<Opstamp> delete_all_documents();
  Result<Opstamp> commit(std::optional<std::string> payload = std::nullopt);
  // Discards everything since the last commit; returns the committed opstamp.
  Result<Opstamp> rollback();
  Opstamp commit_opstamp() const;
  // Deletes the files no committed or pending segment uses.
  Status garbage_collect_files();
  // Stops the workers, waits for running merges; the writer is then consumed
  // and every later call fails.
  Status wait_merging_threads();

  struct Impl;

 private:
  explicit IndexWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel
