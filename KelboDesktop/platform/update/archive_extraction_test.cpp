/*
 * Builds small archives with chosen entries and extracts them for real, then looks at the folder
 * and at the returned error. The fixture's extract() does the round trip into an emptied "out"
 * folder and checks on the way that the progress never goes backwards. The tests cover accepted
 * contents, refused entries, both limits at and just past their edge, and input that is no archive
 * at all. Refusals are expected to be kValidation and to leave no "out" folder.
 */
#include "platform/update/archive_extraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>

#include <vector>

#include "platform/update/test_archives.h"

namespace platform::update {
namespace {

namespace fs = std::filesystem;
using testing::Compression;
using testing::Entry;

// The archive and the "out" folder share one temporary folder, so an entry escaping by one level
// would land beside "out", where a test can see it.
class ArchiveExtraction : public ::testing::Test {
 protected:
  fs::path path(const char* name) const { return fs::path(folder_.path().toStdString()) / name; }

  // Extracts an archive of `entries` into a fresh "out" folder.
  std::optional<UpdateError> extract(const std::vector<Entry>& entries,
                                     Compression compression = Compression::xz,
                                     ExtractionLimits limits = {}) {
    testing::writeArchive(path("archive"), entries, compression);
    // A test may extract several times; files from an earlier round must not be taken for results
    // of this one.
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    // Each extraction reports from the start again, so the highest fraction seen is reset with it.
    last_ = 0;
    return extractArchive(path("archive"), path("out"), limits, [this](double fraction) {
      EXPECT_GE(fraction, last_);
      last_ = fraction;
    });
  }

  QTemporaryDir folder_;
  double last_ = 0;
};

TEST_F(ArchiveExtraction, UnpacksFilesFoldersAndInnerLinksOfEachCompression) {
  // Names with and without "./" are mixed, and "share" has no entry of its own, so its folder has
  // to be made along the way. The last link climbs out of "share" but stays inside the root.
  const std::vector<Entry> entries{
      {.name = "./", .type = AE_IFDIR, .mode = 0755},
      {.name = "./bin", .type = AE_IFDIR, .mode = 0755},
      {.name = "./bin/tool", .mode = 0755, .content = "#!/bin/sh\n"},
      {.name = "lib/libx.so.1", .content = "elf"},
      {.name = "lib/libx.so", .type = AE_IFLNK, .target = "libx.so.1"},
      {.name = "share/up", .type = AE_IFLNK, .target = "../lib/./libx.so.1"},
  };
  for (const auto compression : {Compression::xz, Compression::gzip, Compression::zstd}) {
    SCOPED_TRACE(static_cast<int>(compression));
    ASSERT_FALSE(extract(entries, compression));
    EXPECT_EQ(testing::readFile(path("out/bin/tool")), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(path("out/bin/tool")).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(fs::read_symlink(path("out/lib/libx.so")), "libx.so.1");
    // Reading through the link proves that it resolves to the unpacked library, not just that it
    // exists.
    EXPECT_EQ(testing::readFile(path("out/share/up")), "elf");
    // The last report must reach the whole archive: compressed bytes read equal the file's size.
    EXPECT_DOUBLE_EQ(last_, 1.0);
  }
}

TEST_F(ArchiveExtraction, RefusesUnsafeEntriesAndRemovesTheFolder) {
  // Put first in each case, so a refusal comes after something was accepted and the folder's
  // removal is really put to the test.
  const Entry file{.name = "ok", .content = "fine"};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    Compression compression = Compression::xz;
  } cases[] = {
      {"parent path", {file, {.name = "../evil", .content = "x"}}},
      {"parent path inside", {file, {.name = "a/../../evil", .content = "x"}}},
      {"absolute path", {file, {.name = "/tmp/evil", .content = "x"}}},
      {"escaping symlink", {file, {.name = "a/link", .type = AE_IFLNK, .target = "../../etc"}}},
      {"absolute symlink", {file, {.name = "link", .type = AE_IFLNK, .target = "/etc/passwd"}}},
      {"hard link", {file, {.name = "hard", .target = "ok", .hardlink = true}}},
      {"character device", {file, {.name = "null", .type = AE_IFCHR}}},
      {"FIFO", {file, {.name = "pipe", .type = AE_IFIFO}}},
      {"set-user bit", {file, {.name = "suid", .mode = 04755, .content = "x"}}},
      {"set-group bit", {file, {.name = "sgid", .mode = 02755, .content = "x"}}},
      {"not compressed", {file}, Compression::none},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto error = extract(test.entries, test.compression);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kUpdateErrorDomain);
    EXPECT_EQ(error->code, kValidation) << error->message;
    EXPECT_FALSE(fs::exists(path("out")));
    // "../evil" seen from "out" would appear exactly here.
    EXPECT_FALSE(fs::exists(path("evil")));
  }
}

TEST_F(ArchiveExtraction, StopsABombAtTheCaps) {
  const ExtractionLimits limits{.maxBytes = 1 << 20, .maxEntries = 3};
  // Exactly at the caps, then one byte or one entry beyond.
  EXPECT_FALSE(extract({{.name = "a", .zeros = 1 << 20}}, Compression::xz, limits));
  // Neither entry is over the cap alone: 1048575 plus 2 bytes makes 1048577, one more than the
  // 1048576 allowed. This shows that the limit is on the sum.
  const auto bytes =
      extract({{.name = "a", .zeros = (1 << 20) - 1}, {.name = "b", .content = "xy"}},
              Compression::xz, limits);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->code, kValidation);
  EXPECT_FALSE(fs::exists(path("out")));
  // A bomb: 64 MiB of zeros in a few KiB, stopped at 1 MiB.
  const auto bomb = extract({{.name = "bomb", .zeros = 64 << 20}}, Compression::xz, limits);
  ASSERT_TRUE(bomb);
  // Confirms that the archive itself is under 64 KiB, so a limit on compressed size would not have
  // stopped it.
  EXPECT_LT(fs::file_size(path("archive")), 64u << 10);
  EXPECT_FALSE(fs::exists(path("out")));
  EXPECT_FALSE(extract({{.name = "a"}, {.name = "b"}, {.name = "c"}}, Compression::xz, limits));
  // The entries are empty, so only their number can be the reason: the fourth exceeds the cap of
  // three.
  const auto entries = extract({{.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "d"}},
                               Compression::xz, limits);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->code, kValidation);
}

TEST_F(ArchiveExtraction, RefusesWhatIsNotAnArchive) {
  testing::writeFile(path("archive"), std::string(4096, 'z'));
  fs::create_directory(path("out"));
  // Runs with the default limits and an empty progress function, which report() has to skip.
  const auto error = extractArchive(path("archive"), path("out"), {}, {});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kValidation);
  EXPECT_FALSE(fs::exists(path("out")));
}

}  // namespace
}  // namespace platform::update
