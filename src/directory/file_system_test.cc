/*
 * Tests the folder helpers on the real file system. Each fixture test works inside its own folder,
 * which CreateUniqueFolder makes and RemoveTree deletes, so those two are exercised by every
 * fixture test besides their own.
 */
#include "directory/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace quarnel {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat sees the entry itself, so even a link with no target would count as left behind.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = CreateUniqueFolder(TempFolder(), "quarnel-fs-test-");
    // If this fails, gtest skips the test body but still runs TearDown; root_ is then "", which
    // RemoveTree treats as a missing path.
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    root_ = *folder;
  }
  void TearDown() override { EXPECT_TRUE(RemoveTree(root_).ok()); }
  std::string root_;
};

TEST_F(FileSystemTest, UniqueFoldersAreNewEmptyAndPrivate) {
  auto a = CreateUniqueFolder(root_, "x-");
  auto b = CreateUniqueFolder(root_, "x-");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->substr(0, root_.size() + 3), root_ + "/x-");
  // 3 is the length of "/x-" and 6 that of the random part.
  EXPECT_EQ(a->size(), root_.size() + 3 + 6);
  struct stat st;
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // Common umasks such as 022 or 077 clear only group and other bits, so 0700 comes through
  // unchanged.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(CreateUniqueFolder(root_ + "/missing", "x-").ok());
}

TEST_F(FileSystemTest, CreateFoldersMakesMissingParentsAndAcceptsExistingOnes) {
  const std::string deep = root_ + "/a/b/c";
  ASSERT_TRUE(CreateFolders(deep).ok());
  EXPECT_TRUE(IsFolder(deep));
  EXPECT_TRUE(CreateFolders(deep).ok());
  EXPECT_TRUE(CreateFolders(root_ + "/a/b/").ok());
  { std::ofstream(root_ + "/file") << "x"; }
  auto over_file = CreateFolders(root_ + "/file");
  ASSERT_FALSE(over_file.ok());
  EXPECT_EQ(over_file.error().detail(), "File exists");
  // stat fails below a plain file, so the recursion reaches "/file" itself and returns its EEXIST.
  EXPECT_FALSE(CreateFolders(root_ + "/file/below").ok());
}

TEST_F(FileSystemTest, RemoveTreeRemovesNestedContentWithoutFollowingLinks) {
  const std::string outside = root_ + "/outside";
  ASSERT_TRUE(CreateFolders(outside).ok());
  { std::ofstream(outside + "/keep") << "x"; }
  const std::string tree = root_ + "/tree";
  ASSERT_TRUE(CreateFolders(tree + "/sub/subsub").ok());
  { std::ofstream(tree + "/f") << "x"; }
  { std::ofstream(tree + "/sub/subsub/g") << "y"; }
  // The link points out of the tree; following it would delete "keep", which must survive.
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/link").c_str()), 0);
  ASSERT_TRUE(RemoveTree(tree).ok());
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(outside + "/keep"));
  EXPECT_TRUE(RemoveTree(tree).ok());  // already gone
  { std::ofstream(root_ + "/plain") << "x"; }
  EXPECT_TRUE(RemoveTree(root_ + "/plain").ok());
  EXPECT_FALSE(Exists(root_ + "/plain"));
}

TEST_F(FileSystemTest, CanonicalPathJoinsSpellingsOfOnePath) {
  ASSERT_TRUE(CreateFolders(root_ + "/real/inner").ok());
  ASSERT_EQ(::symlink((root_ + "/real").c_str(), (root_ + "/alias").c_str()), 0);
  const std::string canonical = CanonicalPath(root_ + "/real/inner/meta.json");
  EXPECT_EQ(canonical.front(), '/');
  // "/real/inner/meta.json" has 5 + 6 + 10 = 21 characters. Only the end is compared, since the
  // temporary folder may itself lie behind a link. meta.json is never created, so this also covers
  // a path whose last part does not exist.
  EXPECT_EQ(canonical.substr(canonical.size() - 21), "/real/inner/meta.json");
  for (const std::string& spelling : {
           root_ + "/real/inner/meta.json",
           root_ + "//real/./inner//meta.json",
           root_ + "/real/inner/../inner/meta.json",
           root_ + "/alias/inner/meta.json",
       }) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(CanonicalPath(spelling), canonical);
  }
  // A relative path is taken from the working folder.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  // "missing/.." disappears in the textual step, before links are resolved, so that folder need
  // not exist.
  EXPECT_EQ(CanonicalPath("real/inner/missing/../meta.json"), canonical);
  // The working folder belongs to the whole process, and TearDown is about to remove root_.
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(RandomAlphanumeric, HasTheLengthAndAlphabetAndVaries) {
  const std::string a = RandomAlphanumeric(40);
  ASSERT_EQ(a.size(), 40u);
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  // Two equal draws would have a chance of 1 in 62^40.
  EXPECT_NE(a, RandomAlphanumeric(40));
  EXPECT_EQ(RandomAlphanumeric(0), "");
}

}  // namespace
}  // namespace quarnel
