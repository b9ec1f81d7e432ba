#include "indexer/segment_updater.h"

#include <algorithm>
#include <deque>

#include "common/channel.h"
#include "common/mutex.h"
#include "index/alive_bitset.h"
#include "indexer/merger.h"
#include "query/weight.h"
#include "reader/segment_reader.h"

namespace quarnel {

namespace {

constexpr const char* kKilled = "Segment updater killed";

std::string Key(const SegmentMeta& meta) { return meta.id().hyphenated(); }

}  // namespace

Result<bool> ApplyDeletes(const SegmentReader& reader, DeleteCursor& cursor, uint64_t target,
                          const std::vector<uint64_t>* doc_opstamps, std::vector<bool>& alive) {
  bool changed = false;
  while (const DeleteOperation* op = cursor.get()) {
    if (op->opstamp > target) break;
    if (op->target) {
      ASSIGN_OR_RETURN(std::unique_ptr<Scorer> scorer, op->target->scorer(reader, 1.0f));
      for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) {
        if (d >= alive.size()) break;
        if (doc_opstamps && (*doc_opstamps)[d] >= op->opstamp) continue;
        if (alive[d]) {
          alive[d] = false;
          changed = true;
        }
      }
      RETURN_IF_ERROR(scorer->status());
    }
    cursor.advance();
  }
  return changed;
}

struct SegmentUpdater::Impl {
  Index index;
  std::shared_ptr<std::atomic<uint64_t>> stamper;
  std::atomic<bool>* killed = nullptr;
  LogMergePolicy policy;

  mutable Mutex meta_mu;
  IndexMeta last_meta QUARNEL_GUARDED_BY(meta_mu);

  // Shared for reading: the task thread writes the registers, readers are
  // garbage collection and merge selection.
  SharedMutex registers_mu QUARNEL_ACQUIRED_BEFORE(merge_mu);
  std::map<std::string, SegmentEntry> uncommitted QUARNEL_GUARDED_BY(registers_mu);
  std::map<std::string, SegmentEntry> committed QUARNEL_GUARDED_BY(registers_mu);

  // The task thread. Producers never wait on the queue: a merge thread posts
  // its finish there while the task thread may be scheduling merges.
  BoundedChannel<std::function<void()>> tasks{BoundedChannel<std::function<void()>>::kUnbounded};
  Task task_thread;
  // No threads at all: tasks run on the caller, merges from inline_merges.
  // inline_task_mu makes the tasks (and the ends of merges) of several
  // calling threads run one at a time, as the task thread would; it is
  // taken before every other lock here.
  bool inline_mode = false;
  Mutex inline_task_mu QUARNEL_ACQUIRED_BEFORE(registers_mu);

  // The merge pool and the running merges. Merge jobs are sent under
  // merge_mu, so that running_merges counts exactly the queued and running
  // merges.
  Mutex merge_mu;
  BoundedChannel<std::function<void()>> merge_jobs{BoundedChannel<std::function<void()>>::kUnbounded};
  std::vector<Task> merge_threads;
  // Inline only: the merges waiting to run (see run_inline_merges).
  std::deque<std::function<void()>> inline_merges QUARNEL_GUARDED_BY(merge_mu);
  // Inline only: the next index into SegmentId::FromSequence.
  uint64_t next_sequence_id QUARNEL_GUARDED_BY(merge_mu) = 0;
  // Sources of running merges.
  std::set<std::string> merging_ids QUARNEL_GUARDED_BY(merge_mu);
  // Files being written by merges.
  std::set<std::string> merge_target_files QUARNEL_GUARDED_BY(merge_mu);
  // Files being written by workers.
  std::multiset<std::string> worker_files QUARNEL_GUARDED_BY(merge_mu);
  size_t running_merges QUARNEL_GUARDED_BY(merge_mu) = 0;
  CondVar merges_done_cv;  // waits on merge_mu for running_merges == 0
  // Segments whose merge failed: not merged again by this updater, so a
  // source that cannot be merged (a corrupt file, say) is reported once
  // instead of failing on every change.
  std::set<std::string> failed_merge_ids QUARNEL_GUARDED_BY(merge_mu);

  // The first failure of background work (merges, garbage collection) not
  // yet reported; wait_merging_threads returns it.
  mutable Mutex background_mu;
  std::optional<Error> background_error QUARNEL_GUARDED_BY(background_mu);

  void record_background(const Status& status) QUARNEL_EXCLUDES(background_mu) {
    // Work cut short by kill() is not a failure of its own.
    if (status.ok() || killed->load()) return;
    MutexLock lock(background_mu);
    if (!background_error) background_error = status.error();
  }

  Status take_background_error() QUARNEL_EXCLUDES(background_mu) {
    MutexLock lock(background_mu);
    if (!background_error) return OkStatus();
    Error e = std::move(*background_error);
    background_error.reset();
    return e;
  }

  Impl(Index i, IndexMeta meta) : index(std::move(i)), last_meta(std::move(meta)) {}

  // Runs `fn` on the task thread and waits for its status.
  Status run(std::function<Status()> fn) {
    if (killed->load()) return Error::System(kKilled);
    if (inline_mode) {
      MutexLock serial(inline_task_mu);
      return killed->load() ? Status(Error::System(kKilled)) : fn();
    }
    // The answer slot (not std::future, which a library without threads
    // lacks). Every task sent runs: the task thread drains the queue.
    struct Answer {
      Mutex mu;
      CondVar ready;
      std::optional<Status> status QUARNEL_GUARDED_BY(mu);
    };
    auto answer = std::make_shared<Answer>();
    if (!tasks.send([this, fn = std::move(fn), answer] {
          Status status = killed->load() ? Status(Error::System(kKilled)) : fn();
          MutexLock lock(answer->mu);
          answer->status = std::move(status);
          answer->ready.notify_all();
        })) {
      return Error::System(kKilled);
    }
    MutexLock lock(answer->mu);
    answer->ready.wait(answer->mu, [&]() QUARNEL_REQUIRES(answer->mu) { return answer->status.has_value(); });
    return std::move(*answer->status);
  }

  // Inline: runs the queued merges, and those their results lead to, until
  // none is left.
  void run_inline_merges() QUARNEL_EXCLUDES(merge_mu) {
    for (;;) {
      std::function<void()> job;
      {
        MutexLock lock(merge_mu);
        if (inline_merges.empty()) return;
        job = std::move(inline_merges.front());
        inline_merges.pop_front();
      }
      job();
    }
  }

  // Runs tasks until the queue is closed and drained.
  void task_loop() {
    while (std::optional<std::function<void()>> task = tasks.recv()) (*task)();
  }

  void merge_loop() {
    while (std::optional<std::function<void()>> job = merge_jobs.recv()) (*job)();
  }

  // Brings the entry's deletes up to `target` and writes them as a .del file.
  Status advance_deletes(SegmentEntry& entry, uint64_t target) {
    if (entry.meta.delete_opstamp() == target) return OkStatus();
    if (!entry.alive && entry.cursor.get() == nullptr) return OkStatus();
    ASSIGN_OR_RETURN(auto reader, SegmentReader::Open(Segment(index, entry.meta)));
    std::vector<bool> alive = entry.alive ? *entry.alive : std::vector<bool>(entry.meta.max_doc(), true);
    ASSIGN_OR_RETURN(bool changed, ApplyDeletes(*reader, entry.cursor, target, nullptr, alive));
    entry.alive.reset();
    if (const AliveBitSet* existing = reader->alive_bitset()) {
      for (uint32_t d = 0; d < alive.size(); ++d) alive[d] = alive[d] && existing->is_alive(d);
    }
    uint32_t num_alive = static_cast<uint32_t>(std::count(alive.begin(), alive.end(), true));
    uint32_t deleted = entry.meta.max_doc() - num_alive;
    if (!changed && deleted == entry.meta.num_deleted_docs()) return OkStatus();
    SegmentMeta with = entry.meta.with_delete_meta(deleted, target);
    ASSIGN_OR_RETURN(WritePtr out, Segment(index, with).open_write(SegmentComponent::kDelete));
    AliveBitSetBuilder builder(with.max_doc());
    for (uint32_t d = 0; d < alive.size(); ++d) {
      if (!alive[d]) builder.remove(d);
    }
    RETURN_IF_ERROR(builder.Write(*out));
    RETURN_IF_ERROR(out->terminate());
    entry.meta = with;
    return OkStatus();
  }

  // A killed updater (rolled back or dropped) publishes nothing: its
  // registers may hold changes that meta.json will never list.
  Status save_metadata(uint64_t opstamp, std::optional<std::string> payload)
      QUARNEL_EXCLUDES(registers_mu, meta_mu) {
    if (killed->load()) return Error::System(kKilled);
    std::vector<SegmentMeta> metas;
    {
      WriterLock lock(registers_mu);
      for (auto it = committed.begin(); it != committed.end();) {
        // Fully deleted segments vanish at commit.
        if (it->second.meta.num_deleted_docs() >= it->second.meta.max_doc()) {
          it = committed.erase(it);
        } else {
          metas.push_back(it->second.meta);
          ++it;
        }
      }
    }
    std::stable_sort(metas.begin(), metas.end(),
                     [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
    IndexMeta meta;
    meta.index_settings = index.settings();
    meta.segments = std::move(metas);
    meta.schema = index.schema();
    meta.opstamp = opstamp;
    meta.payload = std::move(payload);
    Status saved = index.save_metas(meta);
    // When only making it durable failed, meta.json names this commit all
    // the same: later saves (at the end of a merge) and garbage collection
    // go by it, and the failure is still reported.
    if (!saved.ok() && !IsMetaNotDurable(saved.error())) return saved;
    MutexLock lock(meta_mu);
    last_meta = std::move(meta);
    return saved;
  }

  // Files that must survive garbage collection: those of the last published
  // meta.json (whatever the registers say: a reader or a reopened index
  // relies on them), of both registers, and of segments being written.
  std::set<std::string> living_files() QUARNEL_EXCLUDES(meta_mu, registers_mu, merge_mu) {
    std::set<std::string> living = {"meta.json"};
    {
      MutexLock lock(meta_mu);
      for (const SegmentMeta& m : last_meta.segments) {
        for (const std::string& f : m.list_files()) living.insert(f);
      }
    }
    SharedLock lock(registers_mu);
    for (const auto* reg : {&uncommitted, &committed}) {
      for (const auto& [id, entry] : *reg) {
        for (const std::string& f : entry.meta.list_files()) living.insert(f);
      }
    }
    {
      MutexLock ml(merge_mu);
      living.insert(merge_target_files.begin(), merge_target_files.end());
      living.insert(worker_files.begin(), worker_files.end());
    }
    return living;
  }

  Status garbage_collect() QUARNEL_EXCLUDES(meta_mu, registers_mu, merge_mu) {
    // Once killed, the registers no longer describe what is on disk.
    if (killed->load()) return OkStatus();
    // The living set is taken inside the collection, under the directory's
    // lock on its managed list: a worker or merge that registers a new file
    // after that moment is not in the list being collected, and one that
    // registered before had protected its files first.
    auto result = index.directory().garbage_collect([this] { return living_files(); });
    if (!result.ok()) return std::move(result).error();
    // Files that could not be deleted stay managed and are tried again by
    // the next collection, so they are not a failure.
    return OkStatus();
  }

  void consider_merge_options() QUARNEL_EXCLUDES(meta_mu, registers_mu, merge_mu) {
    if (killed->load()) return;
    // Only committed segments are merged: their deletes were all written at
    // the commit, so a merge never has deletes of its own to apply.
    std::vector<SegmentMeta> candidates_in;
    {
      SharedLock lock(registers_mu);
      MutexLock ml(merge_mu);
      for (const auto& [id, entry] : committed) {
        if (!merging_ids.count(id) && !failed_merge_ids.count(id)) candidates_in.push_back(entry.meta);
      }
    }
    if (candidates_in.size() == 1 && !candidates_in[0].has_deletes()) candidates_in.clear();
    uint64_t target;
    {
      MutexLock lock(meta_mu);
      target = last_meta.opstamp;
    }
    for (const MergeCandidate& c : policy.compute_merge_candidates(candidates_in)) {
      record_background(start_merge(c, target));
    }
  }

  Status start_merge(const MergeCandidate& ids, uint64_t target)
      QUARNEL_EXCLUDES(registers_mu, merge_mu) {
    if (ids.empty()) return Error::Internal("Segment_ids cannot be empty.");
    std::vector<SegmentEntry> sources;
    {
      SharedLock lock(registers_mu);
      for (const SegmentId& id : ids) {
        auto it = committed.find(id.hyphenated());
        if (it == committed.end()) {
          return Error::InvalidArgument(
              "Merge operation sent for segments that are not all uncommitted or committed.");
        }
        sources.push_back(it->second);
      }
    }
    ASSIGN_OR_RETURN(SegmentId new_id, next_segment_id());
    SegmentMeta target_meta = index.new_segment_meta(new_id, 0);
    {
      MutexLock lock(merge_mu);
      for (const SegmentId& id : ids) merging_ids.insert(id.hyphenated());
      for (const std::string& f : target_meta.list_files()) merge_target_files.insert(f);
      // Sent under merge_mu so that the destructor's drain and this count
      // agree; an unbounded channel never blocks here.
      std::function<void()> job = [this, sources = std::move(sources), target_meta, target]() mutable {
        run_merge(std::move(sources), target_meta, target);
      };
      if (inline_mode) {
        inline_merges.push_back(std::move(job));
        ++running_merges;
      } else if (merge_jobs.send(std::move(job))) {
        ++running_merges;
      } else {
        for (const SegmentId& id : ids) merging_ids.erase(id.hyphenated());
        for (const std::string& f : target_meta.list_files()) merge_target_files.erase(f);
      }
    }
    return OkStatus();
  }

  Result<SegmentId> next_segment_id() QUARNEL_EXCLUDES(meta_mu, registers_mu, merge_mu) {
    if (!inline_mode) return SegmentId::Generate();
    // Whatever names a file of the index, or will: the living files and
    // those still managed (left by a dropped writer, say).
    std::set<std::string> used = living_files();
    for (const std::string& f : index.directory().list_managed_files()) used.insert(f);
    MutexLock lock(merge_mu);
    for (;;) {
      SegmentId id = SegmentId::FromSequence(next_sequence_id++);
      const std::string prefix = id.uuid_string();
      auto it = used.lower_bound(prefix);
      if (it == used.end() || it->compare(0, prefix.size(), prefix) != 0) return id;
    }
  }

  // On a merge thread (inline: on the caller's).
  void run_merge(std::vector<SegmentEntry> sources, SegmentMeta target_meta, uint64_t target)
      QUARNEL_EXCLUDES(merge_mu) {
    std::optional<SegmentEntry> result;
    Status status = [&]() -> Status {
      std::vector<std::shared_ptr<const SegmentReader>> readers;
      for (const SegmentEntry& s : sources) {
        ASSIGN_OR_RETURN(auto reader, SegmentReader::Open(Segment(index, s.meta)));
        if (reader->num_docs() == 0) continue;
        readers.push_back(std::move(reader));
      }
      if (readers.empty()) return OkStatus();  // nothing alive: the result is no segment
      // MergeSegments refuses sources whose alive documents reach
      // kMaxDocsPerMergedSegment before it writes anything.
      Segment segment(index, target_meta);
      ASSIGN_OR_RETURN(uint32_t num_docs, MergeSegments(index, readers, segment));
      if (num_docs == 0) return OkStatus();
      result = SegmentEntry{target_meta.with_max_doc(num_docs), sources.front().cursor, std::nullopt};
      return OkStatus();
    }();
    std::vector<std::string> source_ids;
    for (const SegmentEntry& s : sources) source_ids.push_back(Key(s.meta));
    auto finish = [this, source_ids, target_meta, target, status, result]() mutable {
      // A failed merge leaves its sources in place, searchable as before;
      // its failure is kept for background_error and wait_merging_threads.
      Status ended = status.ok() ? end_merge(source_ids, std::move(result), target) : status;
      record_background(ended);
      MutexLock lock(merge_mu);
      if (!ended.ok()) failed_merge_ids.insert(source_ids.begin(), source_ids.end());
      for (const std::string& id : source_ids) merging_ids.erase(id);
      for (const std::string& f : target_meta.list_files()) merge_target_files.erase(f);
      --running_merges;
      merges_done_cv.notify_all();
    };
    if (inline_mode) {
      MutexLock serial(inline_task_mu);
      finish();
    } else if (!tasks.send(std::move(finish))) {
      MutexLock lock(merge_mu);
      --running_merges;
      merges_done_cv.notify_all();
    }
  }

  // On the task thread.
  Status end_merge(const std::vector<std::string>& source_ids, std::optional<SegmentEntry> result,
                   uint64_t target) QUARNEL_EXCLUDES(meta_mu, registers_mu, merge_mu) {
    if (killed->load()) return Error::System(kKilled);
    uint64_t last_opstamp;
    std::optional<std::string> payload;
    {
      MutexLock lock(meta_mu);
      last_opstamp = last_meta.opstamp;
      payload = last_meta.payload;
    }
    // A commit during the merge wrote deletes into the sources that the
    // merged segment does not have yet.
    if (result && last_opstamp > target) RETURN_IF_ERROR(advance_deletes(*result, last_opstamp));
    {
      WriterLock lock(registers_mu);
      for (const std::string& id : source_ids) {
        // The sources went away during the merge (all documents were
        // deleted): the merged segment is simply not used.
        if (!committed.count(id)) return OkStatus();
      }
      for (const std::string& id : source_ids) committed.erase(id);
      if (result) committed.emplace(Key(result->meta), std::move(*result));
    }
    RETURN_IF_ERROR(save_metadata(last_opstamp, payload));
    consider_merge_options();
    record_background(garbage_collect());
    return OkStatus();
  }
};

SegmentUpdater::SegmentUpdater(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->killed = &killed_;
}

Result<std::shared_ptr<SegmentUpdater>> SegmentUpdater::Create(Index index, IndexMeta last_meta,
                                                               DeleteCursor cursor,
                                                               std::shared_ptr<std::atomic<uint64_t>> stamper,
                                                               uint32_t num_merge_threads) {
  auto impl = std::make_unique<Impl>(index, last_meta);
  impl->stamper = std::move(stamper);
  {
    // No other thread yet: the lock only keeps the rule uniform.
    WriterLock lock(impl->registers_mu);
    for (const SegmentMeta& meta : last_meta.segments) {
      impl->committed.emplace(Key(meta), SegmentEntry{meta, cursor, std::nullopt});
    }
  }
  impl->inline_mode = index.executor().is_inline();
  std::shared_ptr<SegmentUpdater> updater(new SegmentUpdater(std::move(impl)));
  Impl* p = updater->impl_.get();
  if (p->inline_mode) return updater;
  const Executor& executor = index.executor();
  auto spawned = executor.Spawn("segment_updater", [p] { p->task_loop(); });
  if (!spawned.ok()) return Error::System("Failed to spawn segment updater thread");
  p->task_thread = std::move(spawned).value();
  for (uint32_t i = 0; i < num_merge_threads; ++i) {
    auto t = executor.Spawn("merge_thread_" + std::to_string(i), [p] { p->merge_loop(); });
    if (!t.ok()) return Error::System("Failed to spawn segment merging thread");
    p->merge_threads.push_back(std::move(t).value());
  }
  return updater;
}

SegmentUpdater::~SegmentUpdater() {
  kill();
  {
    // Merges not started yet are dropped; running ones finish and find the
    // updater killed.
    MutexLock lock(impl_->merge_mu);
    impl_->merge_jobs.close();
    impl_->running_merges -= impl_->merge_jobs.drain();
    impl_->running_merges -= impl_->inline_merges.size();
    impl_->inline_merges.clear();
  }
  for (auto& t : impl_->merge_threads) t.join();
  // Finishes posted by the merges still run; then the task thread ends.
  impl_->tasks.close();
  impl_->task_thread.join();
}

void SegmentUpdater::kill() { killed_.store(true); }

uint64_t SegmentUpdater::last_opstamp() const {
  MutexLock lock(impl_->meta_mu);
  return impl_->last_meta.opstamp;
}

Status SegmentUpdater::add_segment(SegmentEntry entry) {
  auto shared = std::make_shared<SegmentEntry>(std::move(entry));
  return impl_->run([this, shared]() -> Status {
    {
      WriterLock lock(impl_->registers_mu);
      impl_->uncommitted.emplace(Key(shared->meta), std::move(*shared));
    }
    impl_->consider_merge_options();
    return OkStatus();
  });
}

Status SegmentUpdater::commit(uint64_t opstamp, std::optional<std::string> payload) {
  Status committed = impl_->run([this, opstamp, payload]() -> Status {
    Impl& m = *impl_;
    std::vector<SegmentEntry> entries;
    {
      SharedLock lock(m.registers_mu);
      for (const auto* reg : {&m.uncommitted, &m.committed}) {
        for (const auto& [id, e] : *reg) entries.push_back(e);
      }
    }
    for (SegmentEntry& e : entries) RETURN_IF_ERROR(m.advance_deletes(e, opstamp));
    {
      WriterLock lock(m.registers_mu);
      m.uncommitted.clear();
      m.committed.clear();
      for (SegmentEntry& e : entries) m.committed.emplace(Key(e.meta), std::move(e));
    }
    RETURN_IF_ERROR(m.save_metadata(opstamp, payload));
    m.record_background(m.garbage_collect());
    m.consider_merge_options();
    return OkStatus();
  });
  // Inline, the merges the commit led to run now; their failures are
  // background errors, as on merge threads.
  if (committed.ok() && impl_->inline_mode) impl_->run_inline_merges();
  return committed;
}

Result<SegmentId> SegmentUpdater::new_segment_id() { return impl_->next_segment_id(); }

Status SegmentUpdater::garbage_collect() {
  return impl_->run([this]() -> Status { return impl_->garbage_collect(); });
}

void SegmentUpdater::remove_all_segments() {
  WriterLock lock(impl_->registers_mu);
  impl_->uncommitted.clear();
  impl_->committed.clear();
}

void SegmentUpdater::protect_files(const SegmentMeta& meta) {
  MutexLock lock(impl_->merge_mu);
  for (const std::string& f : meta.list_files()) impl_->worker_files.insert(f);
}

void SegmentUpdater::release_files(const SegmentMeta& meta) {
  MutexLock lock(impl_->merge_mu);
  for (const std::string& f : meta.list_files()) {
    auto it = impl_->worker_files.find(f);
    if (it != impl_->worker_files.end()) impl_->worker_files.erase(it);
  }
}

std::optional<Error> SegmentUpdater::background_error() const {
  MutexLock lock(impl_->background_mu);
  return impl_->background_error;
}

Status SegmentUpdater::wait_merging_threads() {
  if (impl_->inline_mode) impl_->run_inline_merges();
  {
    MutexLock lock(impl_->merge_mu);
    while (impl_->running_merges != 0) impl_->merges_done_cv.wait(impl_->merge_mu);
  }
  return impl_->take_background_error();
}

}  // namespace quarnel
