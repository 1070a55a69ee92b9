/*
 * Fills a temporary file beside the target and renames it over the target only after mode, content
 * and sync have all succeeded.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace local_service {

void writeAtomically(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  // The same folder means the same file system, which rename needs.
  auto temporary = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path.string() + ": cannot be written");
  bool written = ::fchmod(fd, mode) == 0 &&
                 ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  ::close(fd);
  // Either failure removes the temporary file before throwing.
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error(path.string() + ": cannot be written");
  }
}

}  // namespace local_service
