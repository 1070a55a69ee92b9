/*
 * Carries out the outbox's file operations with POSIX calls and turns each failure into an
 * exception that holds the system's code and a path. Files are created and read without following
 * a link in the last part of their path, and a write never replaces an existing file. Nothing is
 * kept between calls, so the order of operations is up to the caller.
 */
#include "analytics-core/outbox_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace analytics {

namespace {

// Takes the code from errno, so nothing that may change errno can come between the failed call and
// this one.
[[noreturn]] void fail(const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), path.string());
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  // Negative when there is nothing to close: the open failed, or the descriptor was handed on.
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void PosixOutboxFiles::makeDirectories(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  // Goes down one part at a time: for a/b/c it makes a, a/b and a/b/c.
  for (const auto& part : directory) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The umask may have taken bits away; a new folder is 0700 exactly.
      if (::chmod(partial.c_str(), 0700) != 0) fail(partial);
    } else if (errno != EEXIST) {
      fail(partial);
    }
  }
  struct stat status {};
  // EEXIST above says only that the name is taken, perhaps by a file. Following links here lets a
  // link to a folder pass.
  if (::stat(directory.c_str(), &status) != 0) fail(directory);
  if (!S_ISDIR(status.st_mode)) {
    // No call has failed at this point, so the code for fail() is set by hand.
    errno = ENOTDIR;
    fail(directory);
  }
}

std::vector<OutboxFiles::Entry> PosixOutboxFiles::list(const std::filesystem::path& directory) {
  DIR* folder = ::opendir(directory.c_str());
  if (!folder) fail(directory);
  std::vector<Entry> entries;
  // readdir returns null both at the end and on an error; only errno tells the two apart, so it
  // has to be zero beforehand.
  errno = 0;
  while (auto* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      // closedir may overwrite errno, so the code is kept across it.
      int error = errno;
      ::closedir(folder);
      errno = error;
      fail(directory / name);
    }
    entries.push_back(Entry{name, S_ISREG(status.st_mode), static_cast<uint64_t>(status.st_size)});
    errno = 0;
  }
  int error = errno;
  ::closedir(folder);
  if (error != 0) {
    errno = error;
    fail(directory);
  }
  // The system's listing order is arbitrary; a fixed order keeps recovery
  // repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

void PosixOutboxFiles::write(const std::filesystem::path& file, const std::string& bytes) {
  // O_EXCL makes the call fail when the name is already taken, even by a link.
  Descriptor out{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (out.fd < 0) fail(file);
  size_t written = 0;
  while (written < bytes.size()) {
    auto result = ::write(out.fd, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) fail(file);
    // A write may take fewer bytes than offered: after 4 of 10, the next round starts at offset 4
    // with 6 left.
    written += static_cast<size_t>(result);
  }
  // close can report a write error that came late, so its result is checked here. The descriptor
  // is taken out first, or the destructor would close it a second time.
  int descriptor = std::exchange(out.fd, -1);
  if (::close(descriptor) != 0) fail(file);
}

void PosixOutboxFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail(to);
}

void PosixOutboxFiles::chmod(const std::filesystem::path& file, unsigned mode) {
  if (::chmod(file.c_str(), mode) != 0) fail(file);
}

std::string PosixOutboxFiles::read(const std::filesystem::path& file, size_t limit) {
  Descriptor in{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (in.fd < 0) fail(file);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto result = ::read(in.fd, buffer, sizeof buffer);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) fail(file);
    if (result == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(result));
    // Checked after each chunk, so a large file is not read to its end. With a limit of 100,000,
    // reading stops at 131,072 bytes, after the second full chunk; exactly `limit` bytes still
    // pass.
    if (bytes.size() > limit) {
      errno = EFBIG;
      fail(file);
    }
  }
}

bool PosixOutboxFiles::remove(const std::filesystem::path& path) {
  std::error_code error;
  auto removed = std::filesystem::remove_all(path, error);
  // Has to come before the count is used: on an error remove_all returns the largest value, which
  // would look like a success.
  if (error) throw std::system_error(error, path.string());
  return removed > 0;
}

}  // namespace analytics
