// For the tests of pets on a small volume: a folder on a volume of its own,
// a tmpfs in a private mount namespace (the test program starts itself
// again under `unshare -rm` for the test that needs it), which a test
// fills by shrinking it to what it holds and frees by growing it again.
//
// A fixture's SetUp() asks SmallVolume::delegated() first: outside the
// namespace the current test runs there, and the fixture and the test do
// nothing more; inside, the fixture mounts the volume before anything opens
// the folder and unmounts it last.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace preparation::test_support {

class SmallVolume {
 public:
  // The exit status of a run in the namespace where no tmpfs mounts.
  static constexpr int kNoTmpfs = 77;

  // Outside the namespace: runs the current test in a program started
  // again in a namespace of its own, and passes on its outcome (a skip
  // where no namespace or tmpfs can be had); true. Inside: false.
  static bool delegated() {
    if (std::getenv(kInNamespace) != nullptr) return false;
    if (std::system("unshare -rm true > /dev/null 2>&1") != 0) {
      skip("no namespace");
      return true;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int status =
        std::system((std::string(kInNamespace) + "=1 unshare -rm '" + self + "' --gtest_filter='" +
                     test->test_suite_name() + "." + test->name() + "'")
                        .c_str());
    if (WEXITSTATUS(status) == kNoTmpfs) {
      skip("no tmpfs here");
      return true;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "in the namespace";
    return true;
  }

  explicit SmallVolume(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Makes the folder and mounts a tmpfs of 2 GiB on it; false where none
  // mounts.
  bool mount() const {
    std::filesystem::create_directories(folder_);
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=2g") == 0;
  }
  // The folder's files go once nothing is mounted on it.
  void unmount() const { ::umount2(folder_.c_str(), MNT_DETACH); }

  // Shrinks the volume to what it holds and `headroom` more.
  void fill(uint64_t headroom = 0) const {
    struct statvfs volume {};
    ASSERT_EQ(::statvfs(folder_.c_str(), &volume), 0);
    const uint64_t used = (volume.f_blocks - volume.f_bfree) * volume.f_frsize;
    remount(0, "size=" + std::to_string((used + headroom) / 1024 + 4) + "k");
  }
  uint64_t freeBytes() const {
    struct statvfs volume {};
    if (::statvfs(folder_.c_str(), &volume) != 0) return 0;
    return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  }
  void giveRoomBack() const { remount(0, "size=2g"); }
  // Mounts the volume again with `flags` (MS_RDONLY) at `size`.
  void remount(unsigned long flags, const std::string& size) const {
    ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | flags, size.c_str()), 0)
        << errno;
  }

 private:
  static constexpr const char* kInNamespace = "KELBO_TEST_IN_SMALL_VOLUME";

  // Marks the current test skipped: the test body is not run.
  static void skip(const char* why) { GTEST_SKIP() << why; }

  std::filesystem::path folder_;
};

}  // namespace preparation::test_support
