/*
 * Takes an index through creation, reopening, refusals, garbage collection and being killed in the
 * middle of commits. Tests that need real files or a second process work in a temporary folder,
 * while others use a RamDirectory, whose clones see the same files. Two tests fork: in one the
 * child reads what the parent wrote, in the other the child writes until it is killed and the
 * parent checks what is left. The kill test relies on the child being reaped before the parent
 * reads.
 */
#include "index/index.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "directory/mmap_directory.h"
#include "directory/ram_directory.h"
#include "index/segment.h"
#include "index/test_schemas.h"

namespace quarnel {
namespace {

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// EXPECT is used because the fatal ASSERT macros only work in functions that return void.
MmapDirectory TempDir() {
  auto dir = MmapDirectory::CreateFromTempdir();
  EXPECT_TRUE(dir.ok());
  return std::move(dir).value();
}

TEST(Index, CreateExistsAndReopenInAnotherProcess) {
  MmapDirectory dir = TempDir();
  EXPECT_FALSE(*Index::Exists(dir));
  IndexSettings settings;
  // Not the default of 16384, so the child process below can only see this value by reading it
  // from the file.
  settings.docstore_blocksize = 4096;
  auto index = Index::CreateInDir(dir.root(), testing::TitleSchema(), settings);
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_TRUE(*Index::Exists(dir));
  EXPECT_TRUE(*Index::ExistsInDir(dir.root()));
  // Creation itself writes the first metadata: no segments, opstamp 0 and no payload.
  auto meta = index->load_metas();
  ASSERT_TRUE(meta.ok());
  EXPECT_TRUE(meta->segments.empty());
  EXPECT_EQ(meta->opstamp, 0u);
  EXPECT_FALSE(meta->payload.has_value());
  std::string text = Text(*dir.atomic_read("meta.json"));
  EXPECT_EQ(text.find("\"payload\""), std::string::npos);
  EXPECT_NE(text.find("\"segments\": []"), std::string::npos);
  // The list of managed files names "meta.json" but not itself.
  EXPECT_EQ(Text(*dir.atomic_read(".managed.json")), "[\"meta.json\"]\n");

  // Create refuses an existing index even when the schema is equal; OpenOrCreate is the call that
  // accepts one.
  auto again = Index::Create(dir.clone(), testing::TitleSchema());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "Index already exists");

  // Another process opens it and sees the same schema and settings.
  pid_t pid = fork();
  // A failed gtest check in the child would not reach the parent, so the child folds its findings
  // into one bool and reports it as its exit status.
  if (pid == 0) {
    auto other = Index::OpenInDir(dir.root());
    bool good = other.ok() && *other->schema() == *testing::TitleSchema() &&
                other->settings().docstore_blocksize == 4096 && *Index::Exists(other->directory());
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // which would otherwise run twice.
    _exit(good ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status means something only if the child ended by itself and not by a signal, so this
  // has to hold first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Index, InDirCreatesAMissingFolderWithItsParents) {
  MmapDirectory dir = TempDir();
  // Neither "a" nor "b" exists yet, so both levels have to be made.
  const std::string nested = dir.root() + "/a/b";
  EXPECT_FALSE(*Index::ExistsInDir(nested));
  auto created = Index::CreateInDir(nested, testing::TitleSchema());
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_TRUE(*Index::ExistsInDir(nested));
  auto reused = Index::OpenOrCreateInDir(dir.root() + "/c", testing::TitleSchema());
  ASSERT_TRUE(reused.ok()) << reused.error().message();
  EXPECT_TRUE(*Index::ExistsInDir(dir.root() + "/c"));

  // A file where a folder should be is an error, for every call.
  ASSERT_TRUE(dir.atomic_write("file", std::string_view("x")).ok());
  const std::string file = dir.root() + "/file";
  EXPECT_EQ(Index::ExistsInDir(file).error().kind(), ErrorKind::kOpenDirectory);
  EXPECT_EQ(Index::CreateInDir(file, testing::TitleSchema()).error().kind(), ErrorKind::kOpenDirectory);
  // Here the file stands in the place of a parent folder, so the missing folder cannot be created.
  EXPECT_EQ(Index::OpenOrCreateInDir(file + "/below", testing::TitleSchema()).error().kind(),
            ErrorKind::kOpenDirectory);
}

TEST(Index, OpenOrCreateComparesSchemas) {
  // Every call gets a clone of this directory, and the clones share its content, so the later
  // calls find the index made by the first.
  RamDirectory ram;
  auto created = Index::OpenOrCreate(ram.clone(), testing::CountSchema());
  ASSERT_TRUE(created.ok());
  auto same = Index::OpenOrCreate(ram.clone(), testing::CountSchema());
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same->schema(), *testing::CountSchema());
  // A different schema is an error; the existing index is not replaced.
  auto other = Index::OpenOrCreate(ram.clone(), testing::TitleSchema());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "Schema error: 'An index exists but the schema does not match.'");
}

TEST(Index, OpenFailures) {
  // Opening fails for the very path for which ExistsInDir below simply answers no.
  auto missing_dir = Index::OpenInDir("/nonexistent/quarnel");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().kind(), ErrorKind::kOpenDirectory);
  // A missing folder holds no index.
  auto missing = Index::ExistsInDir("/nonexistent/quarnel");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_FALSE(*missing);
  RamDirectory ram;
  auto no_meta = Index::Open(ram.clone());
  ASSERT_FALSE(no_meta.ok());
  EXPECT_EQ(no_meta.error().message(), "Failed to open file for read: 'Files does not exist: meta.json'");
  // Valid JSON, but without the required fields, so the file counts as damaged and not as missing.
  ASSERT_TRUE(ram.atomic_write("meta.json", std::string_view("{}")).ok());
  auto corrupt = Index::Open(ram.clone());
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().kind(), ErrorKind::kDataCorruption);
}

// Writes the same few bytes to each component file of the segment, and to the deletes file only
// when there are deletes, so the files made are those list_files() names. Each file is terminated
// before the next is opened, and the first failure is returned.
Status WriteSegmentFiles(const Index& index, const SegmentMeta& seg) {
  Segment segment(index, seg);
  for (SegmentComponent c : kAllSegmentComponents) {
    if (c == SegmentComponent::kDelete && !seg.has_deletes()) continue;
    ASSIGN_OR_RETURN(WritePtr w, segment.open_write(c));
    RETURN_IF_ERROR(w->write(std::string_view("segment data")));
    RETURN_IF_ERROR(w->terminate());
  }
  return OkStatus();
}

TEST(Index, GarbageCollectionKeepsTheCommittedSegments) {
  MmapDirectory dir = TempDir();
  auto index = Index::CreateInDir(dir.root(), testing::CountSchema());
  ASSERT_TRUE(index.ok());
  // Its deletes file is "<id>.5.del". `dropped` below never enters the saved metadata.
  SegmentMeta kept = index->new_segment_meta(*SegmentId::Generate(), 3).with_delete_meta(1, 5);
  SegmentMeta dropped = index->new_segment_meta(*SegmentId::Generate(), 2);
  ASSERT_TRUE(WriteSegmentFiles(*index, kept).ok());
  ASSERT_TRUE(WriteSegmentFiles(*index, dropped).ok());
  // An older deletes file of the kept segment is garbage too.
  SegmentMeta old_deletes = kept.with_delete_meta(0, 2);
  // With zero deleted documents list_files() would leave this file out, so its name, "<id>.2.del",
  // is asked for directly. It is opened through the index's directory so that it is registered as
  // managed and can be collected.
  auto w = index->directory().open_write(old_deletes.relative_path(SegmentComponent::kDelete));
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->terminate().ok());

  IndexMeta meta;
  meta.schema = index->schema();
  meta.segments = {kept};
  meta.opstamp = 5;
  ASSERT_TRUE(index->save_metas(meta).ok());

  // Names the files to keep, working them out from the index's segments at the moment it is
  // called. No segment lists "meta.json", so it is added by hand.
  auto living = [&] {
    std::set<std::string> files{"meta.json"};
    auto metas = index->searchable_segment_metas();
    for (const auto& s : *metas) files.merge(s.list_files());
    return files;
  };
  auto result = index->directory().garbage_collect(living);
  ASSERT_TRUE(result.ok()) << result.error().message();
  std::set<std::string> deleted(result->deleted_files.begin(), result->deleted_files.end());
  std::set<std::string> expected_deleted = dropped.list_files();
  expected_deleted.insert(old_deletes.relative_path(SegmentComponent::kDelete));
  // Compared as sets: nothing but the dropped segment and the old deletes may go, and all of it
  // must.
  EXPECT_EQ(deleted, expected_deleted);
  EXPECT_TRUE(result->failed_to_delete_files.empty());
  std::set<std::string> expected_managed = kept.list_files();
  expected_managed.insert("meta.json");
  EXPECT_EQ(index->directory().list_managed_files(), expected_managed);
  // Checked on disk through the separate handle `dir`, not just in the index's own bookkeeping.
  for (const auto& f : expected_managed) EXPECT_TRUE(*dir.exists(f)) << f;
  for (const auto& f : expected_deleted) EXPECT_FALSE(*dir.exists(f)) << f;
  // Reopening reads the same managed set from ".managed.json".
  auto reopened = Index::OpenInDir(dir.root());
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->directory().list_managed_files(), expected_managed);
  auto body = Segment(*reopened, kept).open_read(SegmentComponent::kStore);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->read_bytes()->as_string_view(), "segment data");
}

TEST(Index, MetaSurvivesSigkillDuringCommits) {
  MmapDirectory dir = TempDir();
  auto index = Index::CreateInDir(dir.root(), testing::TitleSchema());
  ASSERT_TRUE(index.ok());
  // Two commits whose files differ in size and content; a torn write would
  // show as a truncated or mixed file that fails to parse.
  IndexMeta a;
  a.schema = index->schema();
  a.opstamp = 1;
  a.payload = std::string(200000, 'a');
  IndexMeta b = a;
  b.opstamp = 2;
  b.payload = std::string(90000, 'b');
  // Gives max_doc values from 0 to 49. No files are written for these segments; loading the
  // metadata does not need them.
  for (int i = 0; i < 50; ++i) b.segments.push_back(index->new_segment_meta(*SegmentId::Generate(), i));
  // Puts a known version in place first, so a child killed before its first replacement still
  // leaves one of the two texts.
  ASSERT_TRUE(index->save_metas(a).ok());
  const std::string text_a = a.ToJsonText();
  const std::string text_b = b.ToJsonText();
  // The fixed seed repeats the sequence of delays, though where the kill lands still depends on
  // scheduling.
  std::mt19937 rng(99);
  int saw_b = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    // The child never leaves this loop, so it cannot run on into the test code; only the signal
    // ends it. It saves `b` first, as i starts at 0.
    if (pid == 0) {
      for (uint64_t i = 0;; ++i) (void)index->save_metas(i % 2 ? a : b);
    }
    ASSERT_GT(pid, 0);
    // Waits between 500 and 20499 microseconds, to spread the kills over different moments of a
    // save.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
    kill(pid, SIGKILL);
    // Waiting reaps the child and ensures that it is gone. Otherwise "meta.json" could change
    // between the read below and the reopening that is compared with it.
    waitpid(pid, nullptr, 0);
    std::string text = Text(*dir.atomic_read("meta.json"));
    ASSERT_TRUE(text == text_a || text == text_b) << "round " << round << ": " << text.size() << " bytes";
    saw_b += text == text_b;
    // Whatever else the killed child left in the folder must not keep the index from opening.
    auto reopened = Index::OpenInDir(dir.root());
    ASSERT_TRUE(reopened.ok()) << reopened.error().message();
    auto meta = reopened->load_metas();
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ(meta->segments.size(), text == text_b ? 50u : 0u);
  }
  // Without this the test would also pass if no child had ever managed to replace the file with
  // `b`.
  EXPECT_GT(saw_b, 0);
}

}  // namespace
}  // namespace quarnel
