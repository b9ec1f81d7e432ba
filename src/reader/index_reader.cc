#include "reader/index_reader.h"

#include <map>
#include <optional>
#include <string>

#include "common/mutex.h"

namespace quarnel {

// Shared by the reader and its watch callback (which holds it weakly, so a
// dropped reader is never reloaded).
struct IndexReader::State {
  Index index;
  IndexReaderSettings settings;
  std::atomic<uint64_t> next_generation{0};
  // Held by a reload from reading meta.json to publishing its searcher, so
  // that reloads run one after another and the last to finish has read the
  // newest meta.json: a reload from the watcher's poll that read the file
  // before a commit can never replace the searcher of that commit's own
  // announcement. Taken before `mu`.
  Mutex reload_mu;
  mutable Mutex mu;  // guards `current` and `background_error`
  std::shared_ptr<const Searcher> current;
  // The first failure of a reload since the last successful one.
  std::optional<Error> background_error;

  State(Index i, IndexReaderSettings s) : index(std::move(i)), settings(s) {}

  Result<std::shared_ptr<const Searcher>> build() {
    // An index folder that is being removed has no meta.json: do not take
    // the meta lock then, which would create its lock file again.
    ASSIGN_OR_RETURN(bool has_meta, index.directory().exists("meta.json"));
    if (!has_meta) return Error::OpenRead("meta.json");
    // The meta lock keeps garbage collection from removing files of the
    // listed segments until every segment reader is open.
    ASSIGN_OR_RETURN(DirectoryLock lock, index.directory().acquire_lock(MetaLock()));
    ASSIGN_OR_RETURN(std::vector<SegmentMeta> metas, index.searchable_segment_metas());
    // The same segments with the same deletes are the same snapshot: the
    // current searcher serves it, and no segment is opened again (a process
    // that reloads in a loop would otherwise pile up snapshots that only
    // the garbage collector of its callers frees).
    std::map<std::string, std::optional<uint64_t>> segments;
    for (const SegmentMeta& meta : metas) segments[meta.id().hyphenated()] = meta.delete_opstamp();
    {
      MutexLock lock(mu);
      if (current && current->generation().segments == segments) return current;
    }
    std::vector<std::shared_ptr<const SegmentReader>> readers;
    auto generation = std::make_shared<SearcherGeneration>();
    for (const SegmentMeta& meta : metas) {
      ASSIGN_OR_RETURN(auto reader, SegmentReader::Open(Segment(index, meta)));
      generation->segments[reader->segment_id().hyphenated()] = reader->delete_opstamp();
      readers.push_back(std::move(reader));
    }
    generation->generation_id = next_generation.fetch_add(1);
    return Searcher::Create(index, std::move(readers), std::move(generation),
                            settings.store_cache_blocks);
  }

  Status reload() {
    MutexLock serial(reload_mu);
    auto built = build();
    MutexLock lock(mu);
    if (!built.ok()) {
      if (!background_error) background_error = built.error();
      return std::move(built).error();
    }
    current = std::move(built).value();
    background_error.reset();
    return OkStatus();
  }
};

Result<std::shared_ptr<IndexReader>> IndexReader::Create(Index index, IndexReaderSettings settings) {
  auto state = std::make_shared<State>(std::move(index), settings);
  RETURN_IF_ERROR(state->reload());
  std::shared_ptr<IndexReader> reader(new IndexReader(state));
  if (settings.reload_policy == ReloadPolicy::kOnCommit) {
    std::weak_ptr<State> weak = state;
    ASSIGN_OR_RETURN(reader->watch_, state->index.directory().watch([weak] {
      // A failed reload keeps the previous searcher current; its error is
      // kept (see last_reload_error) and the next change of meta.json
      // tries again, so nothing is lost by not reporting it here.
      if (auto s = weak.lock()) (void)s->reload();
    }, state->index.executor()));
  }
  return reader;
}

IndexReader::~IndexReader() = default;

std::shared_ptr<const Searcher> IndexReader::searcher() const {
  MutexLock lock(state_->mu);
  return state_->current;
}

Status IndexReader::reload() { return state_->reload(); }

std::optional<Error> IndexReader::last_reload_error() const {
  MutexLock lock(state_->mu);
  return state_->background_error;
}

}  // namespace quarnel
