// Every I/O step of a commit that triggers a merge is failed in turn: the
// index must then open with exactly the state of the last successful
// commit, every listed segment readable, and a later writer must work.
// Then the same commits, merge and garbage collection run over a directory
// that models a power loss after every step: the index must always open
// with the last commit whose commit() had returned, or a later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "collector/count_collector.h"
#include "directory/fault_injecting_directory.h"
#include "directory/ram_directory.h"
#include "index/integrity.h"
#include "indexer/index_writer.h"
#include "query/term_query.h"
#include "reader/index_reader.h"
#include "test_support/assertions.h"
#include "test_support/crash_simulating_directory.h"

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
  // kills the writer, so no later commit of it publishes its operations,
  // unless only making its meta.json durable failed (it is then in place).
  bool published = first.ok() || IsMetaNotDurable(first.error());
  uint64_t expected = added && published ? 8 : 7;
  EXPECT_EQ(sc.CommittedDocs(), expected)
      << "fault at step " << nth << (sticky ? " and after" : "") << ": first "
      << (first.ok() ? "ok" : first.error().message()) << ", second "
      << (second.ok() ? "ok" : second.error().message()) << ", merge "
      << (merged.ok() ? "ok" : merged.error().message());
  if (!out.fired) {
    EXPECT_TRUE(first.ok()) << "no fault fired, yet the commit failed: " << first.error().message();
    EXPECT_TRUE(merged.ok()) << "no fault fired, yet the merge failed: " << merged.error().message();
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

// ---------------------------------------------------------------------------
// Power loss

// What a power loss right after some step would leave, and how many
// commits (index creation counted as the first) had returned by then.
struct CrashPoint {
  std::string step;
  CrashImage image;
  size_t returned = 0;
};

// A commit that returned: its opstamp and how many documents it holds.
struct ReturnedCommit {
  Opstamp opstamp = 0;
  uint64_t docs = 0;
};

// The index a power loss left must open with the last returned commit or a
// later one, every file it names whole, and take a new commit.
void CheckAfterPowerLoss(const Scenario& sc, const CrashPoint& point, const std::vector<ReturnedCommit>& commits) {
  if (point.returned == 0 && !point.image.count("meta.json")) return;  // not created yet
  auto dir = CrashSimulatingDirectory::FromImage(point.image);
  auto index = Index::Open(dir->clone());
  ASSERT_TRUE(index.ok()) << index.error().message();
  ASSERT_OK_AND_ASSIGN(IndexMeta meta, index->load_metas());
  size_t found = commits.size();
  for (size_t j = 0; j < commits.size(); ++j) {
    if (commits[j].opstamp == meta.opstamp) found = j;
  }
  ASSERT_LT(found, commits.size()) << "opstamp " << meta.opstamp << " is no commit's";
  ASSERT_GE(found + 1, point.returned) << "commit " << point.returned - 1 << " had returned, the index holds commit "
                                       << found;

  ASSERT_OK_AND_ASSIGN(std::vector<std::string> damaged, CheckIndexIntegrity(*index));
  EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged files, first " << damaged[0];
  ASSERT_OK_AND_ASSIGN(auto reader, IndexReader::Create(*index, {ReloadPolicy::kManual}));
  auto searcher = reader->searcher();
  EXPECT_EQ(searcher->num_docs(), commits[found].docs);
  TermQuery q(Term::FromFieldText(sc.title, "number"), RecordOption::kBasic);
  ASSERT_OK_AND_ASSIGN(auto fruit, searcher->search(q, CountCollector()));
  EXPECT_EQ(*fruit.take<uint64_t>(), commits[found].docs);

  ASSERT_OK_AND_ASSIGN(auto writer, IndexWriter::Create(*index, OneThread()));
  ASSERT_OK(writer->add_document(sc.Doc(200)));
  ASSERT_OK(writer->commit());
  ASSERT_OK(writer->wait_merging_threads());
  ASSERT_OK_AND_ASSIGN(auto after, IndexReader::Create(*index, {ReloadPolicy::kManual}));
  EXPECT_EQ(after->searcher()->num_docs(), commits[found].docs + 1);
}

TEST(PowerLoss, AfterEveryStepTheIndexHoldsTheLastReturnedCommit) {
  Scenario sc;
  auto dir = std::make_shared<CrashSimulatingDirectory>();
  std::mutex mu;
  std::vector<CrashPoint> points;  // guarded by mu
  std::atomic<size_t> returned{0};
  dir->set_step_observer([&](std::string_view step, const CrashImage& image) {
    std::lock_guard<std::mutex> l(mu);
    points.push_back({std::string(step), image, returned.load()});
  });
  std::vector<ReturnedCommit> commits;
  // Right after a commit returned is the moment that matters most.
  auto on_return = [&](ReturnedCommit c) {
    commits.push_back(c);
    returned.store(commits.size());
    // Taken before `mu`: the observer takes `mu` while the directory is locked.
    CrashImage image = dir->durable_image();
    std::lock_guard<std::mutex> l(mu);
    points.push_back({"return of commit " + std::to_string(commits.size() - 1), std::move(image), commits.size()});
  };

  ASSERT_OK_AND_ASSIGN(Index index, Index::Create(dir->clone(), sc.schema));
  on_return({0, 0});
  ASSERT_OK_AND_ASSIGN(auto writer, IndexWriter::Create(index, OneThread()));
  // Eight commits of a segment each (two documents in the first, one in
  // the others); the eighth segment starts a merge of all.
  ASSERT_OK(writer->add_document(sc.Doc(100)));
  for (int i = 0; i < 8; ++i) {
    ASSERT_OK(writer->add_document(sc.Doc(i)));
    ASSERT_OK_AND_ASSIGN(Opstamp op, writer->commit());
    on_return({op, static_cast<uint64_t>(i + 2)});
  }
  // A delete in the first segment (a .del file, not a vanishing segment),
  // while the merge may still run.
  ASSERT_OK(writer->delete_term(Term::FromFieldU64(sc.count, 0)));
  ASSERT_OK_AND_ASSIGN(Opstamp op, writer->commit());
  on_return({op, 8});
  // The end of the merge publishes its segment and collects the sources.
  ASSERT_OK(writer->wait_merging_threads());
  writer.reset();
  dir->set_step_observer(nullptr);
  points.push_back({"end", dir->durable_image(), commits.size()});
  ASSERT_OK_AND_ASSIGN(auto final_reader, IndexReader::Create(index, {ReloadPolicy::kManual}));
  ASSERT_EQ(final_reader->searcher()->segment_readers().size(), 1u) << "the merge did not run";

  ASSERT_GT(points.size(), 150u);  // every step of nine commits and a merge
  for (const CrashPoint& point : points) {
    SCOPED_TRACE("power loss after step '" + point.step + "', " + std::to_string(point.returned) +
                 " commits returned");
    CheckAfterPowerLoss(sc, point, commits);
    if (HasFatalFailure()) return;
  }
}

TEST(PowerLoss, AOneDocumentCommitWritesTheManagedListOnceAndSyncsTheFolderAfterMetaJson) {
  Scenario sc;
  auto dir = std::make_shared<CrashSimulatingDirectory>();
  ASSERT_OK_AND_ASSIGN(Index index, Index::Create(dir->clone(), sc.schema));
  ASSERT_OK_AND_ASSIGN(auto writer, IndexWriter::Create(index, OneThread()));
  ASSERT_OK(writer->add_document(sc.Doc(0)));
  ASSERT_OK(writer->commit());

  std::mutex mu;
  std::vector<std::string> steps;  // guarded by mu
  dir->set_step_observer([&](std::string_view step, const CrashImage&) {
    std::lock_guard<std::mutex> l(mu);
    steps.emplace_back(step);
  });
  ASSERT_OK(writer->add_document(sc.Doc(1)));
  ASSERT_OK(writer->commit());
  dir->set_step_observer(nullptr);
  ASSERT_OK(writer->wait_merging_threads());

  auto count = [&](std::string_view prefix) {
    return std::count_if(steps.begin(), steps.end(), [&](const std::string& s) { return s.starts_with(prefix); });
  };
  EXPECT_EQ(count("rename onto .managed.json"), 1);  // the six files of the new segment at once
  EXPECT_EQ(count("terminate "), 6);
  ASSERT_EQ(count("rename onto meta.json"), 1);
  ASSERT_GE(steps.size(), 2u);
  // The folder is synced before meta.json is replaced and right after.
  EXPECT_EQ(steps.back(), "sync .");
  EXPECT_EQ(steps[steps.size() - 2], "rename onto meta.json");
  EXPECT_EQ(steps[steps.size() - 3], "sync .");
}

}  // namespace
}  // namespace quarnel
