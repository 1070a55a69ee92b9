/*
 * Checks when the wrapper closes its descriptor, by asking the kernel about the raw number kept
 * outside the object.
 */
#include "platform/files/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {
namespace {

// F_GETFD only reads a flag, so asking changes nothing; it fails on a closed number.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptorTest, ClosesOnScopeExit) {
  int raw = -1;
  {
    FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = fd.get();
    ASSERT_GE(raw, 0);
    EXPECT_TRUE(isOpen(raw));
  }
  // Nothing may be opened between the close and this check, or the freed number could be in use
  // again.
  EXPECT_FALSE(isOpen(raw));
}

TEST(FileDescriptorTest, EarlyCloseReportsAndIsNotRepeated) {
  FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int raw = fd.get();
  EXPECT_EQ(fd.close(), 0);
  EXPECT_EQ(fd.get(), -1);
  EXPECT_FALSE(isOpen(raw));
  // A second close reaches close(2) with -1 and reports its error.
  errno = 0;
  EXPECT_EQ(fd.close(), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(FileDescriptorTest, FailedOpenOwnsNothing) {
  FileDescriptor fd(::open("/nonexistent/file", O_RDONLY | O_CLOEXEC));
  EXPECT_LT(fd.get(), 0);
}

}  // namespace
}  // namespace platform::files
