// The power-loss model: which writes, renames and deletions survive.
#include "test_support/crash_simulating_directory.h"

#include <gtest/gtest.h>

#include <optional>

#include "test_support/assertions.h"

namespace quarnel {
namespace {

// The content `path` has after a power loss, or nothing when it is gone.
std::optional<std::string> AfterPowerLoss(const CrashSimulatingDirectory& dir, const std::string& path) {
  CrashImage image = dir.durable_image();
  auto it = image.find(path);
  // An absent entry gives nothing, an entry whose content was never fsynced gives an empty string;
  // the cases below tell the two apart.
  if (it == image.end()) return std::nullopt;
  return std::string(it->second->begin(), it->second->end());
}

// An ASSERT in here returns from this helper alone: the calling case goes on, though the test is
// marked failed. Without terminate the writer is dropped after its flush, which leaves the content
// visible but not fsynced.
void WriteFile(const Directory& dir, const std::string& path, std::string_view content, bool terminate) {
  auto w = dir.open_write(path);
  ASSERT_TRUE(w.ok());
  ASSERT_OK((*w)->write(content));
  ASSERT_OK((*w)->flush());
  if (terminate) ASSERT_OK((*w)->terminate());
}

TEST(CrashSimulatingDirectory, WhatSurvivesAPowerLoss) {
  struct Case {
    const char* name;
    std::function<void(const CrashSimulatingDirectory&)> steps;
    std::optional<std::string> survives;  // content of "f", or gone
  };
  const std::vector<Case> cases = {
      {"written and fsynced, folder not synced", [](const auto& d) { WriteFile(d, "f", "abc", true); },
       std::nullopt},
      {"written and fsynced, then the folder synced",
       [](const auto& d) {
         WriteFile(d, "f", "abc", true);
         ASSERT_OK(d.sync_directory());
       },
       "abc"},
      {"flushed but never fsynced, folder synced",
       [](const auto& d) {
         // The sync keeps the entry, but its inode was never fsynced, so the file survives empty.
         WriteFile(d, "f", "abc", false);
         ASSERT_OK(d.sync_directory());
       },
       ""},
      {"folder synced before the file's fsync",
       [](const auto& d) {
         auto w = d.open_write("f");
         ASSERT_TRUE(w.ok());
         // The entry becomes durable while its inode is still empty; terminate() below then fsyncs
         // that same inode, so no second sync is needed.
         ASSERT_OK(d.sync_directory());
         ASSERT_OK((*w)->write(std::string_view("abc")));
         ASSERT_OK((*w)->terminate());
       },
       "abc"},
      {"atomic_write without a folder sync", [](const auto& d) { ASSERT_OK(d.atomic_write("f", "new")); },
       std::nullopt},
      {"atomic_write over a durable file, folder not synced",
       [](const auto& d) {
         ASSERT_OK(d.atomic_write("f", "old"));
         ASSERT_OK(d.sync_directory());
         // Replaces the visible inode; the durable entry still names the one holding "old".
         ASSERT_OK(d.atomic_write("f", "new"));
       },
       "old"},
      {"atomic_write, then the folder synced",
       [](const auto& d) {
         ASSERT_OK(d.atomic_write("f", "old"));
         ASSERT_OK(d.sync_directory());
         ASSERT_OK(d.atomic_write("f", "new"));
         ASSERT_OK(d.sync_directory());
       },
       "new"},
      {"deleted, folder not synced",
       [](const auto& d) {
         ASSERT_OK(d.atomic_write("f", "kept"));
         ASSERT_OK(d.sync_directory());
         // The synced entry still names the inode, so a power loss undoes the deletion.
         ASSERT_OK(d.delete_file("f"));
       },
       "kept"},
      {"deleted, then the folder synced",
       [](const auto& d) {
         ASSERT_OK(d.atomic_write("f", "kept"));
         ASSERT_OK(d.sync_directory());
         ASSERT_OK(d.delete_file("f"));
         ASSERT_OK(d.sync_directory());
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashSimulatingDirectory dir;
    c.steps(dir);
    EXPECT_EQ(AfterPowerLoss(dir, "f"), c.survives);

    // The same state, reached by losing power in place and by a restart
    // from the image.
    auto restarted = CrashSimulatingDirectory::FromImage(dir.durable_image());
    // The image was taken first, so both routes start from the same durable state.
    dir.simulate_power_loss();
    for (const Directory* d : {static_cast<const Directory*>(&dir), static_cast<const Directory*>(restarted.get())}) {
      auto content = d->atomic_read("f");
      // A file that did not survive must fail to read, not read as empty.
      EXPECT_EQ(content.ok(), c.survives.has_value());
      if (content.ok() && c.survives) {
        EXPECT_EQ(std::string(content->begin(), content->end()), *c.survives);
      }
    }
    // Nothing is left to lose after a restart.
    EXPECT_EQ(AfterPowerLoss(*restarted, "f"), c.survives);
  }
}

TEST(CrashSimulatingDirectory, TheObserverSeesTheImageAfterEveryStep) {
  CrashSimulatingDirectory dir;
  std::vector<std::pair<std::string, size_t>> seen;  // step, files that would survive
  dir.set_step_observer([&](std::string_view step, const CrashImage& image) {
    seen.emplace_back(std::string(step), image.size());
  });
  // Three steps: create, flush and terminate. write() alone only fills the writer's buffer and
  // counts as none.
  WriteFile(dir, "a", "x", true);
  ASSERT_OK(dir.sync_directory());
  // The rename is reported with one surviving file, "a": the entry of meta.json waits for the sync
  // that follows.
  ASSERT_OK(dir.atomic_write("meta.json", "{}"));
  ASSERT_OK(dir.sync_directory());
  // The image still counts two files, as the last sync kept both.
  ASSERT_OK(dir.delete_file("a"));
  dir.set_step_observer(nullptr);
  // Taken without an observer, so absent from seen but counted by steps(): seven recorded steps
  // and this one make eight.
  ASSERT_OK(dir.sync_directory());
  const std::vector<std::pair<std::string, size_t>> expected = {
      {"create a", 0}, {"flush a", 0},          {"terminate a", 0}, {"sync .", 1},
      {"rename onto meta.json", 1}, {"sync .", 2}, {"delete a", 2},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(dir.steps(), expected.size() + 1);
}

TEST(CrashSimulatingDirectory, LocksAreNotFilesAndDoNotSurvive) {
  CrashSimulatingDirectory dir;
  auto lock = dir.acquire_lock(IndexWriterLock());
  ASSERT_TRUE(lock.ok());
  EXPECT_FALSE(*dir.exists(IndexWriterLock().filepath));
  // A sync copies the visible entries, and the lock is not among them.
  ASSERT_OK(dir.sync_directory());
  EXPECT_TRUE(dir.durable_image().empty());
  // Another process after the restart takes the lock at once.
  auto restarted = CrashSimulatingDirectory::FromImage(dir.durable_image());
  // The restarted folder has a State of its own with no held locks, although `lock` is still held
  // in dir.
  EXPECT_TRUE(restarted->acquire_lock(IndexWriterLock()).ok());
}

}  // namespace
}  // namespace quarnel
