/*
 * Exercises the file helpers of local content on real files in a scratch folder: hashing, bounded
 * reads, fingerprints, verification, checked copies, atomic replacement and folder sync, plus the
 * rules that name pending files and stored objects. Many of the tests loop over a table of cases
 * whose outcome is the text that error_of makes of a result, so success and the exact error
 * message are compared in one step. Contents come from pattern, which is seeded, so a stale or
 * misplaced byte shows up as a difference. Atomic replacement is interrupted in two ways:
 * FailingIo makes one chosen system call fail, and a forked writer is killed at a random moment.
 */
#include "local-content/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "support/sha256.h"
#include "support/temp_dir.h"

namespace local_content {
namespace {

namespace fs = std::filesystem;
using files::kChunkSize;

// Gives each test a folder of its own. The aliases further down all name this one class, which
// gives each group of tests its own suite name without a separate fixture.
class TempFolder : public ::testing::Test {
 protected:
  support::TempDir scratch_{"kelbo-files"};
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path dir_ = scratch_.path();
};

// The assertion ends only this helper when it fails; the calling test is marked as failed but runs
// on.
void write_checked(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, so an empty result alone does not prove
// that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares without printing megabytes: the sizes and the first difference.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const size_t common = std::min(actual.size(), expected.size());
  // This form of mismatch does not know where the second range ends, so the first is cut to the
  // common length. When one text is a prefix of the other the position is the shorter length:
  // "abc" against "abcd" reports 3.
  const size_t at = std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
                    actual.begin();
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << at;
}

// Bytes that differ from those of any other seed at almost every position.
std::string pattern(size_t size, uint32_t seed) {
  // The generator is specified exactly by the standard, so a size and a seed give the same bytes
  // on every run, and a shorter pattern is a prefix of a longer one with the same seed.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Folds success and failure into one text, so a table needs a single outcome column and a failed
// comparison prints the unexpected error itself.
std::string error_of(const Result<void>& r) { return r.ok() ? "ok" : r.error().message(); }
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}

// Fixes the spelling as well as the algorithm: hashes are compared as text, and the Verify cases
// below show that upper-case digits count as a mismatch.
TEST(Digest, IsTheLowercaseSha256Text) {
  EXPECT_EQ(files::digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(files::digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

using BoundedRead = TempFolder;

// The limit is inclusive: 4096 bytes pass a limit of 4096 and 4097 do not.
TEST_F(BoundedRead, AcceptsAFileOfExactlyTheLimitAndRefusesOneByteMore) {
  struct Case {
    size_t size;
    uint64_t limit;
    const char* outcome;
  };
  // The sizes cover an empty file, a small one and one that ends in a partial chunk, each with its
  // neighbour one byte over the limit. UINT64_MAX is there because an implementation that computed
  // limit + 1 would wrap to 0 and refuse everything.
  const Case cases[] = {
      {0, 0, "ok"},
      {1, 0, "File exceeds input limit"},
      {4096, 4096, "ok"},
      {4097, 4096, "File exceeds input limit"},
      {3 * kChunkSize + 5, 3 * kChunkSize + 5, "ok"},
      {3 * kChunkSize + 6, 3 * kChunkSize + 5, "File exceeds input limit"},
      {10, UINT64_MAX, "ok"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / "file";
    const std::string bytes = pattern(c.size, 1);
    write_checked(path, bytes);
    auto r = files::read(path, c.limit);
    EXPECT_EQ(error_of(r), c.outcome) << c.size << " bytes, limit " << c.limit;
    if (r.ok()) {
      EXPECT_TRUE(same_bytes(*r, bytes));
    }
  }
}

TEST_F(BoundedRead, RefusesASourceThatDeliversMoreThanItsSizeSaid) {
  // A pipe reports size 0, so only the bytes that arrive can show the excess:
  // the same path a file growing between the size check and the read takes.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Even three times this limit, 300 bytes, fits in one atomic pipe write.
  constexpr uint64_t kLimit = 100;
  struct Case {
    size_t written;
    const char* outcome;
  };
  // The message tells the two checks apart: "exceeds" comes from the size known beforehand, "grew"
  // from counting the bytes that arrive.
  const Case cases[] = {
      {kLimit, "ok"},
      {kLimit + 1, "File grew beyond input limit"},
      {3 * kLimit, "File grew beyond input limit"},
  };
  for (const auto& c : cases) {
    const std::string bytes = pattern(c.written, 2);
    // Opening a FIFO blocks until the other end is opened too, so the writer needs its own thread;
    // opened one after the other on a single thread, both ends would wait forever.
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      // At most PIPE_BUF bytes: written whole even if the reader stops early.
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    });
    auto r = files::read(fifo, kLimit);
    // Joined before the results are checked, because the thread refers to bytes, which lives only
    // for this round, and because the next round must not meet an old writer on the same FIFO.
    writer.join();
    EXPECT_EQ(error_of(r), c.outcome) << c.written;
    if (r.ok()) {
      EXPECT_TRUE(same_bytes(*r, bytes));
    }
  }
}

TEST_F(BoundedRead, ReportsTheSystemErrorOfAMissingFileOrAFolder) {
  EXPECT_EQ(error_of(files::read(dir_ / "missing", 10)), "No such file or directory (os error 2)");
  fs::create_directory(dir_ / "folder");
  // The limit of 1 MiB is well above the size a new folder reports, so the size check lets it
  // through and the error comes from the read.
  EXPECT_EQ(error_of(files::read(dir_ / "folder", 1 << 20)), "Is a directory (os error 21)");
}

using Fingerprint = TempFolder;

TEST_F(Fingerprint, JoinsDeviceInodeSizeAndModificationTime) {
  const fs::path path = dir_ / "object";
  write_checked(path, "12345");
  // The second time lies before 1970. Seconds and nanoseconds are joined as plain numbers without
  // padding, so the fingerprint ends in ":5:1700000000:123456789" for the first and in ":5:-2:500"
  // for the second, 5 being the file size.
  for (timespec mtime : {timespec{1700000000, 123456789}, timespec{-2, 500}}) {
    const timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(error_of(files::fingerprint(path)), "ok");
    EXPECT_EQ(*files::fingerprint(path),
              std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
                  ":5:" + std::to_string(mtime.tv_sec) + ":" + std::to_string(mtime.tv_nsec));
  }
}

// The link points to a regular file that would pass if it were followed. Nothing ever writes to
// the fifo, so an ordinary blocking open would hang here instead of returning the refusal.
TEST_F(Fingerprint, RefusesAnythingButARegularFileWithoutFollowingLinks) {
  write_checked(dir_ / "object", "x");
  fs::create_symlink(dir_ / "object", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "folder", "fifo"}) {
    EXPECT_EQ(error_of(files::fingerprint(dir_ / name)), "Object is not an owned regular file")
        << name;
  }
  EXPECT_EQ(error_of(files::fingerprint(dir_ / "missing")),
            "No such file or directory (os error 2)");
}

using Verify = TempFolder;

TEST_F(Verify, ChecksTheSizeBeforeTheContent) {
  // Two full chunks and a partial one, so that hashing has to go round its loop and handle a short
  // end.
  const std::string bytes = pattern(2 * kChunkSize + 17, 3);
  const std::string hash = files::digest(bytes);
  const uint64_t size = bytes.size();
  write_checked(dir_ / "object", bytes);
  fs::create_symlink(dir_ / "object", dir_ / "link");
  std::string other = bytes;
  // The changed bit lies in the second chunk, so a check that hashed only the first would accept
  // this file.
  other[kChunkSize + 1] ^= 1;
  write_checked(dir_ / "other", other);
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(toupper(c));

  // A folder opens but cannot be read: its size is checked without reading.
  fs::create_directory(dir_ / "folder");
  struct stat folder {};
  ASSERT_EQ(::stat((dir_ / "folder").c_str(), &folder), 0);
  // Folder sizes differ between file systems, so the size is measured rather than written down.
  const auto folder_size = static_cast<uint64_t>(folder.st_size);

  struct Case {
    const char* name;
    std::string hash;
    uint64_t size;
    const char* outcome;
  };
  // Unlike fingerprint, verify follows a link. The two folder rows prove the order of the checks:
  // one byte off gives the size error although the folder cannot be read, while the right size
  // gets past that check and fails on reading.
  const Case cases[] = {
      {"object", hash, size, "ok"},
      {"link", hash, size, "ok"},
      {"other", hash, size, "Object SHA-256 mismatch"},
      {"object", upper, size, "Object SHA-256 mismatch"},
      {"object", hash, size - 1, "Object size mismatch"},
      {"object", hash, size + 1, "Object size mismatch"},
      {"folder", hash, folder_size + 1, "Object size mismatch"},
      {"folder", hash, folder_size, "Is a directory (os error 21)"},
      {"missing", hash, size, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(files::verify(dir_ / c.name, c.hash, c.size)), c.outcome)
        << c.name << " " << c.size;
  }
}

using CopyVerified = TempFolder;

TEST_F(CopyVerified, CopiesOnlyTheExpectedBytes) {
  struct Case {
    size_t source_size;
    size_t expected_size;  // the expected hash is that of the source's first bytes
    const char* outcome;
  };
  // One byte too many is reported as growth, even where the expected size ends exactly on a chunk
  // boundary and the surplus byte would only turn up in a further read. A source that is too short
  // has no message of its own: its bytes simply hash to something else.
  const Case cases[] = {
      {0, 0, "ok"},
      {2 * kChunkSize + 17, 2 * kChunkSize + 17, "ok"},
      {2 * kChunkSize + 18, 2 * kChunkSize + 17, "Source grew"},
      {2 * kChunkSize + 1, 2 * kChunkSize, "Source grew"},
      {1, 0, "Source grew"},
      {2 * kChunkSize + 16, 2 * kChunkSize + 17, "Import SHA-256 mismatch"},
      {0, 1, "Import SHA-256 mismatch"},
  };
  for (const auto& c : cases) {
    // Generated at the larger of the two sizes, so that the expected prefix has its full length
    // even when the source file is cut shorter than that.
    const std::string source = pattern(std::max(c.source_size, c.expected_size), 4);
    write_checked(dir_ / "source", std::string_view(source).substr(0, c.source_size));
    // A longer destination from an earlier attempt is truncated.
    write_checked(dir_ / "copy", pattern(4 * kChunkSize, 5));
    const std::string_view expected = std::string_view(source).substr(0, c.expected_size);

    auto r = files::copy_verified(dir_ / "source", dir_ / "copy", files::digest(expected),
                                  expected.size());
    EXPECT_EQ(error_of(r), c.outcome) << c.source_size << " for " << c.expected_size;
    const std::string copy = read_file(dir_ / "copy");
    if (r.ok()) {
      EXPECT_TRUE(same_bytes(copy, expected));
    } else {
      // Left as far as it was written, never past the expected size.
      EXPECT_LE(copy.size(), c.expected_size);
      // The leftover must be a prefix of the source, which also rules out bytes of the earlier
      // destination, made from another seed.
      EXPECT_TRUE(same_bytes(copy, std::string_view(source).substr(0, copy.size())));
    }
  }
}

// With equal sizes only the hash can tell the two contents apart.
TEST_F(CopyVerified, RefusesADifferentHashOfTheSameSize) {
  write_checked(dir_ / "source", "abc");
  EXPECT_EQ(error_of(files::copy_verified(dir_ / "source", dir_ / "copy", files::digest("abd"), 3)),
            "Import SHA-256 mismatch");
}

// The expected hash and size are those of an empty file, so an empty destination would have
// matched. The source must therefore be opened before the destination is created.
TEST_F(CopyVerified, MissingSourceLeavesNoDestination) {
  EXPECT_EQ(error_of(files::copy_verified(dir_ / "missing", dir_ / "copy", files::digest(""), 0)),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir_ / "copy"));
}

TEST(PendingPath, ReplacesTheExtensionOfTheLastSegment) {
  struct Case {
    const char* target;
    const char* pending;
  };
  // Only the last extension of the last segment counts: a dot in a folder name is ignored, and a
  // leading dot belongs to the name. It follows that two targets in one folder that differ only in
  // their extension share one pending file.
  const Case cases[] = {
      {"config.json", "config.pending"},
      {"/root/library/catalogs/ab.json", "/root/library/catalogs/ab.pending"},
      {"archive.tar.gz", "archive.tar.pending"},
      {"config", "config.pending"},
      {"dir.d/config", "dir.d/config.pending"},
      {".hidden", ".hidden.pending"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::pending_path(c.target), c.pending) << c.target;
}

using Persist = TempFolder;

// Two bytes replace three chunks, so any remainder of the old content would show. The second write
// covers a target that did not exist and content that is empty.
TEST_F(Persist, ReplacesTheOldContentCompletely) {
  const fs::path target = dir_ / "config.json";
  write_checked(target, pattern(3 * kChunkSize, 6));
  ASSERT_EQ(error_of(files::persist(target, "{}")), "ok");
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_FALSE(fs::exists(dir_ / "config.pending"));
  EXPECT_EQ(error_of(files::persist(dir_ / "new", "")), "ok");
  EXPECT_EQ(read_file(dir_ / "new"), "");
}

// The pending path of "state.pending" is the same path, so writing the pending file would truncate
// the target before anything could be renamed. The call must refuse before it touches the file.
TEST_F(Persist, RefusesATargetThatIsItsOwnPendingFile) {
  write_checked(dir_ / "state.pending", "old");
  EXPECT_EQ(error_of(files::persist(dir_ / "state.pending", "new")),
            "Invalid argument (os error 22)");
  EXPECT_EQ(read_file(dir_ / "state.pending"), "old");
}

// The parent folder is not created on demand; its absence comes back as the system error.
TEST_F(Persist, ReportsAMissingFolder) {
  EXPECT_EQ(error_of(files::persist(dir_ / "missing" / "config.json", "{}")),
            "No such file or directory (os error 2)");
}

// In the order an atomic write performs them. Everything up to the rename leaves the target alone;
// the folder sync comes after it.
enum class Step { Write, Datasync, Rename, SyncDir };

// The system calls of an atomic write, one of which fails.
class FailingIo : public files::Io {
 public:
  FailingIo(Step step, int errnum) : step_(step), errnum_(errnum) {}

  // Each override returns 0 or an errno value, as Io does, and passes on to the real call unless
  // its own step is the one chosen to fail.
  int write_all(int fd, std::string_view bytes) override {
    if (step_ != Step::Write) return Io::write_all(fd, bytes);
    // Half the bytes reach the file before the disk fills up.
    EXPECT_EQ(Io::write_all(fd, bytes.substr(0, bytes.size() / 2)), 0);
    return errnum_;
  }
  int datasync(int fd) override { return step_ == Step::Datasync ? errnum_ : Io::datasync(fd); }
  int rename(const fs::path& from, const fs::path& to) override {
    return step_ == Step::Rename ? errnum_ : Io::rename(from, to);
  }
  int sync_dir(const fs::path& folder) override {
    return step_ == Step::SyncDir ? errnum_ : Io::sync_dir(folder);
  }

 private:
  Step step_;
  int errnum_;
};

TEST_F(Persist, FailureBeforeTheRenameLeavesTheOldBytes) {
  const std::string old_bytes = pattern(kChunkSize + 3, 7);
  const std::string new_bytes = pattern(2 * kChunkSize, 8);
  struct Case {
    Step step;
    int errnum;
    const char* text;
    bool replaced;
  };
  const Case cases[] = {
      {Step::Write, ENOSPC, "No space left on device (os error 28)", false},
      {Step::Datasync, EIO, "Input/output error (os error 5)", false},
      {Step::Rename, EXDEV, "Invalid cross-device link (os error 18)", false},
      // Once renamed the new bytes are in place, even if the folder sync fails.
      {Step::SyncDir, EIO, "Input/output error (os error 5)", true},
  };
  for (const auto& c : cases) {
    const fs::path target = dir_ / "config.json";
    // Every case starts from the old bytes again, since the round before ended with other content
    // in the target.
    write_checked(target, old_bytes);
    FailingIo io(c.step, c.errnum);
    EXPECT_EQ(error_of(files::persist(target, new_bytes, io)), c.text);
    EXPECT_TRUE(same_bytes(read_file(target), c.replaced ? new_bytes : old_bytes)) << c.text;
    // The pending file is left for the next write to truncate.
    EXPECT_EQ(fs::exists(dir_ / "config.pending"), !c.replaced) << c.text;
    // This write goes through the real calls and meets the leftover pending file, which is far
    // longer than "next". Had it not been truncated, its tail would end up in the target.
    EXPECT_EQ(error_of(files::persist(target, "next")), "ok");
    EXPECT_EQ(read_file(target), "next");
  }
}

TEST_F(Persist, KilledWriterLeavesTheOldOrTheNewBytesNeverAMixture) {
  const fs::path target = dir_ / "state.json";
  // The versions differ in length, 1048576 and 1052675 bytes, as well as in content, so neither a
  // truncated file nor a mixture can equal one of them.
  const std::string versions[2] = {pattern(1 << 20, 9), pattern((1 << 20) + 4099, 10)};
  ASSERT_EQ(error_of(files::persist(target, versions[0])), "ok");

  std::random_device seed;
  // Drawn anew for each run to vary the moments of the kill, and put in the trace so that a
  // failure names the seed behind its delays.
  const unsigned run_seed = seed();
  std::mt19937 random(run_seed);
  SCOPED_TRACE("seed " + std::to_string(run_seed));
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The child alternates between the versions until it is killed. It leaves through _exit so
      // that the exit handlers and output buffers copied from the test process do not run a second
      // time.
      for (int i = 0; i < 100000; ++i) {
        if (!files::persist(target, versions[(i + 1) % 2]).ok()) ::_exit(1);
        if (i == 0) (void)!::write(ready[1], "r", 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // The parent has closed its own write end, so if the child dies before its first write is
    // done, read returns 0 and the assertion fails instead of blocking.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // one whole write done, the next under way
    ::close(ready[0]);
    // Waits between 0 and 19999 microseconds, so that the kill falls at varying points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit means that a persist failed (status 1) or that the loop ran out (status 0).
    // Either way no write was interrupted and the round would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    // Read only after waitpid, when the child can no longer rename a file over the target.
    const std::string found = read_file(target);
    EXPECT_TRUE(found == versions[0] || found == versions[1])
        << "round " << round << ": " << found.size() << " bytes of neither version";
  }
}

using SyncDir = TempFolder;

TEST_F(SyncDir, SyncsAFolderAndReportsWhatIsNotOne) {
  EXPECT_EQ(error_of(files::sync_dir(dir_)), "ok");
  EXPECT_EQ(error_of(files::sync_dir(dir_ / "missing")), "No such file or directory (os error 2)");
  // A regular file can be opened and synced as well, so this case shows that the path is required
  // to be a folder.
  write_checked(dir_ / "file", "x");
  EXPECT_EQ(error_of(files::sync_dir(dir_ / "file")), "Not a directory (os error 20)");
}

TEST(Clock, NowIsTheWallClockInWholeSeconds) {
  // The precise real-time clock: time() reads a coarser one that may lag.
  auto wall_seconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec);
  };
  // Two readings bracket the call, because a second may turn over in between: with 99 before, now
  // may rightly give 99 or 100.
  const uint64_t before = wall_seconds();
  const uint64_t now = files::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, wall_seconds());
}

TEST(ObjectNames, ExtensionIsJsonMp4OrPngExactlyElseBin) {
  struct Case {
    const char* name;
    const char* extension;
  };
  // The match is exact and in lower case, and looks only at what follows the last dot of the last
  // segment. A name that is nothing but a leading dot and letters has no extension, while "..png"
  // does, its stem being a single dot. A trailing slash leaves an empty last segment.
  const Case cases[] = {
      {"clip.mp4", "mp4"},
      {"poster.png", "png"},
      {"manifest.json", "json"},
      {"media/v1/clip.final.mp4", "mp4"},
      {"..png", "png"},
      {"clip.MP4", "bin"},
      {"clip.Json", "bin"},
      {"song.m4a", "bin"},
      {"clip", "bin"},
      {"clip.", "bin"},
      {"clips/.png", "bin"},
      {".json", "bin"},
      {"media.mp4/clip", "bin"},
      {"clip.mp4/", "bin"},
      {"", "bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(model::object_extension(c.name), c.extension) << c.name;
}

TEST(ObjectNames, LocationIsBelowTheFirstTwoDigitsOfTheHash) {
  // Two digits and 62 more make the 64 of a SHA-256 text. The folder repeats the first two digits,
  // and the file name still carries the whole hash.
  const std::string hash = "ab" + std::string(62, '0');
  EXPECT_EQ(model::object_location(hash, "mp4"), "objects/ab/" + hash + ".mp4");
}

}  // namespace
}  // namespace local_content
