/*
 * Creates and removes folders and replaces files whole. A write goes to a temporary file in the
 * target's own folder, is closed, then renamed over the target; a guard object removes the
 * temporary when the rename did not happen.
 */
#include "content/staging_file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace content {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must come straight after the failed call.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor and, unless kept, removes the temporary file.
class UnpublishedFile {
 public:
  explicit UnpublishedFile(const fs::path& beside) : path_(beside.string() + ".XXXXXX") {
    // Replaces the six X's in the buffer, so path_ holds the real name from here on.
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) fail("create temporary file");
  }
  ~UnpublishedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  UnpublishedFile(const UnpublishedFile&) = delete;
  UnpublishedFile& operator=(const UnpublishedFile&) = delete;

  // Call once, before publishAs(): it closes the descriptor at the end. A short write goes on with
  // the rest, so 4 of 10 bytes written leaves 6 for the next round.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) fail("write temporary file");
      bytes.remove_prefix(static_cast<size_t>(written));
    }
    const int fd = fd_;
    // Cleared before closing, so the destructor does not close the same number again when close()
    // fails.
    fd_ = -1;
    if (::close(fd) != 0) fail("close temporary file");
  }

  void publishAs(const fs::path& file) {
    if (::rename(path_.c_str(), file.c_str()) != 0) fail("rename temporary file");
    // The temporary name is gone after the rename, so the destructor has nothing to unlink.
    kept_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

void StagingFileSystem::makeFolders(const fs::path& folder) { fs::create_directories(folder); }

void StagingFileSystem::writeAtomically(const fs::path& file, std::string_view bytes) {
  UnpublishedFile temporary(file);
  temporary.write(bytes);
  temporary.publishAs(file);
}

void StagingFileSystem::removeFolder(const fs::path& folder) { fs::remove_all(folder); }

StagingFileSystem& realStagingFileSystem() {
  static StagingFileSystem real;
  return real;
}

}  // namespace content
