// Every I/O step of a commit that triggers a merge is failed in turn: the
// index must then open with exactly the state of the last successful
// commit, every listed segment readable, and a later writer must work.
#include <gtest/gtest.h>

#include "collector/count_collector.h"
#include "common/test_macros.h"
#include "directory/fault_injecting_directory.h"
#include "directory/ram_directory.h"
#include "indexer/index_writer.h"
#include "query/term_query.h"
#include "reader/index_reader.h"

namespace quarnel {
namespace {

struct Scenario {
  std::shared_ptr<RamDirectory> base = std::make_shared<RamDirectory>();
  std::shared_ptr<FaultPlan> plan = std::make_shared<FaultPlan>();
  Field title = 0;
  Field count = 0;
  std::shared_ptr<const Schema> schema;

  Scenario() {
    SchemaBuilder b;
    TextOptions t;
    t.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    t.stored = true;
    title = *b.add_text_field("title", t);
    count = *b.add_u64_field("count", NumericOptions{true, false, true, true, false});
    schema = b.build();
  }

  std::unique_ptr<Directory> faulty() const { return std::make_unique<FaultInjectingDirectory>(base, plan); }

  Document Doc(int i) const {
    Document d;
    EXPECT_OK(d.add_text(title, "doc number " + std::to_string(i)));
    EXPECT_OK(d.add_u64(count, static_cast<uint64_t>(i)));
    return d;
  }

  // Documents of the committed state, read without faults; every segment
  // must open and be searchable.
  uint64_t CommittedDocs() const {
    auto index = Index::Open(base->clone());
    EXPECT_TRUE(index.ok()) << index.error().message();
    if (!index.ok()) return 0;
    auto reader = IndexReader::Create(*index, {ReloadPolicy::kManual});
    EXPECT_TRUE(reader.ok()) << reader.error().message();
    if (!reader.ok()) return 0;
    auto searcher = (*reader)->searcher();
    TermQuery q(Term::FromFieldText(title, "number"), RecordOption::kBasic);
    auto fruit = searcher->search(q, CountCollector());
    EXPECT_TRUE(fruit.ok());
    EXPECT_EQ(*fruit->take<uint64_t>(), searcher->num_docs());
    return searcher->num_docs();
  }
};

IndexWriterOptions OneThread() {
  IndexWriterOptions o;
  o.memory_budget_per_thread = 15'000'000;
  o.num_threads = 1;
  return o;
}

// Seven committed segments, then with the plan armed at `nth`: two more
// documents and a commit, whose eighth segment starts a merge of all eight.
// With `retry`, the plan is disarmed after that commit and the same writer
// commits again before waiting for merges; otherwise the wait for merges
// runs under the plan too.
struct Outcome {
  bool fired = false;
  uint64_t steps = 0;
};

Outcome RunWithFaultAt(uint64_t nth, bool sticky, bool retry) {
  Scenario sc;
  auto index = Index::Create(sc.faulty(), sc.schema);
  EXPECT_TRUE(index.ok());
  auto writer = IndexWriter::Create(*index, OneThread());
  EXPECT_TRUE(writer.ok());
  IndexWriter& w = **writer;
  for (int i = 0; i < 7; ++i) {
    EXPECT_OK(w.add_document(sc.Doc(i)));
    EXPECT_OK(w.commit());
  }
  EXPECT_EQ(sc.CommittedDocs(), 7u);

  sc.plan->arm(nth, kAllFaultKinds, sticky);
  bool added = w.add_document(sc.Doc(7)).ok();
  auto first = w.commit();
  Result<Opstamp> second = Error::Internal("no second commit");
  if (retry) {
    sc.plan->disarm();
    second = w.commit();
  }
  Status merged = w.wait_merging_threads();
  Outcome out{sc.plan->fired(), sc.plan->steps()};
  sc.plan->disarm();

  // A commit reported as done is durable; a failed one left no trace and
  // kills the writer, so no later commit of it publishes its operations.
  uint64_t expected = added && first.ok() ? 8 : 7;
  EXPECT_EQ(sc.CommittedDocs(), expected)
      << "fault at step " << nth << (sticky ? " and after" : "") << ": first "
      << (first.ok() ? "ok" : first.error().message()) << ", second "
      << (second.ok() ? "ok" : second.error().message()) << ", merge "
      << (merged.ok() ? "ok" : merged.error().message());
  if (!out.fired) {
    EXPECT_TRUE(first.ok());
    EXPECT_TRUE(merged.ok());
  }

  // A later writer over the same storage works.
  writer->reset();
  auto again = Index::Open(sc.faulty());
  EXPECT_TRUE(again.ok());
  if (!again.ok()) return out;
  auto next = IndexWriter::Create(*again, OneThread());
  EXPECT_TRUE(next.ok()) << next.error().message();
  if (!next.ok()) return out;
  EXPECT_OK((*next)->add_document(sc.Doc(100)));
  EXPECT_OK((*next)->commit());
  EXPECT_OK((*next)->wait_merging_threads());
  EXPECT_EQ(sc.CommittedDocs(), expected + 1);
  return out;
}

TEST(FaultInjection, EveryStepOfACommitWithAMergeFailsCleanly) {
  // Without a fault: how many steps the commit and the merge take.
  Outcome clean = RunWithFaultAt(UINT64_MAX, false, false);
  ASSERT_FALSE(clean.fired);
  ASSERT_GT(clean.steps, 60u);
  for (uint64_t n = 1; n <= clean.steps; ++n) {
    SCOPED_TRACE("fault at step " + std::to_string(n));
    RunWithFaultAt(n, false, false);
    if (HasFatalFailure()) return;
  }
}

TEST(FaultInjection, TheWriterCommitsAgainAfterAFailedCommit) {
  Outcome clean = RunWithFaultAt(UINT64_MAX, false, true);
  for (uint64_t n = 1; n <= clean.steps; n += 2) {
    SCOPED_TRACE("fault at step " + std::to_string(n));
    RunWithFaultAt(n, false, true);
  }
}

TEST(FaultInjection, AllStepsFailingFromTheNthOn) {
  Outcome clean = RunWithFaultAt(UINT64_MAX, false, false);
  for (uint64_t n = 1; n <= clean.steps; n += 3) {
    SCOPED_TRACE("faults from step " + std::to_string(n));
    RunWithFaultAt(n, true, false);
  }
}

}  // namespace
}  // namespace quarnel
