/*
 * Exercises the file-backed restore guard against a real folder tree, so the modes, links and
 * errors checked are the file system's own. The fixture gives a test a fresh temporary root and a
 * library path beneath it that does not exist yet. A test puts something at the marker's path, or
 * nothing, calls the guard, and then inspects the path itself as well as any link target. Teardown
 * removes the whole tree.
 */
#include "account/credential_restore_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace account {
namespace {

namespace fs = std::filesystem;

class FileCredentialRestoreGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelbo-guard.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp has replaced the X's in place, so the pattern now holds the name of the created
    // folder.
    root_ = pattern;
    // Left uncreated, so that block() has to make it and its mode can be checked.
    library_ = root_ / "library";
  }
  void TearDown() override { fs::remove_all(root_); }

  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    return info.st_mode & 07777;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  fs::path root_;
  fs::path library_;
};

TEST_F(FileCredentialRestoreGuardTest, BlockWritesOneByteAndAllowRemovesIt) {
  FileCredentialRestoreGuard guard(library_);
  const fs::path marker = library_ / "identity" / "restore-blocked";
  EXPECT_EQ(guard.url(), marker);
  EXPECT_FALSE(guard.blocked());

  guard.block();
  EXPECT_TRUE(guard.blocked());
  EXPECT_EQ(contents(marker), std::string(1, '\x01'));
  EXPECT_EQ(modeOf(marker), 0600u);
  EXPECT_EQ(modeOf(marker.parent_path()), 0700u);
  EXPECT_EQ(modeOf(library_), 0700u);
  // Only the marker: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(marker.parent_path()), {}), 1);

  // Blocking twice replaces the marker by rename, so it still holds one byte, not two.
  guard.block();
  EXPECT_EQ(contents(marker), std::string(1, '\x01'));

  guard.allow();
  EXPECT_FALSE(guard.blocked());
  // symlink_status looks at the path itself; a plain exists() would miss a dangling link left
  // there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
  EXPECT_NO_THROW(guard.allow());
  EXPECT_FALSE(guard.blocked());
}

TEST_F(FileCredentialRestoreGuardTest, AnythingAtThePathIsABanAndAllowNeverFollowsLinks) {
  const fs::path marker = library_ / "identity" / "restore-blocked";
  const fs::path target = root_ / "target";
  struct Case {
    const char* name;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"a folder",
       [&] {
         fs::create_directories(marker / "inside");
         std::ofstream(marker / "inside" / "file") << "x";
       }},
      {"a dangling link", [&] { fs::create_symlink(root_ / "nowhere", marker); }},
      {"a link to a file",
       [&] {
         std::ofstream(target) << "keep";
         fs::create_symlink(target, marker);
       }},
  };
  // The cases share one root: each relies on the allow() before it having freed the path. The
  // target exists only from the last case on, hence the check below.
  for (const Case& c : cases) {
    fs::create_directories(marker.parent_path());
    c.place();
    FileCredentialRestoreGuard guard(library_);
    EXPECT_TRUE(guard.blocked()) << c.name;
    guard.allow();
    EXPECT_FALSE(guard.blocked()) << c.name;
    if (fs::exists(target)) {
      EXPECT_EQ(contents(target), "keep") << c.name;
    }
  }
}

TEST_F(FileCredentialRestoreGuardTest, BlockReplacesALinkWithoutTouchingItsTarget) {
  const fs::path marker = library_ / "identity" / "restore-blocked";
  const fs::path target = root_ / "target";
  std::ofstream(target) << "keep";
  fs::create_directories(marker.parent_path());
  fs::create_symlink(target, marker);

  FileCredentialRestoreGuard guard(library_);
  guard.block();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker)));
  EXPECT_EQ(contents(target), "keep");
}

TEST_F(FileCredentialRestoreGuardTest, FailuresOtherThanNoSuchFileAreThrown) {
  fs::create_directories(library_);
  // A regular file in the folder's place makes lstat on the marker fail with ENOTDIR rather than
  // ENOENT, which must not be read as "no ban".
  std::ofstream(library_ / "identity") << "not a folder";
  FileCredentialRestoreGuard guard(library_);
  EXPECT_THROW(guard.blocked(), fs::filesystem_error);
  EXPECT_THROW(guard.block(), fs::filesystem_error);
  EXPECT_THROW(guard.allow(), fs::filesystem_error);
}

}  // namespace
}  // namespace account
