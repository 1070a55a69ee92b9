#include "session/file_desktop_state_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "engine-bridge-core/api_error.h"
#include "platform/files/file_descriptor.h"

namespace session {

namespace {

using engine_bridge::APIError;
using platform::files::FileDescriptor;

[[noreturn]] void failWithErrno(const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), path.string());
}

// Reads up to `limit` bytes, stopping early at the end of the file; the
// buffer starts at the size the file had and grows only if it grew.
std::string readAtMost(int fd, size_t expected, size_t limit, const std::filesystem::path& path) {
  std::string bytes(std::min(limit, expected + 1), '\0');
  size_t filled = 0;
  while (filled < limit) {
    if (filled == bytes.size()) bytes.resize(std::min(limit, 2 * bytes.size()));
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failWithErrno(path);
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

void writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) failWithErrno(path);
    data.remove_prefix(static_cast<size_t>(put));
  }
}

void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) failWithErrno(folder);
}

// The account folder and its parents; the folder itself is the owner's
// alone, since the states name accounts and sessions.
void makeRoot(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::create_directories(root.parent_path(), error);
  if (error) throw std::system_error(error, root.parent_path().string());
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) failWithErrno(root);
}

std::filesystem::path temporaryOf(const std::filesystem::path& file) {
  return std::filesystem::path(file).concat(".tmp");
}

}  // namespace

std::filesystem::path FileDesktopStateStore::path(int64_t account) const {
  if (account < 1) throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidRequest);
  return root_ / (std::to_string(account) + ".json");
}

std::optional<std::string> FileDesktopStateStore::load(int64_t account) const {
  const std::filesystem::path file = path(account);
  // No symbolic links; a FIFO must not hold the open up.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) return std::nullopt;
  if (fd.get() < 0) failWithErrno(file);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) failWithErrno(file);
  // Only a regular file has a size to go by.
  if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) > kMaxBytes) {
    throw engine_bridge::APIError(engine_bridge::APIError::Kind::responseTooLarge);
  }
  // The file may have grown since fstat: one byte past the limit tells.
  std::string bytes =
      readAtMost(fd.get(), static_cast<size_t>(status.st_size), kMaxBytes + 1, file);
  if (bytes.size() > kMaxBytes)
    throw engine_bridge::APIError(engine_bridge::APIError::Kind::responseTooLarge);
  return bytes;
}

void FileDesktopStateStore::save(int64_t account, std::string_view data) const {
  if (data.size() > kMaxBytes)
    throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidRequest);
  makeRoot(root_);
  const std::filesystem::path file = path(account);
  // One temporary name per account, so a save killed half-way leaves at
  // most one file behind, which the next save replaces.
  const std::filesystem::path temporary = temporaryOf(file);
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) failWithErrno(temporary);
  FileDescriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) failWithErrno(temporary);
  try {
    writeAll(fd.get(), data, temporary);
    if (::fsync(fd.get()) != 0 || fd.close() != 0) failWithErrno(temporary);
    if (::rename(temporary.c_str(), file.c_str()) != 0) failWithErrno(file);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncFolder(root_);
}

void FileDesktopStateStore::remove(int64_t account) const {
  const std::filesystem::path file = path(account);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) failWithErrno(file);
  ::unlink(temporaryOf(file).c_str());
}

}  // namespace session
