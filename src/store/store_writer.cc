#include "store/store_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>

#include "common/executor.h"
#include "common/mutex.h"
#include "store/store_reader.h"

namespace quarnel {
namespace {

#ifndef QUARNEL_SINGLE_THREADED
// Waking a sleeping thread costs far more than handling a block on some
// machines (virtual CPUs halt when idle), so a writer that finds the queue
// full polls for a short while (about the time one block takes) before it
// blocks. The compressor thread, idle most of the time between blocks,
// polls only briefly: every indexing thread has one, and their polling
// used to burn about as much CPU as their compressing, taken from the
// indexing threads when the processors are busy. The queue's depth covers
// the wake-up.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
constexpr int kSpinRounds = 4000;
constexpr int kIdleSpinRounds = 200;

template <int Rounds = kSpinRounds, typename Pred>
void SpinBriefly(Pred ready) {
  for (int i = 0; i < Rounds && !ready(); ++i) CpuRelax();
}
#endif  // QUARNEL_SINGLE_THREADED (only the compressor thread and its writer spin)

// Compresses blocks, writes them and indexes them; used by one thread at a
// time (the writer's, or the compressor thread's).
class BlockWriterCore {
 public:
  BlockWriterCore(ByteWriter& out, Compressor c, uint32_t level) : out_(out), compressor_(c, level) {}

  Status write_block(std::span<const uint8_t> block, uint32_t num_docs) {
    if (num_docs == 0) return Error::Internal("assertion failed: num_docs_in_block > 0");
    RETURN_IF_ERROR(compressor_.compress(block, scratch_));
    return write_compressed(scratch_, num_docs);
  }

  Status write_compressed(std::span<const uint8_t> bytes, uint32_t num_docs) {
    if (num_docs == 0) return Error::Internal("assertion failed: num_docs_in_block > 0");
    RETURN_IF_ERROR(out_.write(bytes));
    const Checkpoint c{first_doc_, first_doc_ + num_docs, offset_, offset_ + bytes.size()};
    offset_ = c.byte_end;
    first_doc_ = c.doc_end;
    return skip_.insert(c);
  }

  // The skip index and the store footer, then a flush of the output.
  Status finish() {
    std::vector<uint8_t> tail;
    skip_.serialize_into(tail);
    const uint64_t skip_offset = offset_;
    uint8_t footer[kStoreFooterSize] = {};
    const uint32_t version = kStoreVersion;
    std::memcpy(footer, &version, 4);
    std::memcpy(footer + 4, &skip_offset, 8);
    footer[12] = static_cast<uint8_t>(compressor_.compressor());
    tail.insert(tail.end(), footer, footer + kStoreFooterSize);
    RETURN_IF_ERROR(out_.write(tail));
    return out_.flush();
  }

 private:
  ByteWriter& out_;
  BlockCompressor compressor_;
  SkipIndexBuilder skip_;
  std::vector<uint8_t> scratch_;
  DocId first_doc_ = 0;
  uint64_t offset_ = 0;
};

}  // namespace

// Where flushed blocks go: straight to the core, or through the queue to the
// compressor thread.
class StoreBlockSink {
 public:
  StoreBlockSink(ByteWriter& out, Compressor c, uint32_t level) : core_(out, c, level) {}
  virtual ~StoreBlockSink() = default;
  // A full uncompressed block (documents, offsets, count). The vector's
  // storage may be kept; `block` is left empty.
  virtual Status send_block(std::vector<uint8_t>& block, uint32_t num_docs) = 0;
  // An already compressed block copied from another store.
  virtual Status send_compressed(OwnedBytes bytes, uint32_t num_docs) = 0;
  // Waits for every block sent, then writes the skip index and footer.
  virtual Status close() = 0;
  virtual bool threaded() const = 0;

 protected:
  BlockWriterCore core_;
};

namespace {

class InlineSink final : public StoreBlockSink {
 public:
  using StoreBlockSink::StoreBlockSink;
  Status send_block(std::vector<uint8_t>& block, uint32_t num_docs) override {
    Status st = core_.write_block(block, num_docs);
    block.clear();
    return st;
  }
  Status send_compressed(OwnedBytes bytes, uint32_t num_docs) override {
    return core_.write_compressed(bytes.span(), num_docs);
  }
  Status close() override { return core_.finish(); }
  bool threaded() const override { return false; }
};

#ifndef QUARNEL_SINGLE_THREADED
class ThreadedSink final : public StoreBlockSink {
 public:
  using StoreBlockSink::StoreBlockSink;

  ~ThreadedSink() override {
    if (!joined_) {
      // Dropped without close(): the blocks are abandoned with the file, so
      // a failure to queue the stop only means the thread is already done.
      (void)push(Message{Message::kClose, {}, {}, 0});
      if (thread_.joinable()) thread_.join();
    }
  }

  Status start() {
    ASSIGN_OR_RETURN(thread_, Executor::Threads().Spawn(kCompressorThreadName, [this] { run(); }));
    return OkStatus();
  }

  Status send_block(std::vector<uint8_t>& block, uint32_t num_docs) override {
    Status st = push(Message{Message::kBlock, std::move(block), {}, num_docs});
    block = take_spare();
    return st;
  }

  Status send_compressed(OwnedBytes bytes, uint32_t num_docs) override {
    return push(Message{Message::kCompressed, {}, std::move(bytes), num_docs});
  }

  Status close() override {
    if (joined_) return Error::ErrorInThread("Thread already joined.");
    Status sent = push(Message{Message::kClose, {}, {}, 0});
    thread_.join();
    joined_ = true;
    if (!sent.ok()) return sent;
    {
      MutexLock g(mu_);
      if (auto st = failure_locked(); !st.ok()) return st;
    }
    // The thread is joined: the core is ours again.
    return core_.finish();
  }

  bool threaded() const override { return true; }

 private:
  struct Message {
    enum Kind : uint8_t { kBlock, kCompressed, kClose } kind;
    std::vector<uint8_t> block;
    OwnedBytes compressed;
    uint32_t num_docs;
  };

  Status failure_locked() const QUARNEL_REQUIRES(mu_) {
    if (error_.has_value()) return *error_;
    if (panicked_) return Error::ErrorInThread("Compressing thread panicked.");
    return OkStatus();
  }

  Status push(Message m) QUARNEL_EXCLUDES(mu_) {
    SpinBriefly([&] {
      return queued_.load(std::memory_order_acquire) < kCompressorQueueBlocks ||
             stopped_flag_.load(std::memory_order_acquire);
    });
    MutexLock lock(mu_);
    not_full_.wait(mu_, [&]() QUARNEL_REQUIRES(mu_) { return queue_.size() < kCompressorQueueBlocks || stopped_; });
    if (stopped_) {
      Status st = failure_locked();
      return st.ok() ? Status(Error::ErrorInThread("Compressing thread panicked.")) : st;
    }
    queue_.push_back(std::move(m));
    queued_.store(queue_.size(), std::memory_order_release);
    not_empty_.notify_one();
    return OkStatus();
  }

  // A cleared buffer with the capacity of a block already handled, when one
  // is back from the compressor thread.
  std::vector<uint8_t> take_spare() QUARNEL_EXCLUDES(mu_) {
    MutexLock g(mu_);
    if (spares_.empty()) return {};
    std::vector<uint8_t> v = std::move(spares_.back());
    spares_.pop_back();
    return v;
  }

  void run() QUARNEL_EXCLUDES(mu_) {
    try {
      while (true) {
        Message m;
        SpinBriefly<kIdleSpinRounds>([&] { return queued_.load(std::memory_order_acquire) > 0; });
        {
          MutexLock lock(mu_);
          not_empty_.wait(mu_, [&]() QUARNEL_REQUIRES(mu_) { return !queue_.empty(); });
          m = std::move(queue_.front());
          queue_.pop_front();
          queued_.store(queue_.size(), std::memory_order_release);
          not_full_.notify_one();
        }
        if (m.kind == Message::kClose) break;
        Status st = m.kind == Message::kBlock ? core_.write_block(m.block, m.num_docs)
                                              : core_.write_compressed(m.compressed.span(),
                                                                       m.num_docs);
        if (!st.ok()) {
          MutexLock g(mu_);
          error_ = std::move(st).error();
          break;
        }
        if (m.kind == Message::kBlock) {
          m.block.clear();
          MutexLock g(mu_);
          if (spares_.size() < kCompressorQueueBlocks + 1) spares_.push_back(std::move(m.block));
        }
      }
    } catch (...) {
      // Out of memory while compressing: reported to the writer, not fatal.
      MutexLock g(mu_);
      panicked_ = true;
    }
    MutexLock g(mu_);
    stopped_ = true;
    stopped_flag_.store(true, std::memory_order_release);
    not_full_.notify_all();
  }

  Mutex mu_;
  CondVar not_full_;
  CondVar not_empty_;
  std::deque<Message> queue_ QUARNEL_GUARDED_BY(mu_);
  std::vector<std::vector<uint8_t>> spares_ QUARNEL_GUARDED_BY(mu_);
  std::optional<Error> error_ QUARNEL_GUARDED_BY(mu_);
  bool panicked_ QUARNEL_GUARDED_BY(mu_) = false;
  bool stopped_ QUARNEL_GUARDED_BY(mu_) = false;
  bool joined_ = false;  // the writer's own
  // Lock-free mirrors of queue_.size() and stopped_, polled before blocking.
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopped_flag_{false};
  Task thread_;
};
#endif  // QUARNEL_SINGLE_THREADED

}  // namespace

Result<std::unique_ptr<StoreWriter>> StoreWriter::Create(ByteWriter& out, Compressor compressor,
                                                         uint32_t block_size,
                                                         bool dedicated_thread, uint32_t level) {
  std::unique_ptr<StoreBlockSink> sink;
#ifdef QUARNEL_SINGLE_THREADED
  dedicated_thread = false;  // no threads to compress on
#endif
  if (dedicated_thread) {
#ifndef QUARNEL_SINGLE_THREADED
    auto threaded = std::make_unique<ThreadedSink>(out, compressor, level);
    RETURN_IF_ERROR(threaded->start());
    sink = std::move(threaded);
#endif
  } else {
    sink = std::make_unique<InlineSink>(out, compressor, level);
  }
  return std::unique_ptr<StoreWriter>(new StoreWriter(std::move(sink), block_size, compressor));
}

StoreWriter::StoreWriter(std::unique_ptr<StoreBlockSink> sink, uint32_t block_size, Compressor c)
    : sink_(std::move(sink)), block_size_(block_size), compressor_(c),
      threaded_(sink_->threaded()) {}

StoreWriter::~StoreWriter() = default;

Status StoreWriter::fail(Status st) {
  if (!st.ok() && status_.ok()) status_ = st;
  return st;
}

Status StoreWriter::finish_doc(size_t start) {
  const size_t len = block_.size() - start;
  // Room for the document, the offset table (one more entry) and the count
  // within what a block may hold.
  auto fits = [&](size_t docs_bytes, size_t num_docs) {
    return docs_bytes + 4 * num_docs + 4 <= kMaxBlockBytes;
  };
  if (!fits(block_.size(), offsets_.size() + 1)) {
    if (offsets_.empty() || !fits(len, 1)) {
      block_.resize(start);
      return Error::InvalidArgument("document of " + std::to_string(len) +
                                    " bytes is too large for the document store");
    }
    // The block so far is flushed alone and the document starts the next one.
    std::vector<uint8_t> doc(block_.begin() + static_cast<std::ptrdiff_t>(start), block_.end());
    block_.resize(start);
    RETURN_IF_ERROR(flush_block());
    block_.insert(block_.end(), doc.begin(), doc.end());
    start = 0;
  }
  if (num_docs_ == UINT32_MAX) {
    block_.resize(start);
    return Error::InvalidArgument("the document store of a segment is full");
  }
  offsets_.push_back(static_cast<uint32_t>(start));
  ++num_docs_;
  if (block_.size() + offsets_.size() * 8 > block_size_) return flush_block();
  return OkStatus();
}

Status StoreWriter::flush_block() {
  if (offsets_.empty()) return OkStatus();
  const uint32_t n = static_cast<uint32_t>(offsets_.size());
  block_.reserve(block_.size() + 4 * (offsets_.size() + 1));
  for (uint32_t off : offsets_) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&off);
    block_.insert(block_.end(), p, p + 4);
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&n);
  block_.insert(block_.end(), p, p + 4);
  offsets_.clear();
  Status st = sink_->send_block(block_, n);
  block_.clear();
  if (block_.capacity() == 0) {
    // A fresh buffer (none came back from the compressor thread yet): size it
    // for a whole block at once rather than growing it document by document.
    block_.reserve(std::min<size_t>(size_t{block_size_} + block_size_ / 4 + 64, size_t{1} << 20));
  }
  return fail(std::move(st));
}

Status StoreWriter::check_open() const {
  if (closed_) return Error::Internal("the document store writer is already closed");
  return status_;
}

Status StoreWriter::store_bytes(std::span<const uint8_t> serialized, uint32_t source_version) {
  RETURN_IF_ERROR(check_open());
  const size_t start = block_.size();
  if (source_version == kStoreVersion) {
    block_.insert(block_.end(), serialized.begin(), serialized.end());
  } else {
    Status st = TranscodeDocument(serialized, source_version, block_);
    if (!st.ok()) {
      block_.resize(start);
      return st;
    }
  }
  return finish_doc(start);
}

Status StoreWriter::stack(const StoreReader& reader) {
  RETURN_IF_ERROR(check_open());
  if (reader.compressor() != compressor_ || reader.version() != kStoreVersion) {
    StoreDocIterator it = reader.iter();
    while (true) {
      ASSIGN_OR_RETURN(bool more, it.next());
      if (!more) return OkStatus();
      RETURN_IF_ERROR(store_bytes(it.bytes().span(), reader.version()));
    }
  }
  RETURN_IF_ERROR(flush_block());
  CheckpointReader checkpoints = reader.skip_index().checkpoints();
  const OwnedBytes& blocks = reader.block_data();
  std::optional<Checkpoint> prev;
  while (true) {
    ASSIGN_OR_RETURN(std::optional<Checkpoint> c, checkpoints.next());
    if (!c.has_value()) return OkStatus();
    // Copied blocks keep their checkpoints' shape; a reader whose blocks do
    // not tile its documents would corrupt this store.
    if ((prev.has_value() ? !c->follows(*prev) : c->doc_start != 0) ||
        c->byte_end > blocks.size()) {
      return Error::DataCorruption("doc store skip index is corrupted");
    }
    const uint64_t docs = uint64_t{c->doc_end} - c->doc_start;
    if (docs > uint64_t{UINT32_MAX} - num_docs_) {
      return Error::InvalidArgument("the document store of a segment is full");
    }
    prev = c;
    if (docs == 0) continue;
    RETURN_IF_ERROR(fail(sink_->send_compressed(
        blocks.slice(static_cast<size_t>(c->byte_start), static_cast<size_t>(c->byte_end)),
        static_cast<uint32_t>(docs))));
    num_docs_ += static_cast<DocId>(docs);
  }
}

Status StoreWriter::close() {
  if (closed_) {
    if (threaded_) return Error::ErrorInThread("Thread already joined.");
    return Error::Internal("the document store writer is already closed");
  }
  closed_ = true;
  if (!status_.ok()) {
    sink_.reset();  // joins the compressor thread; nothing more is written
    return status_.error();
  }
  Status flushed = flush_block();
  // The sink is closed (its thread joined) even when the last block failed.
  Status st = sink_->close();
  if (!flushed.ok()) return flushed;
  return st;
}

}  // namespace quarnel
