// A commit publishes its operations or none of them, so that a caller who
// sends the same operations again after a failure never ends up with them
// twice; and a merge failing in the background is not a commit's failure.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "collector/count_collector.h"
#include "directory/fault_injecting_directory.h"
#include "directory/ram_directory.h"
#include "indexer/index_writer.h"
#include "query/term_query.h"
#include "reader/index_reader.h"
#include "test_support/assertions.h"

namespace quarnel {
namespace {

struct Corpus {
  std::shared_ptr<RamDirectory> base = std::make_shared<RamDirectory>();
  std::shared_ptr<FaultPlan> plan = std::make_shared<FaultPlan>();
  std::shared_ptr<const Schema> schema;
  Field title = 0;
  Field id = 0;

  Corpus() {
    SchemaBuilder b;
    TextOptions t;
    t.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    t.stored = true;
    title = *b.add_text_field("title", t);
    id = *b.add_u64_field("id", NumericOptions{true, false, true, true, false});
    schema = b.build();
  }

  std::unique_ptr<Directory> faulty() const { return std::make_unique<FaultInjectingDirectory>(base, plan); }

  Document Doc(uint64_t i) const {
    Document d;
    EXPECT_OK(d.add_text(title, "document " + std::to_string(i)));
    EXPECT_OK(d.add_u64(id, i));
    return d;
  }

  // The committed state read without faults: how many documents hold each
  // id in [0, n), and how many documents there are in all.
  std::pair<std::vector<uint64_t>, uint64_t> Committed(uint64_t n) const {
    auto index = Index::Open(base->clone());
    EXPECT_TRUE(index.ok()) << index.error().message();
    if (!index.ok()) return {};
    auto reader = IndexReader::Create(*index, {ReloadPolicy::kManual});
    EXPECT_TRUE(reader.ok()) << reader.error().message();
    if (!reader.ok()) return {};
    auto searcher = (*reader)->searcher();
    std::vector<uint64_t> per_id;
    for (uint64_t i = 0; i < n; ++i) {
      TermQuery q(Term::FromFieldU64(id, i), RecordOption::kBasic);
      auto fruit = searcher->search(q, CountCollector());
      EXPECT_TRUE(fruit.ok());
      per_id.push_back(fruit.ok() ? *fruit->take<uint64_t>() : 0);
    }
    return {per_id, searcher->num_docs()};
  }
};

IndexWriterOptions OneThread() {
  IndexWriterOptions o;
  o.memory_budget_per_thread = 15'000'000;
  o.num_threads = 1;
  return o;
}

// Ids 0..3 committed; then the operations under test: ids 4 and 5 added,
// id 1 deleted. What the index must hold once they are published once.
constexpr uint64_t kIds = 6;
const std::vector<uint64_t> kBefore = {1, 1, 1, 1, 0, 0};
const std::vector<uint64_t> kAfter = {1, 0, 1, 1, 1, 1};

Status SendOperations(IndexWriter& w, const Corpus& c) {
  RETURN_IF_ERROR(w.add_document(c.Doc(4)));
  RETURN_IF_ERROR(w.delete_term(Term::FromFieldU64(c.id, 1)));
  RETURN_IF_ERROR(w.add_document(c.Doc(5)));
  return OkStatus();
}

struct Steps {
  bool fired = false;
  uint64_t steps = 0;
};

// Fails I/O step `nth` of sending the operations and committing; after a
// failed commit, sends the same operations again and commits without faults.
Steps CommitThenRetry(uint64_t nth) {
  Corpus c;
  auto index = Index::Create(c.faulty(), c.schema);
  EXPECT_TRUE(index.ok());
  if (!index.ok()) return {};
  auto writer = IndexWriter::Create(*index, OneThread());
  EXPECT_TRUE(writer.ok());
  if (!writer.ok()) return {};
  IndexWriter& w = **writer;
  for (uint64_t i = 0; i < 4; ++i) EXPECT_OK(w.add_document(c.Doc(i)));
  EXPECT_OK(w.commit());
  const Opstamp before = w.commit_opstamp();

  c.plan->arm(nth);
  Status sent = SendOperations(w, c);
  Result<Opstamp> first = sent.ok() ? w.commit() : Result<Opstamp>(sent.error());
  Steps run{c.plan->fired(), c.plan->steps()};
  c.plan->disarm();
  const std::string what = "fault at step " + std::to_string(nth) + ": " +
                           (first.ok() ? std::string("committed") : first.error().message());

  if (first.ok()) {
    EXPECT_EQ(c.Committed(kIds).first, kAfter) << what;
  } else {
    // The writer is killed: no later commit of it publishes anything.
    EXPECT_FALSE(w.commit().ok()) << what;
    EXPECT_FALSE(w.add_document(c.Doc(9)).ok()) << what;
    // A rollback starts afresh from what meta.json names.
    EXPECT_OK(w.rollback());
    if (w.commit_opstamp() == before) {
      EXPECT_EQ(c.Committed(kIds).first, kBefore) << what;
      // Nothing of the failed commit is left pending.
      EXPECT_OK(w.commit());
      EXPECT_EQ(c.Committed(kIds).first, kBefore) << what;
      // The same operations sent again are published exactly once.
      EXPECT_OK(SendOperations(w, c));
      EXPECT_OK(w.commit());
    }
    // Otherwise only a step after the publishing rename failed: the
    // operations are in.
    EXPECT_EQ(c.Committed(kIds).first, kAfter) << what;
  }
  EXPECT_EQ(c.Committed(kIds).second, 5u) << what;
  EXPECT_OK(w.wait_merging_threads());
  return run;
}

TEST(CommitRetry, AFailedCommitPublishesNothingAndARetryAddsOnce) {
  Steps clean = CommitThenRetry(UINT64_MAX);
  ASSERT_FALSE(clean.fired);
  ASSERT_GT(clean.steps, 5u);
  for (uint64_t n = 1; n <= clean.steps; ++n) {
    SCOPED_TRACE("fault at step " + std::to_string(n));
    CommitThenRetry(n);
    if (HasFatalFailure()) return;
  }
}

// A source segment whose store no longer matches its checksum makes the
// merge started by a commit fail. The commits go on publishing their
// documents; the failure is reported apart, and the sources stay listed.
TEST(CommitRetry, AFailedMergeIsReportedApartFromTheCommits) {
  Corpus c;
  ASSERT_OK_AND_ASSIGN(Index index, Index::Create(c.base->clone(), c.schema));
  ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(index, OneThread()));
  for (uint64_t i = 0; i < 7; ++i) {
    ASSERT_OK(w->add_document(c.Doc(1000 + i)));
    ASSERT_OK(w->commit());
  }
  ASSERT_OK_AND_ASSIGN(IndexMeta seven, index.load_metas());
  const std::string store = seven.segments.front().relative_path(SegmentComponent::kStore);
  ASSERT_OK_AND_ASSIGN(std::vector<uint8_t> bytes, c.base->atomic_read(store));
  bytes[1] ^= 0xff;  // inside the body, which the footer's CRC covers
  ASSERT_OK(c.base->atomic_write(store, bytes));

  // The eighth segment makes the merge policy merge all eight.
  ASSERT_OK(w->add_document(c.Doc(1007)));
  ASSERT_OK(w->commit());
  // The merge runs in the background: wait for its failure.
  for (int i = 0; i < 500 && !w->background_error(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(w->background_error().has_value());
  const std::string expected = "Data corrupted: 'Checksum mismatch in file " + store + "'";
  EXPECT_EQ(w->background_error()->message(), expected);

  for (uint64_t i = 0; i < 500; ++i) ASSERT_OK(w->add_document(c.Doc(i)));
  ASSERT_OK(w->commit());
  auto [per_id, total] = c.Committed(500);
  EXPECT_EQ(total, 508u);
  EXPECT_EQ(per_id, std::vector<uint64_t>(500, 1));
  ASSERT_OK_AND_ASSIGN(IndexMeta after, index.load_metas());
  EXPECT_EQ(after.segments.size(), 9u);
  // Still reported, and by the final wait too.
  ASSERT_TRUE(w->background_error().has_value());
  Status waited = w->wait_merging_threads();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(), expected);
}

}  // namespace
}  // namespace quarnel
