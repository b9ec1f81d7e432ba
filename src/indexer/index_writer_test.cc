/*
 * Exercises the index writer against small in-memory indexes, checking what a reader can see after
 * adds, deletes, commits, rollbacks and background merges. A test builds its own Fixture, opens a
 * writer on the fixture's index, queues operations, and commits before it counts anything. The
 * counting helpers open a new reader per call, so they see committed state and not queued work. An
 * index admits one writer at a time, so a test that needs another one must first destroy the
 * current writer or finish it with wait_merging_threads().
 */
#include "indexer/index_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_support/assertions.h"

#include "collector/count_collector.h"
#include "query/all_query.h"
#include "query/term_query.h"
#include "reader/index_reader.h"

namespace quarnel {
namespace {


// Holds an index of its own for one test, so writer locks and documents do not carry over between
// tests. The index is optional because it can be built only once the schema exists, after both
// fields have been registered.
struct Fixture {
  Fixture() {
    SchemaBuilder b;
    TextOptions title;
    title.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    title.stored = true;
    title_field = *b.add_text_field("title", title);
    count_field = *b.add_u64_field("count", NumericOptions{true, false, true, true, false});
    index.emplace(Index::CreateInRam(b.build()).value());
  }

  // Adds the title before the count, which lets a test read the title back as the first stored
  // value. Documents made with the default count all match a delete on count 1.
  Document Doc(const std::string& title, uint64_t count = 1) const {
    Document d;
    (void)d.add_text(title_field, title);
    (void)d.add_u64(count_field, count);
    return d;
  }

  // Documents and segments of the last commit.
  std::pair<uint64_t, uint32_t> Committed() const {
    // A manual reader shows the commit that was current when it was created, so a new one is
    // opened for each call. Deleted documents are left out of num_docs().
    auto reader = IndexReader::Create(*index, {ReloadPolicy::kManual}).value();
    auto s = reader->searcher();
    return {s->num_docs(), s->num_segments()};
  }

  // Counts live documents whose title holds the word as an indexed term. A word not in the index
  // gives 0, which the rollback tests depend on.
  uint64_t Count(const char* word) const {
    auto reader = IndexReader::Create(*index, {ReloadPolicy::kManual}).value();
    TermQuery q(Term::FromFieldText(title_field, word), RecordOption::kBasic);
    auto fruit = reader->searcher()->search(q, CountCollector()).value();
    return *fruit.take<uint64_t>();
  }

  std::optional<Index> index;
  Field title_field = 0, count_field = 0;
};

// The default budget is the smallest one Create accepts, and a single worker keeps segment counts
// and document order predictable.
IndexWriterOptions Options(uint64_t budget = 15'000'000, uint32_t threads = 1) {
  IndexWriterOptions o;
  o.memory_budget_per_thread = budget;
  o.num_threads = threads;
  return o;
}

// Both budget limits are inclusive, so each is tried exactly at the limit and one byte beyond it.
// The zero-thread case uses a valid budget so that the thread check is what refuses it.
TEST(IndexWriter, OptionChecks) {
  Fixture fx;
  struct Case { uint64_t budget; uint32_t threads; const char* error; };
  const Case cases[] = {
      {15'000'000, 1, nullptr},
      {14'999'999, 1, "The memory arena in bytes per thread needs to be at least 15000000."},
      {4'293'967'295, 1, nullptr},
      {4'293'967'296, 1, "The memory arena in bytes per thread cannot exceed 4293967295"},
      {20'000'000, 0, "At least one worker thread is required, got 0"},
  };
  for (const auto& c : cases) {
    // The writer lives for one iteration only. If an accepted one outlived it, the lock would make
    // the next valid case fail.
    auto w = IndexWriter::Create(*fx.index, Options(c.budget, c.threads));
    if (c.error) {
      ASSERT_FALSE(w.ok()) << c.budget;
      EXPECT_EQ(w.error().detail(), c.error);
    } else {
      ASSERT_TRUE(w.ok()) << w.error().message();
    }
  }
}

TEST(IndexWriter, OneWriterPerIndex) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(auto first, IndexWriter::Create(*fx.index, Options()));
  auto second = IndexWriter::Create(*fx.index, Options());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message().find("Failed to acquire index lock."), std::string::npos);
  // Destroying the first writer releases the lock, so the third Create succeeds where the second
  // was refused.
  first.reset();
  ASSERT_OK_AND_ASSIGN(auto third, IndexWriter::Create(*fx.index, Options()));
}

TEST(IndexWriter, CommitPublishesAndDeletesFollowOpstamps) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(*fx.index, Options(20'000'000, 2)));
  ASSERT_OK_AND_ASSIGN(Opstamp a, w->add_document(fx.Doc("the old man and the sea")));
  ASSERT_OK_AND_ASSIGN(Opstamp b, w->add_document(fx.Doc("the sea wolf")));
  // Stamps are handed out in call order, one per add, even with two workers.
  EXPECT_EQ(b, a + 1);
  // Add, then delete matching it: gone. Delete, then add: visible.
  ASSERT_OK(w->delete_term(Term::FromFieldText(fx.title_field, "wolf")));
  // This delete gets a lower opstamp than the add that follows, so it must not touch that
  // document.
  ASSERT_OK(w->delete_term(Term::FromFieldText(fx.title_field, "arms")));
  ASSERT_OK(w->add_document(fx.Doc("a farewell to arms")));
  ASSERT_OK_AND_ASSIGN(Opstamp c, w->commit());
  EXPECT_EQ(w->commit_opstamp(), c);
  // Three documents were added and the delete of "wolf" removed one, leaving two. The removed one
  // also held "sea", so that word is down to one match.
  EXPECT_EQ(fx.Committed().first, 2u);
  EXPECT_EQ(fx.Count("sea"), 1u);
  EXPECT_EQ(fx.Count("arms"), 1u);

  // A delete of committed documents applies at the next commit.
  ASSERT_OK(w->delete_term(Term::FromFieldU64(fx.count_field, 1)));
  // The count of 2 keeps this document clear of the delete on count 1, which removes both
  // documents committed earlier.
  ASSERT_OK(w->add_document(fx.Doc("moby dick", 2)));
  ASSERT_OK(w->commit());
  EXPECT_EQ(fx.Committed().first, 1u);
  EXPECT_EQ(fx.Count("moby"), 1u);

  // A commit without operations still publishes a new opstamp.
  ASSERT_OK_AND_ASSIGN(Opstamp d, w->commit());
  EXPECT_GT(d, c);
  EXPECT_EQ(fx.index->load_metas()->opstamp, d);
}

// Single adds wait in a batch before they reach the workers; bulk adds and
// deletes between them must still apply in opstamp order. A random mix of
// the three (across several batches and commits) against a model of which
// documents each word keeps.
TEST(IndexWriter, BatchedAddsKeepTheirOrderWithDeletesAndBulkAdds) {
  {
    // A waiting add, a bulk add, a delete of the first, a waiting add: one
    // worker numbers the documents in the order they were added.
    Fixture fx;
    ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(*fx.index, Options()));
    ASSERT_OK(w->add_document(fx.Doc("one")));
    std::vector<Document> docs;
    docs.push_back(fx.Doc("two"));
    docs.push_back(fx.Doc("three"));
    ASSERT_OK(w->add_documents(std::move(docs)));
    ASSERT_OK(w->delete_term(Term::FromFieldText(fx.title_field, "one")));
    ASSERT_OK(w->add_document(fx.Doc("one four")));
    ASSERT_OK(w->commit());
    // The delete removes the first document, while "one four" was added after it and stays.
    EXPECT_EQ(fx.Count("one"), 1u);
    auto reader = IndexReader::Create(*fx.index, {ReloadPolicy::kManual}).value();
    auto searcher = reader->searcher();
    ASSERT_EQ(searcher->num_segments(), 1u);
    // The deleted "one" is still expected at number 0, because a delete hides a document from
    // searches without renumbering the segment or removing its stored text.
    const char* const titles[] = {"one", "two", "three", "one four"};
    for (uint32_t d = 0; d < 4; ++d) {
      ASSERT_OK_AND_ASSIGN(StoredDocument doc, searcher->doc(0, d));
      ASSERT_FALSE(doc.empty());
      EXPECT_EQ(*doc.front().value.str_if(), titles[d]) << "document " << d;
    }
  }
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(*fx.index, Options(20'000'000, 2)));
  const char* const words[] = {"alpha", "beta", "gamma", "delta"};
  // The model maps a word to its number of live documents. Each title is a single word, so an add
  // raises one entry and a delete resets one entry to zero.
  std::map<std::string, uint64_t> live;
  // The fixed seed repeats the same operations on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  Opstamp last = 0;
  bool first = true;
  // Checks that stamps strictly increase across adds, deletes, bulk adds and commits. The first
  // stamp has no predecessor, so it is recorded without a comparison.
  auto next_stamp = [&](Opstamp stamp) {
    if (!first) {
      EXPECT_GT(stamp, last);
    }
    first = false;
    last = stamp;
  };
  for (int round = 0; round < 3; ++round) {
    for (int op = 0; op < 1500; ++op) {
      const std::string word = words[rng() % 4];
      // Out of 100 picks, 0 to 79 add one document, 80 to 94 delete a word, and 95 to 99 add in
      // bulk.
      const uint32_t pick = rng() % 100;
      if (pick < 80) {
        ASSERT_OK_AND_ASSIGN(Opstamp stamp, w->add_document(fx.Doc(word)));
        next_stamp(stamp);
        ++live[word];
      } else if (pick < 95) {
        ASSERT_OK_AND_ASSIGN(Opstamp stamp, w->delete_term(Term::FromFieldText(fx.title_field, word)));
        next_stamp(stamp);
        live[word] = 0;
      } else {
        std::vector<Document> docs;
        // The bound is drawn again on each pass, so the batch holds one to five documents, with
        // short batches more likely. It cannot be empty, since the bound is at least 1.
        for (uint32_t i = 0; i < 1 + rng() % 5; ++i) docs.push_back(fx.Doc(word));
        // The size must be taken before the vector is moved into the writer.
        const uint64_t n = docs.size();
        ASSERT_OK_AND_ASSIGN(std::optional<Opstamp> stamp, w->add_documents(std::move(docs)));
        ASSERT_TRUE(stamp.has_value());
        // A bulk add returns the stamp of its last document. With n = 3 and a returned stamp of
        // 12, the run began at 10, and that is the value compared with the previous stamp. The
        // next line then moves the mark on to 12.
        next_stamp(*stamp - (n - 1));
        last = *stamp;
        live[word] += n;
      }
    }
    ASSERT_OK_AND_ASSIGN(Opstamp committed, w->commit());
    next_stamp(committed);
    for (const char* word : words) EXPECT_EQ(fx.Count(word), live[word]) << word << " after commit " << round;
  }
  // Added documents still waiting in a batch go with a rollback.
  ASSERT_OK(w->add_document(fx.Doc("dropped")));
  ASSERT_OK(w->rollback());
  // Without this commit the count would be 0 even if the rollback had kept the document, since
  // queued work is invisible to readers.
  ASSERT_OK(w->commit());
  EXPECT_EQ(fx.Count("dropped"), 0u);
}

TEST(IndexWriter, RollbackAndDeleteAll) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(*fx.index, Options()));
  ASSERT_OK(w->add_document(fx.Doc("kept")));
  ASSERT_OK_AND_ASSIGN(Opstamp committed, w->commit());
  ASSERT_OK(w->add_document(fx.Doc("dropped")));
  ASSERT_OK_AND_ASSIGN(Opstamp rolled, w->rollback());
  // A rollback returns the opstamp of the commit it went back to.
  EXPECT_EQ(rolled, committed);
  ASSERT_OK(w->add_document(fx.Doc("after")));
  ASSERT_OK(w->commit());
  EXPECT_EQ(fx.Count("dropped"), 0u);
  EXPECT_EQ(fx.Count("kept"), 1u);
  EXPECT_EQ(fx.Count("after"), 1u);

  ASSERT_OK(w->delete_all_documents());
  ASSERT_OK(w->commit());
  // The segments must be gone as well, not just have their documents marked as deleted.
  EXPECT_EQ(fx.Committed(), (std::pair<uint64_t, uint32_t>{0, 0}));
}

TEST(IndexWriter, AWrongKindIsRefusedOnTheCallingThreadAndNothingIsLost) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(*fx.index, Options()));
  ASSERT_OK(w->add_document(fx.Doc("first")));
  Document bad;
  // A Document does not know the schema, so storing text under a numeric field succeeds here. The
  // mismatch is found by add_document, which returns the error directly.
  ASSERT_OK(bad.add_text(fx.count_field, "not a number"));
  auto refused = w->add_document(std::move(bad));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Expected a U64 for field count");
  ASSERT_OK(w->add_document(fx.Doc("second")));
  ASSERT_OK(w->commit());
  EXPECT_EQ(fx.Committed().first, 2u);
}

TEST(IndexWriter, WaitMergingThreadsConsumesTheWriter) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(*fx.index, Options()));
  ASSERT_OK(w->add_document(fx.Doc("x")));
  ASSERT_OK(w->commit());
  ASSERT_OK(w->wait_merging_threads());
  // The writer object still exists after the wait but refuses further documents.
  EXPECT_FALSE(w->add_document(fx.Doc("y")).ok());
  // The lock is released: another writer can start.
  ASSERT_OK_AND_ASSIGN(auto next, IndexWriter::Create(*fx.index, Options()));
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(IndexWriter, EightSmallCommittedSegmentsAreMergedIntoOne) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(*fx.index, Options()));
  for (int i = 0; i < 8; ++i) {
    // Counts 2i and 2i + 1 give the sixteen documents distinct values 0 to 15, so a later delete
    // by count hits exactly one.
    ASSERT_OK(w->add_document(fx.Doc("doc number " + std::to_string(i), 2 * i)));
    ASSERT_OK(w->add_document(fx.Doc("doc number " + std::to_string(i), 2 * i + 1)));
    ASSERT_OK(w->commit());
  }
  // Merging runs in the background, so the wait must come before the segments and files are
  // counted.
  ASSERT_OK(w->wait_merging_threads());
  EXPECT_EQ(fx.Committed(), (std::pair<uint64_t, uint32_t>{16, 1}));
  // Garbage collection removed the merged sources' files.
  size_t stores = 0;
  for (const auto& f : fx.index->directory().list_managed_files()) stores += f.ends_with(".store") ? 1 : 0;
  EXPECT_EQ(stores, 1u);

  // Deletes on the merged segment.
  ASSERT_OK_AND_ASSIGN(auto w2, IndexWriter::Create(*fx.index, Options()));
  // Count 5 belongs to the second document of round i = 2, so 16 documents become 15 while the
  // segment stays.
  ASSERT_OK(w2->delete_term(Term::FromFieldU64(fx.count_field, 5)));
  ASSERT_OK(w2->commit());
  EXPECT_EQ(fx.Committed(), (std::pair<uint64_t, uint32_t>{15, 1}));
  EXPECT_EQ(fx.Count("number"), 15u);
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// A merge that cannot read a source fails in the background; the failure is
// what the next wait reports, and the sources stay listed as they were.
TEST(IndexWriter, AFailedMergeIsReportedAndKeepsItsSources) {
  Fixture fx;
  ASSERT_OK_AND_ASSIGN(auto w, IndexWriter::Create(*fx.index, Options()));
  // Seven one-document commits stay below the point where a merge starts, which the segment count
  // checked below confirms.
  for (int i = 0; i < 7; ++i) {
    ASSERT_OK(w->add_document(fx.Doc("doc number " + std::to_string(i), i)));
    ASSERT_OK(w->commit());
  }
  ASSERT_OK_AND_ASSIGN(IndexMeta before, fx.index->load_metas());
  ASSERT_EQ(before.segments.size(), 7u);
  // This refers into `before`, which must stay alive and unchanged while the victim's path is
  // still needed.
  const SegmentMeta& victim = before.segments.front();
  ASSERT_OK(fx.index->directory().delete_file(victim.relative_path(SegmentComponent::kStore)));
  // The eighth segment makes the merge policy merge all eight.
  ASSERT_OK(w->add_document(fx.Doc("doc number 7", 7)));
  // The commit itself succeeds even though the merge it triggers cannot, and the error surfaces in
  // the wait that follows.
  ASSERT_OK(w->commit());
  Status waited = w->wait_merging_threads();
  ASSERT_FALSE(waited.ok());
  EXPECT_NE(waited.error().message().find(victim.relative_path(SegmentComponent::kStore)), std::string::npos)
      << waited.error().message();
  ASSERT_OK_AND_ASSIGN(IndexMeta after, fx.index->load_metas());
  // The seven earlier segments and the new one remain listed, including the one whose store file
  // was deleted.
  EXPECT_EQ(after.segments.size(), 8u);
}

}  // namespace
}  // namespace quarnel
