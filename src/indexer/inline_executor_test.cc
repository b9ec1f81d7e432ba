// An index handle run by an inline executor: no thread is started, the
// work runs at its fixed points, and the same operations give the same
// segment files on every run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collector/count_collector.h"
#include "test_support/assertions.h"
#include "index/index.h"
#include "indexer/index_writer.h"
#include "indexer/json_lines.h"
#include "query/term_query.h"
#include "reader/index_reader.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

size_t ProcessThreads() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// A fresh folder, removed at the end of the test.
struct TempFolder {
  TempFolder() {
    static int counter = 0;
    path = (fs::temp_directory_path() /
            ("quarnel-inline-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
               .string();
    fs::remove_all(path);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Fields {
  Field title = 0, count = 0;
};

std::shared_ptr<const Schema> TestSchema(Fields* fields) {
  SchemaBuilder b;
  TextOptions title;
  title.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  title.stored = true;
  fields->title = *b.add_text_field("title", title);
  fields->count = *b.add_u64_field("count", NumericOptions{true, false, true, true, false});
  return b.build();
}

Document Doc(const Fields& f, const std::string& title, uint64_t count) {
  Document d;
  (void)d.add_text(f.title, title);
  (void)d.add_u64(f.count, count);
  return d;
}

const char* const kWords[] = {"old", "man", "sea", "fish", "boat", "storm", "harbor", "net"};

std::string Title(int i) {
  return std::string(kWords[i % 8]) + " " + kWords[(i / 8) % 8] + " " + kWords[(i * 7 + 3) % 8] + " " +
         std::to_string(i);
}

// How many of Title(begin) .. Title(end - 1) hold `word`.
uint64_t TitlesWith(const std::string& word, int begin, int end) {
  uint64_t n = 0;
  for (int i = begin; i < end; ++i) {
    std::istringstream tokens(Title(i));
    std::string t;
    while (tokens >> t) {
      if (t == word) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// The same history every time: ten commits (which make the merge policy
// merge), deletes by term, a JSON-lines batch, and a final wait.
void RunHistory(const Index& index, const Fields& f) {
  IndexWriterOptions options;
  options.memory_budget_per_thread = 15'000'000;
  options.num_threads = 3;
  auto writer = IndexWriter::Create(index, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  IndexWriter& w = **writer;
  int next = 0;
  for (int commit = 0; commit < 10; ++commit) {
    for (int i = 0; i < 120; ++i, ++next) ASSERT_OK(w.add_document(Doc(f, Title(next), next)));
    if (commit % 3 == 2) ASSERT_OK(w.delete_term(Term::FromFieldText(f.title, kWords[commit % 8])));
    ASSERT_OK(w.commit());
  }
  std::string lines;
  for (int i = 0; i < 50; ++i, ++next) {
    lines += "{\"title\": \"" + Title(next) + "\", \"count\": " + std::to_string(next) + "}\n";
  }
  ASSERT_OK(AddJsonLines(w, lines));
  ASSERT_OK(w.commit());
  ASSERT_OK(w.wait_merging_threads());
}

uint64_t CountWord(const IndexReader& reader, const Fields& f, const char* word) {
  TermQuery q(Term::FromFieldText(f.title, word), RecordOption::kBasic);
  auto fruit = reader.searcher()->search(q, CountCollector()).value();
  return *fruit.take<uint64_t>();
}

TEST(InlineExecutor, StartsNoThreadAndRunsTheWorkAtItsPoints) {
  TempFolder folder;
  Fields f;
  auto created = Index::CreateInDir(folder.path, TestSchema(&f));
  ASSERT_TRUE(created.ok()) << created.error().message();
  const Index index = created->with_executor(Executor::Inline());
  const size_t threads_before = ProcessThreads();

  // A following reader over a folder would poll meta.json on a thread.
  auto reader = IndexReader::Create(index, {ReloadPolicy::kOnCommit});
  ASSERT_TRUE(reader.ok());
  IndexWriterOptions options;
  options.num_threads = 4;
  auto writer = IndexWriter::Create(index, options);
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  EXPECT_EQ(ProcessThreads(), threads_before);

  IndexWriter& w = **writer;
  for (int commit = 0; commit < 9; ++commit) {
    for (int i = 0; i < 30; ++i) ASSERT_OK(w.add_document(Doc(f, Title(commit * 30 + i), i)));
    ASSERT_OK(w.commit());
    EXPECT_EQ(ProcessThreads(), threads_before) << "commit " << commit;
    // The reader followed this commit before it returned.
    EXPECT_EQ((*reader)->searcher()->num_docs(), static_cast<uint64_t>((commit + 1) * 30));
  }
  // Nine one-segment commits: the merge policy merged some of them, at a
  // commit, on this thread.
  EXPECT_LT((*reader)->searcher()->num_segments(), 9u);
  EXPECT_EQ(CountWord(**reader, f, "sea"), TitlesWith("sea", 0, 270));
  ASSERT_OK(w.wait_merging_threads());
  EXPECT_FALSE(w.background_error().has_value());
  EXPECT_EQ(ProcessThreads(), threads_before);
}

TEST(InlineExecutor, SameHistoryGivesByteIdenticalSegmentFiles) {
  // Each component file of each segment (segments in meta.json's order),
  // by run.
  std::vector<std::map<std::string, std::string>> runs;
  std::vector<std::vector<std::string>> names;
  for (int run = 0; run < 2; ++run) {
    TempFolder folder;
    Fields f;
    auto created = Index::CreateInDir(folder.path, TestSchema(&f));
    ASSERT_TRUE(created.ok());
    const Index index = created->with_executor(Executor::Inline());
    RunHistory(index, f);
    if (HasFatalFailure()) return;
    auto meta = index.load_metas();
    ASSERT_TRUE(meta.ok());
    ASSERT_GT(meta->segments.size(), 0u);
    std::map<std::string, std::string> files;
    std::vector<std::string> run_names;
    for (size_t s = 0; s < meta->segments.size(); ++s) {
      const SegmentMeta& seg = meta->segments[s];
      const std::string prefix = seg.id().uuid_string();
      for (const std::string& name : seg.list_files()) {
        // "<id>.store", "<id>.<opstamp>.del": the component is what follows the id.
        const std::string component = name.substr(prefix.size());
        if (!fs::exists(folder.path + "/" + name)) continue;  // a temporary store, say
        const std::string content = ReadFile(folder.path + "/" + name);
        ASSERT_FALSE(content.empty()) << name;
        files["segment " + std::to_string(s) + " " + component] = content;
        run_names.push_back(name);
      }
    }
    runs.push_back(std::move(files));
    names.push_back(std::move(run_names));
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (const auto& [key, content] : runs[0]) {
    auto it = runs[1].find(key);
    ASSERT_NE(it, runs[1].end()) << key;
    EXPECT_TRUE(it->second == content) << key << " differs between runs";
  }
  // The ids follow a fixed sequence too: the files have the same names.
  EXPECT_EQ(names[0], names[1]);
}

TEST(InlineExecutor, SequenceIdsSkipThoseInUse) {
  // A second writer over the same folder (after the first was dropped with
  // uncommitted segments left behind) never reuses a name.
  TempFolder folder;
  Fields f;
  auto created = Index::CreateInDir(folder.path, TestSchema(&f));
  ASSERT_TRUE(created.ok());
  const Index index = created->with_executor(Executor::Inline());
  for (int session = 0; session < 3; ++session) {
    auto writer = IndexWriter::Create(index, IndexWriterOptions{});
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    for (int i = 0; i < 10; ++i) ASSERT_OK((*writer)->add_document(Doc(f, Title(i), i)));
    ASSERT_OK((*writer)->commit());
    // Left uncommitted: its segment is written at the next flush point and
    // dropped with the writer.
    for (int i = 0; i < 10; ++i) ASSERT_OK((*writer)->add_document(Doc(f, Title(i), i)));
  }
  auto reader = IndexReader::Create(index, {ReloadPolicy::kManual});
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  EXPECT_EQ((*reader)->searcher()->num_docs(), 30u);
  EXPECT_EQ(CountWord(**reader, f, "old"), 3 * TitlesWith("old", 0, 10));
}

TEST(InlineExecutor, SearchesEqualThoseOfTheThreadedWriter) {
  std::vector<std::vector<uint64_t>> counts;
  for (Executor executor : {Executor(), Executor::Inline()}) {
    TempFolder folder;
    Fields f;
    auto created = Index::CreateInDir(folder.path, TestSchema(&f));
    ASSERT_TRUE(created.ok());
    const Index index = created->with_executor(executor);
    RunHistory(index, f);
    if (HasFatalFailure()) return;
    auto reader = IndexReader::Create(index, {ReloadPolicy::kManual});
    ASSERT_TRUE(reader.ok());
    std::vector<uint64_t> c;
    c.push_back((*reader)->searcher()->num_docs());
    for (const char* word : kWords) c.push_back(CountWord(**reader, f, word));
    counts.push_back(std::move(c));
  }
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_GT(counts[0][0], 0u);
}

}  // namespace
}  // namespace quarnel
