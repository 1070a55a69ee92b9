// An owned POSIX file descriptor, closed when it goes out of scope.
//
// Code that writes files crash-safely (temporary file, fsync, rename, fsync
// of the folder) works on raw descriptors; this closes them on every path
// out, and lets the caller close early to see the error a deferred write may
// report only at close. Not shared between threads; neither copied nor moved.
#pragma once

namespace platform::files {

class FileDescriptor {
 public:
  // Takes ownership of `fd`; a negative value (a failed open) owns nothing.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  // Closes now; returns what close(2) returned (errno tells why on -1).
  // Afterwards the object owns nothing.
  int close();

 private:
  int fd_;
};

}  // namespace platform::files
