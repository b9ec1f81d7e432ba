#include "indexer/index_writer.h"

#include <vector>

#include "common/channel.h"
#include "common/executor.h"
#include "common/mutex.h"
#include "directory/directory_error.h"
#include "indexer/delete_queue.h"
#include "indexer/document_check.h"
#include "indexer/segment_updater.h"
#include "indexer/segment_writer.h"
#include "query/term_query.h"
#include "reader/segment_reader.h"

namespace quarnel {

namespace {

using Batch = std::vector<AddOperation>;
using Channel = BoundedChannel<Batch>;

// Counts batches, not documents: one bulk batch takes a single slot however many documents it
// holds.
constexpr size_t kChannelCapacity = 10'000;
constexpr uint64_t kMemoryMargin = 1'000'000;

Error WriterKilled() { return Error::ErrorInThread("An index writer was killed."); }

// Bytes a value adds to a batch: its text or bytes, a word for the rest.
size_t ApproxValueBytes(const OwnedValue& v) {
  // An estimate for cutting batches, not an exact size. The string hello counts 5 + 8 = 13, an
  // array of two numbers 8 + 8 + 8 = 24, and an object with key ab and a number 8 + 2 + 8 = 18.
  if (const std::string* s = v.str_if()) return s->size() + 8;
  if (const auto* b = v.bytes_if()) return b->size() + 8;
  if (const auto* p = v.pre_tok_str_if()) return p->text.size() + 16 * p->tokens.size() + 8;
  if (const auto* a = v.array_if()) {
    size_t n = 8;
    for (const OwnedValue& e : *a) n += ApproxValueBytes(e);
    return n;
  }
  if (const auto* o = v.object_if()) {
    size_t n = 8;
    for (const auto& [k, e] : *o) n += k.size() + ApproxValueBytes(e);
    return n;
  }
  return 8;
}

size_t ApproxDocumentBytes(const Document& doc) {
  size_t n = 0;
  for (const FieldValue& fv : doc.field_values()) n += ApproxValueBytes(fv.value);
  return n;
}

// A segment being built: its writer, and its files kept from garbage
// collection until the segment is registered (or dropped).
struct SegmentBuild {
  Segment segment;
  std::unique_ptr<SegmentWriter> writer;
  std::shared_ptr<SegmentUpdater> updater;
  SegmentBuild(Segment s, std::shared_ptr<SegmentUpdater> u) : segment(std::move(s)), updater(std::move(u)) {
    updater->protect_files(segment.meta());
  }
  ~SegmentBuild() { updater->release_files(segment.meta()); }
  SegmentBuild(const SegmentBuild&) = delete;
  SegmentBuild& operator=(const SegmentBuild&) = delete;
};

}  // namespace

struct IndexWriter::Impl {
  Index index;
  IndexWriterOptions options;
  // Held for the life of the Impl. The destructor joins the workers before members are destroyed,
  // so the lock outlasts their writes.
  DirectoryLock lock;
  std::shared_ptr<std::atomic<uint64_t>> stamper;
  std::atomic<uint64_t> committed_opstamp{0};
  std::shared_ptr<DeleteQueue> deletes = std::make_shared<DeleteQueue>();
  std::shared_ptr<SegmentUpdater> updater;

  // The writer status: the channel workers read from, or nothing once a
  // worker failed (the writer is then killed).
  SharedMutex status_mu;
  std::shared_ptr<Channel> channel QUARNEL_GUARDED_BY(status_mu);
  bool killed QUARNEL_GUARDED_BY(status_mu) = false;
  std::optional<Error> worker_error QUARNEL_GUARDED_BY(status_mu);

  // Documents added one at a time wait here and reach the workers as one
  // batch: a send per document would cost a lock and a thread wake-up each.
  // The batch goes out when it is full and before every other operation
  // (bulk adds, deletes, commit), all of which hold pending_mu while they
  // take their opstamps, so the workers still see the documents in opstamp
  // order and a delete never overtakes a document added before it.
  Mutex pending_mu QUARNEL_ACQUIRED_BEFORE(status_mu);
  Batch pending QUARNEL_GUARDED_BY(pending_mu);
  size_t pending_bytes QUARNEL_GUARDED_BY(pending_mu) = 0;

  // The worker threads (started and joined under it).
  Mutex workers_mu QUARNEL_ACQUIRED_BEFORE(status_mu);
  std::vector<Task> workers QUARNEL_GUARDED_BY(workers_mu);
  std::vector<std::shared_ptr<Status>> worker_results QUARNEL_GUARDED_BY(workers_mu);
  uint64_t worker_counter QUARNEL_GUARDED_BY(workers_mu) = 0;
  bool consumed = false;

  // Inline executor: no workers; batches are indexed on the caller's thread
  // into `building`, under pending_mu (which every send holds).
  bool inline_mode = false;
  std::unique_ptr<SegmentBuild> building QUARNEL_GUARDED_BY(pending_mu);
  DeleteCursor inline_cursor QUARNEL_GUARDED_BY(pending_mu);

  Impl(Index i, IndexWriterOptions o)
      : index(std::move(i)), options(o), inline_mode(index.executor().is_inline()) {}

  ~Impl() { shutdown(); }

  // Kills the updater, closes the channel and joins the workers.
  void shutdown() QUARNEL_EXCLUDES(status_mu, workers_mu) {
    if (updater) updater->kill();
    std::shared_ptr<Channel> ch;
    {
      WriterLock lock_status(status_mu);
      ch = channel;
    }
    if (ch) ch->close();
    MutexLock lock_workers(workers_mu);
    for (auto& w : workers) w.join();
    workers.clear();
    worker_results.clear();
    updater.reset();
  }

  // What a call on a killed writer reports: the worker's own failure when
  // there is one, so the cause is never replaced by a generic message.
  Error killed_error() const QUARNEL_REQUIRES_SHARED(status_mu) {
    return worker_error ? *worker_error : WriterKilled();
  }

  Status check_not_killed() QUARNEL_EXCLUDES(status_mu) {
    SharedLock lock_status(status_mu);
    if (killed) return killed_error();
    return OkStatus();
  }

  void kill_with(Error e) QUARNEL_EXCLUDES(status_mu) {
    WriterLock lock_status(status_mu);
    killed = true;
    if (!worker_error) worker_error = std::move(e);
    if (channel) channel->close();
  }

  Status start_worker() QUARNEL_REQUIRES(workers_mu) QUARNEL_EXCLUDES(status_mu) {
    std::shared_ptr<Channel> ch;
    {
      SharedLock lock_status(status_mu);
      if (killed) return killed_error();
      ch = channel;
    }
    auto result = std::make_shared<Status>();
    DeleteCursor cursor = deletes->cursor();
    std::string name = "thrd-quarnel-index" + std::to_string(worker_counter++);
    ASSIGN_OR_RETURN(Task t, index.executor().Spawn(name, [this, ch, cursor, result]() mutable {
                       *result = worker_loop(*ch, cursor);
                       if (!result->ok()) kill_with(result->error());
                     }));
    workers.push_back(std::move(t));
    worker_results.push_back(result);
    return OkStatus();
  }

  // A new segment whose first document has opstamp `first`.
  Result<std::unique_ptr<SegmentBuild>> begin_segment(DeleteCursor& cursor, Opstamp first) {
    ASSIGN_OR_RETURN(SegmentId id, updater->new_segment_id());
    // Until the segment is registered, garbage collection must leave its
    // files alone.
    auto build = std::make_unique<SegmentBuild>(Segment(index, index.new_segment_meta(id, 0)), updater);
    ASSIGN_OR_RETURN(build->writer, SegmentWriter::Create(options.memory_budget_per_thread, build->segment,
                                                          index.tokenizers(), index.fast_field_tokenizers()));
    // Deletes older than the segment's first document cannot touch it.
    cursor.skip_to(first);
    return build;
  }

  bool budget_reached(const SegmentBuild& build) const {
    return build.writer->mem_usage() >= options.memory_budget_per_thread - kMemoryMargin;
  }

  // Serializes the segment, applies the deletes that arrived while it was
  // built, and hands it to the updater.
  Status finish_segment(SegmentBuild& build, DeleteCursor& cursor) {
    if (updater->killed()) return OkStatus();  // rolled back: drop the segment
    uint32_t max_doc = build.writer->max_doc();
    ASSIGN_OR_RETURN(std::vector<Opstamp> doc_opstamps, build.writer->finalize());
    SegmentEntry entry{build.segment.meta().with_max_doc(max_doc), cursor, std::nullopt};
    if (cursor.get() != nullptr) {
      uint64_t last = 0;
      for (Opstamp o : doc_opstamps) last = std::max(last, o);
      ASSIGN_OR_RETURN(auto reader, SegmentReader::Open(Segment(index, entry.meta)));
      std::vector<bool> alive(max_doc, true);
      ASSIGN_OR_RETURN(bool changed, ApplyDeletes(*reader, entry.cursor, last, &doc_opstamps, alive));
      if (changed) entry.alive = std::move(alive);
    }
    cursor = entry.cursor;
    return updater->add_segment(std::move(entry));
  }

  Status worker_loop(Channel& ch, DeleteCursor& cursor) {
    for (;;) {
      std::optional<Batch> batch = ch.recv();
      while (batch && batch->empty()) batch = ch.recv();
      if (!batch) return OkStatus();  // closed and drained
      ASSIGN_OR_RETURN(auto build, begin_segment(cursor, batch->front().opstamp));
      for (;;) {
        for (const AddOperation& op : *batch) RETURN_IF_ERROR(build->writer->add_document(op));
        if (budget_reached(*build)) break;
        batch = ch.recv();
        if (!batch) break;
      }
      RETURN_IF_ERROR(finish_segment(*build, cursor));
    }
  }

  // Inline: indexes `batch` now, finishing the segment when its budget is
  // reached. A failure kills the writer, as a worker's would.
  Status index_inline(const Batch& batch) QUARNEL_REQUIRES(pending_mu) QUARNEL_EXCLUDES(status_mu) {
    if (batch.empty()) return OkStatus();
    Status indexed = [&]() QUARNEL_REQUIRES(pending_mu) -> Status {
      if (!building) {
        ASSIGN_OR_RETURN(building, begin_segment(inline_cursor, batch.front().opstamp));
      }
      for (const AddOperation& op : batch) RETURN_IF_ERROR(building->writer->add_document(op));
      if (budget_reached(*building)) return finish_inline_segment();
      return OkStatus();
    }();
    if (!indexed.ok()) {
      building.reset();
      kill_with(indexed.error());
    }
    return indexed;
  }

  // Inline: publishes the segment being built to the updater, if any.
  Status finish_inline_segment() QUARNEL_REQUIRES(pending_mu) QUARNEL_EXCLUDES(status_mu) {
    if (!building) return OkStatus();
    std::unique_ptr<SegmentBuild> build = std::move(building);
    Status finished = finish_segment(*build, inline_cursor);
    if (!finished.ok()) kill_with(finished.error());
    return finished;
  }

  Status start(const IndexMeta& meta) QUARNEL_EXCLUDES(pending_mu, status_mu, workers_mu) {
    stamper = std::make_shared<std::atomic<uint64_t>>(meta.opstamp);
    committed_opstamp = meta.opstamp;
    {
      WriterLock lock_status(status_mu);
      channel = std::make_shared<Channel>(kChannelCapacity);
    }
    ASSIGN_OR_RETURN(updater, SegmentUpdater::Create(index, meta, deletes->cursor(), stamper,
                                                     options.num_merge_threads));
    if (inline_mode) {
      MutexLock lock_pending(pending_mu);
      inline_cursor = deletes->cursor();
      return OkStatus();
    }
    MutexLock lock_workers(workers_mu);
    for (uint32_t i = 0; i < options.num_threads; ++i) RETURN_IF_ERROR(start_worker());
    return OkStatus();
  }

  Status check_usable() {
    if (consumed) return Error::ErrorInThread("The index writer was consumed by waitMergingThreads.");
    return OkStatus();
  }

  // Inline, indexes the batch on this thread, under pending_mu.
  Status send(Batch batch) QUARNEL_REQUIRES(pending_mu) QUARNEL_EXCLUDES(status_mu) {
    if (inline_mode) {
      RETURN_IF_ERROR(check_not_killed());
      return index_inline(batch);
    }
    for (;;) {
      std::shared_ptr<Channel> ch;
      {
        SharedLock lock_status(status_mu);
        if (killed) return killed_error();
        ch = channel;
      }
      if (ch->send_unless_closed(batch)) return OkStatus();
      // The channel closed under us: either a worker failed (reported
      // above on the next turn) or a commit swapped in a new channel.
      SharedLock lock_status(status_mu);
      if (!killed && channel == ch) return WriterKilled();
    }
  }

  // Sends the pending documents.
  Status flush_pending() QUARNEL_REQUIRES(pending_mu) QUARNEL_EXCLUDES(status_mu) {
    if (pending.empty()) return OkStatus();
    Batch batch;
    batch.swap(pending);
    pending_bytes = 0;
    return send(std::move(batch));
  }

  // Joins the current workers after closing their channel; the first error.
  Status join_workers() QUARNEL_EXCLUDES(workers_mu) {
    std::vector<Task> old;
    std::vector<std::shared_ptr<Status>> results;
    {
      MutexLock lock_workers(workers_mu);
      old.swap(workers);
      results.swap(worker_results);
    }
    for (auto& w : old) w.join();
    for (const auto& r : results) {
      if (!r->ok()) return r->error();
    }
    return OkStatus();
  }

  // Finishes the pending segments, then publishes them with the deletes.
  Result<Opstamp> commit(std::optional<std::string> payload)
      QUARNEL_EXCLUDES(pending_mu, status_mu, workers_mu) {
    if (inline_mode) {
      {
        MutexLock lock_pending(pending_mu);
        RETURN_IF_ERROR(flush_pending());
        RETURN_IF_ERROR(finish_inline_segment());
      }
      Opstamp opstamp = stamper->fetch_add(1);
      RETURN_IF_ERROR(updater->commit(opstamp, std::move(payload)));
      committed_opstamp = opstamp;
      return opstamp;
    }
    // A new channel for new documents; the old one, given the pending
    // documents last, drains into its workers.
    std::shared_ptr<Channel> old;
    {
      MutexLock lock_pending(pending_mu);
      RETURN_IF_ERROR(flush_pending());
      WriterLock lock_status(status_mu);
      old = channel;
      channel = std::make_shared<Channel>(kChannelCapacity);
    }
    old->close();
    Status joined = join_workers();
    if (!joined.ok()) {
      SharedLock lock_status(status_mu);
      return killed_error();
    }
    {
      MutexLock lock_workers(workers_mu);
      for (uint32_t i = 0; i < options.num_threads; ++i) RETURN_IF_ERROR(start_worker());
    }
    Opstamp opstamp = stamper->fetch_add(1);
    RETURN_IF_ERROR(updater->commit(opstamp, std::move(payload)));
    committed_opstamp = opstamp;
    return opstamp;
  }

  // A failed commit kills the writer, its updater included: the segments
  // and deletes it was to publish wait in the updater's registers, and a
  // later commit (or the end of a merge) would publish them beside the
  // caller's retry of the same operations. rollback() starts afresh.
  void fail_commit(const Error& e) QUARNEL_EXCLUDES(status_mu) {
    if (updater) updater->kill();
    kill_with(e);
  }
};

IndexWriter::IndexWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IndexWriter::~IndexWriter() = default;

namespace {

Status CheckOptions(const IndexWriterOptions& o) {
  // Both bounds are inclusive. Zero threads is refused further down because nothing would then
  // read the channel.
  if (o.memory_budget_per_thread < kMinMemoryBudgetPerThread) {
    return Error::InvalidArgument("The memory arena in bytes per thread needs to be at least " +
                                  std::to_string(kMinMemoryBudgetPerThread) + ".");
  }
  if (o.memory_budget_per_thread > kMaxMemoryBudgetPerThread) {
    return Error::InvalidArgument("The memory arena in bytes per thread cannot exceed " +
                                  std::to_string(kMaxMemoryBudgetPerThread));
  }
  if (o.num_threads == 0) return Error::InvalidArgument("At least one worker thread is required, got 0");
  return OkStatus();
}

Result<std::unique_ptr<IndexWriter::Impl>> StartImpl(const Index& index, IndexWriterOptions options,
                                                     DirectoryLock lock) {
  auto impl = std::make_unique<IndexWriter::Impl>(index, options);
  impl->lock = std::move(lock);
  // The metas are read with the lock already held, so no other writer can commit between this read
  // and the start.
  ASSIGN_OR_RETURN(IndexMeta meta, index.load_metas());
  RETURN_IF_ERROR(impl->start(meta));
  return impl;
}

}  // namespace

Result<std::unique_ptr<IndexWriter>> IndexWriter::Create(const Index& index, IndexWriterOptions options) {
  RETURN_IF_ERROR(CheckOptions(options));
  auto lock = index.directory().acquire_lock(IndexWriterLock());
  if (!lock.ok()) {
    if (IsLockBusy(lock.error())) return IndexWriterLockBusyError();
    return std::move(lock).error();
  }
  ASSIGN_OR_RETURN(auto impl, StartImpl(index, options, std::move(lock).value()));
  return std::unique_ptr<IndexWriter>(new IndexWriter(std::move(impl)));
}

Result<Opstamp> IndexWriter::add_document(Document document) {
  RETURN_IF_ERROR(impl_->check_usable());
  RETURN_IF_ERROR(impl_->check_not_killed());
  RETURN_IF_ERROR(CheckDocumentAgainstSchema(*impl_->index.schema(), document));
  const size_t bytes = ApproxDocumentBytes(document);
  Impl& m = *impl_;
  MutexLock lock_pending(m.pending_mu);
  Opstamp opstamp = m.stamper->fetch_add(1);
  m.pending.push_back(AddOperation{opstamp, std::move(document)});
  m.pending_bytes += bytes;
  if (m.pending_bytes >= kBulkBatchBytes || m.pending.size() >= kBulkBatchMaxDocs) {
    RETURN_IF_ERROR(m.flush_pending());
  }
  return opstamp;
}

Result<std::optional<Opstamp>> IndexWriter::add_documents(std::vector<Document> documents, bool checked) {
  RETURN_IF_ERROR(impl_->check_usable());
  if (!checked) {
    const Schema& schema = *impl_->index.schema();
    for (size_t i = 0; i < documents.size(); ++i) {
      Status s = CheckDocumentAgainstSchema(schema, documents[i]);
      if (!s.ok()) return Error::DocParsing("Document " + std::to_string(i + 1) + ": " + s.error().message());
    }
  }
  if (documents.empty()) return std::optional<Opstamp>();
  MutexLock lock_pending(impl_->pending_mu);
  RETURN_IF_ERROR(impl_->flush_pending());
  // One range of opstamps for the whole call keeps the documents in order
  // even when another thread adds or deletes meanwhile.
  const Opstamp first = impl_->stamper->fetch_add(documents.size());
  Batch batch;
  size_t batch_bytes = 0;
  for (size_t i = 0; i < documents.size(); ++i) {
    batch_bytes += ApproxDocumentBytes(documents[i]);
    batch.push_back(AddOperation{first + i, std::move(documents[i])});
    if (batch_bytes >= kBulkBatchBytes || batch.size() >= kBulkBatchMaxDocs) {
      RETURN_IF_ERROR(impl_->send(std::move(batch)));
      batch = Batch();
      batch_bytes = 0;
    }
  }
  if (!batch.empty()) RETURN_IF_ERROR(impl_->send(std::move(batch)));
  return std::optional<Opstamp>(first + documents.size() - 1);
}

Result<Opstamp> IndexWriter::delete_query(const Query& query) {
  RETURN_IF_ERROR(impl_->check_usable());
  RETURN_IF_ERROR(impl_->check_not_killed());
  ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight,
                   query.weight(EnableScoring::Disabled(*impl_->index.schema())));
  MutexLock lock_pending(impl_->pending_mu);
  RETURN_IF_ERROR(impl_->flush_pending());
  Opstamp opstamp = impl_->stamper->fetch_add(1);
  impl_->deletes->push(DeleteOperation{opstamp, std::shared_ptr<const Weight>(std::move(weight))});
  return opstamp;
}

Result<Opstamp> IndexWriter::delete_term(const Term& term) {
  return delete_query(TermQuery(term, RecordOption::kBasic));
}

Result<Opstamp> IndexWriter::delete_all_documents() {
  RETURN_IF_ERROR(impl_->check_usable());
  MutexLock lock_pending(impl_->pending_mu);
  RETURN_IF_ERROR(impl_->flush_pending());
  impl_->updater->remove_all_segments();
  impl_->stamper->store(impl_->committed_opstamp.load());
  return impl_->committed_opstamp.load();
}

Result<Opstamp> IndexWriter::commit(std::optional<std::string> payload) {
  RETURN_IF_ERROR(impl_->check_usable());
  RETURN_IF_ERROR(impl_->check_not_killed());
  Result<Opstamp> committed = impl_->commit(std::move(payload));
  if (!committed.ok()) impl_->fail_commit(committed.error());
  return committed;
}

Result<Opstamp> IndexWriter::rollback() {
  RETURN_IF_ERROR(impl_->check_usable());
  impl_->updater->kill();
  if (!impl_->lock.held()) {
    return Error::Internal("The IndexWriter does not have any lock. This is a bug, please report.");
  }
  DirectoryLock lock = std::move(impl_->lock);
  {
    MutexLock lock_pending(impl_->pending_mu);
    impl_->pending.clear();
    impl_->pending_bytes = 0;
    impl_->building.reset();
    WriterLock lock_status(impl_->status_mu);
    if (impl_->channel) {
      impl_->channel->close();
      impl_->channel->drain();
    }
  }
  Index index = impl_->index;
  IndexWriterOptions options = impl_->options;
  impl_.reset();  // joins the old workers and updater
  auto fresh = StartImpl(index, options, std::move(lock));
  if (!fresh.ok()) {
    // Without a working replacement the writer stays unusable, not dangling.
    impl_ = std::make_unique<Impl>(index, options);
    impl_->consumed = true;
    return std::move(fresh).error();
  }
  impl_ = std::move(fresh).value();
  return impl_->committed_opstamp.load();
}

const IndexWriterOptions& IndexWriter::options() const { return impl_->options; }
const Index& IndexWriter::index() const { return impl_->index; }

Opstamp IndexWriter::commit_opstamp() const { return impl_ ? impl_->committed_opstamp.load() : 0; }

std::optional<Error> IndexWriter::background_error() const {
  if (!impl_ || !impl_->updater) return std::nullopt;
  return impl_->updater->background_error();
}

Status IndexWriter::garbage_collect_files() {
  RETURN_IF_ERROR(impl_->check_usable());
  return impl_->updater->garbage_collect();
}

Status IndexWriter::wait_merging_threads() {
  RETURN_IF_ERROR(impl_->check_usable());
  Impl& m = *impl_;
  Status flushed = OkStatus();
  {
    MutexLock lock_pending(m.pending_mu);
    // No channel only in a writer that never started (after a failed
    // rollback).
    bool open;
    {
      SharedLock lock_status(m.status_mu);
      open = m.channel != nullptr;
    }
    if (open) flushed = m.flush_pending();
    // Inline, the segment being built ends here, as a worker's would when
    // its channel closes.
    if (open && m.inline_mode && flushed.ok() && m.check_not_killed().ok()) {
      flushed = m.finish_inline_segment();
    }
    WriterLock lock_status(m.status_mu);
    if (m.channel) m.channel->close();
  }
  Status joined = m.join_workers();
  if (joined.ok()) joined = m.check_not_killed();
  if (joined.ok()) joined = flushed;
  Status merged = m.updater ? m.updater->wait_merging_threads() : OkStatus();
  m.consumed = true;
  m.shutdown();
  m.lock.reset();
  RETURN_IF_ERROR(joined);
  return merged;
}

}  // namespace quarnel
