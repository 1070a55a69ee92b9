/*
 * Reads, hashes, copies and atomically replaces files through POSIX calls, turning errno values
 * into the library's error. Read loops go through read_up_to(), where a count below the request
 * means end of file, and writes go through write_fully(), which finishes partial writes.
 * Descriptors opened by open_file() are owned by Fd and close on early returns. persist() gets
 * durability from a strict order: write, sync, close, rename, sync the folder. The last two
 * functions derive an object's extension and its path in the library.
 */
#include "local-content/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "support/sha256.h"

namespace local_content::files {
namespace {

// Owns a descriptor and closes it on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left with -1, which the destructor skips, so the descriptor is closed once.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// `mode` matters only with O_CREAT. An open interrupted by a signal is retried, and O_CLOEXEC
// keeps the descriptor out of programs started later.
Result<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return support::fail(Error::os(errno));
  return Fd(fd);
}

// Asks the open descriptor, not the path, so the size belongs to the file being read even if the
// path is replaced meanwhile.
Result<struct stat> stat_of(const Fd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return support::fail(Error::os(errno));
  return st;
}

// Reads until `size` bytes have arrived or the file ends.
Result<size_t> read_up_to(const Fd& fd, char* buffer, size_t size) {
  size_t done = 0;
  // One read may return fewer bytes than asked before the end of the file. Looping until the
  // buffer is full lets callers take a short count as the end.
  while (done < size) {
    ssize_t n = ::read(fd.get(), buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return support::fail(Error::os(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// 0 or the errno of the failed write.
int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the bytes; the rest goes out in the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int sync_folder(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // errno is saved before close(), which could overwrite it.
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// The memory is left uninitialised, so only the bytes a read has filled may be used.
std::unique_ptr<char[]> chunk_buffer() {
  return std::make_unique_for_overwrite<char[]>(kChunkSize);
}

}  // namespace

std::string digest(std::string_view bytes) { return support::sha256::hex(bytes); }

Result<std::string> read(const std::filesystem::path& path, uint64_t limit) {
  KELBO_ASSIGN_OR_RETURN(Fd fd, open_file(path, O_RDONLY));
  KELBO_ASSIGN_OR_RETURN(struct stat st, stat_of(fd));
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > limit) return support::fail(Error("File exceeds input limit"));

  // One byte past the limit is enough to tell a file that grew since its size
  // was taken (or one that has no size, such as a pipe).
  const uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::string bytes;
  // The extra byte lets one pass also see the end: for a file of 10 bytes, 11 are requested, 10
  // arrive, and the short count ends the loop. Only a file that grew, or one without a size, goes
  // on in chunks.
  uint64_t want = size + 1;  // the whole file at once, then chunks
  while (bytes.size() < cap) {
    want = std::min(want, cap - bytes.size());
    const size_t old = bytes.size();
    bytes.resize(old + want);
    KELBO_ASSIGN_OR_RETURN(size_t got, read_up_to(fd, bytes.data() + old, want));
    // Cuts off the part that was not filled, so the string's size is the number of bytes read so
    // far.
    bytes.resize(old + got);
    if (got < want) break;
    want = kChunkSize;
  }
  if (bytes.size() > limit) return support::fail(Error("File grew beyond input limit"));
  return bytes;
}

Result<std::string> fingerprint(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return support::fail(Error::os(errno));
  // lstat() reports a symbolic link as itself, so a link is refused here even when it points to a
  // regular file.
  if (!S_ISREG(st.st_mode)) return support::fail(Error("Object is not an owned regular file"));
  // The casts fix the printed form whatever the platform's types are. The time stays signed
  // because it can lie before the epoch.
  return std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" +
         std::to_string(static_cast<uint64_t>(st.st_ino)) + ":" +
         std::to_string(static_cast<uint64_t>(st.st_size)) + ":" +
         std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec)) + ":" +
         std::to_string(static_cast<int64_t>(st.st_mtim.tv_nsec));
}

Result<void> verify(const std::filesystem::path& path, std::string_view hash, uint64_t size) {
  KELBO_ASSIGN_OR_RETURN(Fd fd, open_file(path, O_RDONLY));
  KELBO_ASSIGN_OR_RETURN(struct stat st, stat_of(fd));
  // The cheap check comes first, so a file of the wrong size is never hashed.
  if (static_cast<uint64_t>(st.st_size) != size) {
    return support::fail(Error("Object size mismatch"));
  }
  support::sha256::Hasher hasher;
  auto buffer = chunk_buffer();
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(size_t got, read_up_to(fd, buffer.get(), kChunkSize));
    hasher.update(buffer.get(), got);
    // A file of exactly 65536 bytes fills the first chunk, then gives an empty one that adds
    // nothing to the hash and ends the loop.
    if (got < kChunkSize) break;
  }
  // A text comparison: `hash` must have the same letter case as the hasher's output.
  if (hasher.finish_hex() != hash) return support::fail(Error("Object SHA-256 mismatch"));
  return {};
}

Result<void> copy_verified(const std::filesystem::path& source,
                           const std::filesystem::path& destination, std::string_view hash,
                           uint64_t size) {
  // The source is opened first, so a missing source fails before the destination is created or
  // truncated.
  KELBO_ASSIGN_OR_RETURN(Fd in, open_file(source, O_RDONLY));
  KELBO_ASSIGN_OR_RETURN(Fd out, open_file(destination, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  support::sha256::Hasher hasher;
  auto buffer = chunk_buffer();
  uint64_t total = 0;
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(size_t got, read_up_to(in, buffer.get(), kChunkSize));
    total += got;
    // Checked before writing, so the destination never holds more than `size`.
    if (total > size) return support::fail(Error("Source grew"));
    if (int err = write_fully(out.get(), {buffer.get(), got})) {
      return support::fail(Error::os(err));
    }
    hasher.update(buffer.get(), got);
    if (got < kChunkSize) break;
  }
  // A source that ended early is caught by its size and reported with the same message as a wrong
  // hash.
  if (total != size || hasher.finish_hex() != hash) {
    return support::fail(Error("Import SHA-256 mismatch"));
  }
  // Without this the call could succeed while the data is still only in memory, and a rename by
  // the caller could then outlive the content in a crash.
  if (::fdatasync(out.get()) != 0) return support::fail(Error::os(errno));
  return {};
}

// Works on a copy, since replace_extension() changes the path it is called on. Targets that differ
// only in extension share one pending file, so their writes must not overlap.
std::filesystem::path pending_path(const std::filesystem::path& target) {
  return std::filesystem::path(target).replace_extension("pending");
}

int Io::write_all(int fd, std::string_view bytes) { return write_fully(fd, bytes); }

int Io::datasync(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

int Io::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Io::sync_dir(const std::filesystem::path& folder) { return sync_folder(folder); }

Result<void> persist(const std::filesystem::path& target, std::string_view bytes) {
  Io io;
  return persist(target, bytes, io);
}

Result<void> persist(const std::filesystem::path& target, std::string_view bytes, Io& io) {
  const std::filesystem::path pending = pending_path(target);
  // Opening the pending file truncates it, so with equal paths the old content would be lost
  // before the new is complete.
  if (pending == target) return support::fail(Error::os(EINVAL));
  {
    // The inner block ends the life of `fd`, closing the pending file before the rename.
    KELBO_ASSIGN_OR_RETURN(Fd fd, open_file(pending, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (int err = io.write_all(fd.get(), bytes)) return support::fail(Error::os(err));
    // Must come before the rename; otherwise a crash could leave the target's name on incomplete
    // data.
    if (int err = io.datasync(fd.get())) return support::fail(Error::os(err));
  }
  if (int err = io.rename(pending, target)) return support::fail(Error::os(err));
  std::filesystem::path folder = target.parent_path();
  // A bare name such as "config.json" has an empty parent, which cannot be opened; it lies in the
  // current folder.
  if (folder.empty()) folder = ".";
  // By now the rename is done, so an error here means the target already holds the new bytes but
  // the new name may not survive a power loss.
  if (int err = io.sync_dir(folder)) return support::fail(Error::os(err));
  return {};
}

Result<void> sync_dir(const std::filesystem::path& folder) {
  if (int err = sync_folder(folder)) return support::fail(Error::os(err));
  return {};
}

Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists counts as success, so repeated calls are harmless.
  std::filesystem::create_directories(folder, ec);
  if (ec) return support::fail(Error::os(ec.value()));
  return {};
}

int probe_write(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / ".write-probe";
  // O_NOFOLLOW makes the open fail if the probe's name is a symbolic link, so no file elsewhere is
  // truncated.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int error = ::write(fd, "probe", 5) == 5 ? 0 : errno;
  // The first error is kept, while closing and deleting are still attempted after a failed write.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (::unlink(probe.c_str()) != 0 && error == 0) error = errno;
  return error;
}

uint64_t now() {
  using namespace std::chrono;
  const auto seconds_since_epoch =
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // A negative count cast directly would wrap: -1 would become 18446744073709551615.
  return seconds_since_epoch < 0 ? 0 : static_cast<uint64_t>(seconds_since_epoch);
}

}  // namespace local_content::files

namespace local_content::model {

std::string object_extension(std::string_view name_or_path) {
  const size_t slash = name_or_path.rfind('/');
  // Only the last segment counts, so the dot in "a.b/video" is not taken for an extension and the
  // result is "bin".
  const std::string_view segment =
      slash == std::string_view::npos ? name_or_path : name_or_path.substr(slash + 1);
  const size_t dot = segment.rfind('.');
  // A dot that opens the segment marks a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return "bin";
  const std::string_view extension = segment.substr(dot + 1);
  // Other extensions fall back to "bin", so "bark.m4a" is stored as "bin" and so is "VIDEO.MP4".
  if (extension == "json" || extension == "mp4" || extension == "png")
    return std::string(extension);
  return "bin";
}

std::string object_location(std::string_view hash, std::string_view extension) {
  std::string location = "objects/";
  // The first two characters of the hash name a subfolder, which spreads objects over many
  // folders. The hash is used as given, without a check of its length or characters.
  location.append(hash.substr(0, 2)).append("/").append(hash).append(".").append(extension);
  return location;
}

}  // namespace local_content::model
