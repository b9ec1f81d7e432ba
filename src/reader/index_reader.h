// IndexReader: turns the committed state of an index into Searchers. With
// the on-commit policy it follows every commit through the directory's
// watch of meta.json; with the manual policy it changes only on reload().
// Under an inline executor (see Index::executor) the on-commit policy
// follows only this process's commits and merges, reloading on the thread
// that published them before the publication returns; there is no polling,
// so another process's commits are seen on reload().
// A searcher handed out earlier stays valid and unchanged.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "directory/directory.h"
#include "index/index.h"
#include "reader/searcher.h"

namespace quarnel {

enum class ReloadPolicy { kOnCommit, kManual };

struct IndexReaderSettings {
  ReloadPolicy reload_policy = ReloadPolicy::kOnCommit;
  size_t store_cache_blocks = kDefaultStoreCacheBlocks;
};

class IndexReader {
 public:
  static Result<std::shared_ptr<IndexReader>> Create(Index index, IndexReaderSettings settings = {});
  ~IndexReader();

  // The current searcher; never blocks on a reload in progress.
  std::shared_ptr<const Searcher> searcher() const;
  // Builds a searcher from the current meta.json and makes it current; on
  // failure the previous searcher stays current. When meta.json lists the
  // segments (and deletes) of the current searcher, that searcher stays
  // current: one snapshot, one searcher.
  Status reload();
  // The first error of a reload (one following a commit included) since the
  // last successful reload; nothing while the current searcher is fresh.
  std::optional<Error> last_reload_error() const;

 private:
  struct State;
  explicit IndexReader(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  WatchHandle watch_;
};

}  // namespace quarnel
