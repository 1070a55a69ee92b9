/*
 * Closes the descriptor in the destructor unless close() has already left -1 behind.
 */
#include "platform/files/file_descriptor.h"

#include <unistd.h>

namespace platform::files {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() {
  const int result = ::close(fd_);
  // Cleared after a failure too: Linux has released the number by then, and another open may reuse
  // it.
  fd_ = -1;
  return result;
}

}  // namespace platform::files
