/*
 * Finds out whether a folder takes writes by creating, filling, closing and deleting a small file
 * there. probeRefusal() climbs to an existing folder, runs probeWrite() in it and lets refusalOf()
 * sort the errno.
 */
#include "platform/files/write_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/file_descriptor.h"

namespace platform::files {

WriteRefusal refusalOf(int error) {
  if (error == EROFS) return WriteRefusal::readOnly;
  if (error == ENOSPC || error == EDQUOT) return WriteRefusal::full;
  return WriteRefusal::none;
}

int probeWrite(const std::filesystem::path& folder) {
  const auto probe = folder / ".kelbo-write-probe";
  FileDescriptor file(
      ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return errno;
  // A full volume takes an empty file; only its first block fails.
  int error = ::write(file.get(), "probe", 5) == 5 ? 0 : errno;
  // Later steps run even after a failure, so that the file is removed, but error keeps the first
  // errno.
  if (file.close() != 0 && error == 0) error = errno;
  if (::unlink(probe.c_str()) != 0 && error == 0) error = errno;
  return error;
}

WriteRefusal probeRefusal(const std::filesystem::path& folder) {
  std::filesystem::path existing = folder;
  struct stat status {};
  // With only /a present, /a/b/c is probed in /a. A regular file on the way is passed over like a
  // missing folder.
  while (::stat(existing.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    // At "/" or an empty path parent_path() returns the same path, so without this exit the loop
    // would not end.
    if (!existing.has_relative_path()) return WriteRefusal::none;
    existing = existing.parent_path();
  }
  return refusalOf(probeWrite(existing));
}

}  // namespace platform::files
