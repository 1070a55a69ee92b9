/*
 * Tests the hash and path rules on plain text, then contained() on a real folder tree. The
 * Contained fixture builds a root with one clip in it and look-alike files around it, and the
 * tests add the links they need. Refusals are matched by message, which shows which check stopped
 * the path.
 */
#include "local-content/model.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace local_content::model {
namespace {

namespace fs = std::filesystem;

TEST(Hash, AcceptsOnlySixtyFourLowercaseHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(hash(good).ok());
  // Each text breaks one rule: a digit short, a digit too many, upper case, a letter beyond f, and
  // nothing at all.
  const std::string bad[] = {
      good.substr(1),
      good + "0",
      "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
      std::string(63, 'a') + "g",
      "",
  };
  for (const std::string& text : bad) {
    const Result<void> r = hash(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), "Invalid SHA-256") << text;
  }
}

TEST(Relative, ReturnsSafePathsAsWritten) {
  // "..." and ".b" are ordinary names, and an inner or last "." stays in the returned text
  // although the check skips it.
  for (const char* path : {"a//b/", "a/./b", "clips/x.mp4", "a", "...", "a/.b", "a/b/."}) {
    const Result<std::string> r = relative(path);
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(*r, path);
  }
}

TEST(Relative, RefusesUnsafePaths) {
  for (const char* path : {"", "./a", ".", ".//a", "a/..", "a/../b", "..", "/etc/x", "/", "a\\b",
                           "x:y", "c:a", "a/b:c"}) {
    const Result<std::string> r = relative(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().message(), "Unsafe relative path") << path;
  }
}

TEST(Segments, SkipsEmptyAndInnerDotSegments) {
  EXPECT_EQ(segments("a//./b/"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(segments("./a"), (std::vector<std::string_view>{".", "a"}));
  EXPECT_TRUE(segments("/").empty());
}

// A root with an assets folder inside a scratch directory, and files and
// links placed around it.
class Contained : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_ / "assets";
    fs::create_directories(root_ / "clips");
    write(root_ / "clips" / "v.mp4");
    write(scratch_ / "outside.mp4");
    // Shares the beginning of its name with the root, so a comparison of plain text would take it
    // for inside.
    fs::create_directories(scratch_ / "assets2");
    write(scratch_ / "assets2" / "v.mp4");
  }
  static void write(const fs::path& path) { std::ofstream(path) << "bytes"; }

  support::TempDir dir_{"kelbo-contained"};
  // Must stay below dir_: members are initialised in order of declaration, and this one reads
  // dir_.
  const fs::path scratch_ = dir_.path();
  fs::path root_;
};

TEST_F(Contained, ReturnsCanonicalPathOfFileInsideRoot) {
  const Result<fs::path> r = contained(root_, "clips//./v.mp4");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, fs::canonical(root_ / "clips" / "v.mp4"));
}

TEST_F(Contained, FollowsLinksThatStayInsideRoot) {
  // A relative link target is resolved from the link's own folder, here the root.
  fs::create_symlink("clips/v.mp4", root_ / "alias.mp4");
  const Result<fs::path> r = contained(root_, "alias.mp4");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, fs::canonical(root_ / "clips" / "v.mp4"));
}

TEST_F(Contained, RefusesWhatEscapesRootOrIsNoFile) {
  fs::create_symlink(scratch_ / "outside.mp4", root_ / "clips" / "out.mp4");
  // From clips, two steps up reach the scratch directory, so this lands in assets2, the root's
  // look-alike.
  fs::create_symlink("../../assets2/v.mp4", root_ / "clips" / "sibling.mp4");
  fs::create_symlink(scratch_, root_ / "up");
  // "clips" does lie inside the root, but it is a directory and gets the same message.
  for (const char* path : {"clips/out.mp4", "clips/sibling.mp4", "up/outside.mp4", "clips"}) {
    const Result<fs::path> r = contained(root_, path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().message(), "Resource escapes root") << path;
  }
}

TEST_F(Contained, RefusesUnsafePathBeforeTouchingIt) {
  // The first path names a file that exists, so the message proves that the text was judged before
  // the file was looked up.
  for (const char* path : {"../outside.mp4", "/etc/hostname", "clips\\v.mp4"}) {
    const Result<fs::path> r = contained(root_, path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().message(), "Unsafe relative path") << path;
  }
}

TEST_F(Contained, ReportsMissingFileOrRootAsIoError) {
  const Result<fs::path> missing = contained(root_, "clips/none.mp4");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  const Result<fs::path> no_root = contained(scratch_ / "none", "clips/v.mp4");
  ASSERT_FALSE(no_root.ok());
  EXPECT_EQ(no_root.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace local_content::model
