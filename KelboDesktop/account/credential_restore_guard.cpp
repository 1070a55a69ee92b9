#include "account/credential_restore_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/files/file_descriptor.h"

namespace account {
namespace {

namespace fs = std::filesystem;
using platform::files::FileDescriptor;

constexpr char kMarkerByte = 0x01;

[[noreturn]] void fail(const char* what, const fs::path& path, int error = errno) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Creates the folder and any missing folders above it, each 0700; existing
// folders are used as they are.
void makeFolders(const fs::path& folder) {
  if (folder.empty()) return;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0) return;
  if (errno != ENOENT) fail("Cannot inspect the folder of the restore marker", folder);
  makeFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    fail("Cannot create the folder of the restore marker", folder);
  }
}

// Makes a rename or removal in `folder` survive a crash.
void syncFolder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("Cannot open the folder of the restore marker", folder);
  if (::fsync(fd.get()) != 0) fail("Cannot sync the folder of the restore marker", folder);
}

// Writes the marker byte to a new temporary file beside `url` and returns
// its path, synced to storage.
fs::path writeTemporaryMarker(const fs::path& url) {
  std::string pattern = (url.parent_path() / ".restore-blocked.XXXXXX").string();
  // mkstemp creates the file with mode 0600.
  FileDescriptor fd(::mkstemp(pattern.data()));
  if (fd.get() < 0) fail("Cannot create the restore marker", pattern);
  const fs::path temporary = pattern;
  try {
    if (::write(fd.get(), &kMarkerByte, 1) != 1) fail("Cannot write the restore marker", temporary);
    if (::fsync(fd.get()) != 0) fail("Cannot sync the restore marker", temporary);
    if (fd.close() != 0) fail("Cannot close the restore marker", temporary);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  return temporary;
}

}  // namespace

FileCredentialRestoreGuard::FileCredentialRestoreGuard(const fs::path& directory)
    : url_(directory / "identity" / "restore-blocked") {}

bool FileCredentialRestoreGuard::blocked() {
  struct stat info {};
  if (::lstat(url_.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  fail("Cannot inspect the restore marker", url_);
}

void FileCredentialRestoreGuard::block() {
  makeFolders(url_.parent_path());
  const fs::path temporary = writeTemporaryMarker(url_);
  if (::rename(temporary.c_str(), url_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("Cannot put the restore marker in place", url_, error);
  }
  syncFolder(url_.parent_path());
}

void FileCredentialRestoreGuard::allow() {
  if (!blocked()) return;
  std::error_code error;
  // remove_all never follows a link: a link at the path goes, its target
  // stays.
  fs::remove_all(url_, error);
  if (error) throw fs::filesystem_error("Cannot remove the restore marker", url_, error);
  syncFolder(url_.parent_path());
}

}  // namespace account
