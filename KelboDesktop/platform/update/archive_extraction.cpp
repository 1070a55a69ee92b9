/*
 * Copies an archive to disk through two libarchive handles, a reader and a disk writer, with the
 * checks placed between them. run() takes one header at a time; write() cleans the name, checks
 * the entry and its declared size, points it into the folder and lets copyData() move the
 * contents. The counters span the whole archive, so the limits bind the total and not a single
 * entry. Problems are thrown as UpdateFailure, and extractArchive turns them into its return value
 * after removing the folder.
 */
#include "platform/update/archive_extraction.h"

#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::update {

namespace {

namespace fs = std::filesystem;

struct ReaderFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

constexpr size_t kReadBlock = 256 * 1024;

UpdateFailure refused(const std::string& why) {
  return {UpdateError::framework(kValidation, "The update archive was refused: " + why)};
}

// Falls back to EIO when libarchive recorded no error number, so the failure never carries the
// code 0.
UpdateError writeFailure(archive* writer, const std::string& what) {
  const int error = archive_errno(writer) != 0 ? archive_errno(writer) : EIO;
  return UpdateError::fileSystem(error, what)
      .wrappedIn(kStaging, "The update could not be unpacked");
}

// The entry's path inside the folder: leading "./" removed; none for "."
// itself. Throws for an absolute path, "..", or an empty part.
std::optional<std::string> relativeName(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  // "./" becomes empty once its prefix is gone: it names the folder itself, which already exists.
  if (name.empty() || name == ".") return std::nullopt;
  // Tested after the prefix is removed, so ".//x", which turns into "/x", is caught as well.
  if (name.front() == '/') throw refused("absolute path " + std::string(name));
  // Any ".." is refused, even one that would end up inside, such as "a/../b".
  for (const auto& part : fs::path(name)) {
    if (part == ".." || part.empty()) throw refused("path leaving the folder " + std::string(name));
  }
  return std::string(name);
}

// Whether a link at `name` pointing to `target` resolves inside the folder,
// judged from the text alone.
bool staysInside(const std::string& name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Counts folders below the root, starting from the link's own folder. For "share/up" to
  // "../lib/./libx.so.1" the depth goes 1, 0, 1, 2, so it stays inside; for "a/link" to
  // "../../etc" it goes 1, 0, -1. Testing at every step matters, because a later part could bring
  // the count back up.
  int depth = 0;
  for (const auto& part : fs::path(name).parent_path() / fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

void checkEntry(archive_entry* entry, const std::string& name) {
  const mode_t type = archive_entry_filetype(entry);
  // Comes before the type test, since a hard link can be marked as a regular file and would pass
  // it.
  if (archive_entry_hardlink(entry) != nullptr) throw refused("hard link " + name);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    throw refused("special file " + name);
  }
  // The writer restores permissions from the archive, so these bits would otherwise reach the
  // disk.
  if ((archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0) {
    throw refused("set-user or set-group bit on " + name);
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !staysInside(name, target)) {
      throw refused("symbolic link leaving the folder " + name);
    }
  }
}

// One extraction, meant for a single run(): the handles and counters are used up by it.
class Extraction {
 public:
  Extraction(const fs::path& archivePath, const fs::path& folder, const ExtractionLimits& limits,
             const std::function<void(double)>& progress)
      : folder_(folder), limits_(limits), progress_(progress) {
    std::error_code error;
    archiveBytes_ = fs::file_size(archivePath, error);
    if (error) throw UpdateFailure{UpdateError::fileSystem(error.value(), "read the archive")};
    reader_.reset(archive_read_new());
    writer_.reset(archive_write_disk_new());
    archive_read_support_format_tar(reader_.get());
    archive_read_support_filter_xz(reader_.get());
    archive_read_support_filter_gzip(reader_.get());
    archive_read_support_filter_zstd(reader_.get());
    // Modes and times come from the archive. The remaining flags make the writer itself refuse
    // ".." and paths through symbolic links, and leave existing files alone, in addition to the
    // checks on each entry's text.
    archive_write_disk_set_options(writer_.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                      ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                      ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                      ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(reader_.get(), archivePath.c_str(), kReadBlock) != ARCHIVE_OK) {
      throw refused(archive_error_string(reader_.get()));
    }
  }

  void run() {
    archive_entry* entry = nullptr;
    while (true) {
      const int status = archive_read_next_header(reader_.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      // Anything but a clean result refuses the archive, libarchive's warnings included.
      if (status != ARCHIVE_OK) throw refused(archive_error_string(reader_.get()));
      // The reader also accepts a plain tar without any compression filter; this turns it away
      // before its first entry is written.
      if (archive_filter_code(reader_.get(), 0) == ARCHIVE_FILTER_NONE) {
        throw refused("not compressed with xz, gzip or zstd");
      }
      // Every header counts, even a "./" entry that write() then skips.
      if (++entries_ > limits_.maxEntries) throw refused("more entries than allowed");
      write(entry);
      report();
    }
    // Closing is where libarchive applies postponed work such as folder modes and times, so its
    // result counts as part of the extraction.
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) {
      throw UpdateFailure{writeFailure(writer_.get(), "finish unpacking")};
    }
  }

 private:
  void write(archive_entry* entry) {
    const auto name = relativeName(archive_entry_pathname(entry));
    if (!name) return;
    checkEntry(entry, *name);
    // Refuses by declared size before the file is created: with a cap of 1048576 and 1048575 bytes
    // written, one byte is left and a two-byte entry fails. The subtraction cannot wrap, as
    // copyData() throws once written_ passes the cap.
    if (archive_entry_size(entry) < 0 ||
        static_cast<uint64_t>(archive_entry_size(entry)) > limits_.maxBytes - written_) {
      throw refused("more bytes than allowed");
    }
    // The name was checked in its relative form; only now is it placed under the folder for the
    // writer.
    archive_entry_set_pathname(entry, (folder_ / *name).c_str());
    if (archive_write_header(writer_.get(), entry) != ARCHIVE_OK) {
      throw UpdateFailure{writeFailure(writer_.get(), "unpack " + *name)};
    }
    if (archive_entry_filetype(entry) == AE_IFREG) copyData(*name);
    if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK) {
      throw UpdateFailure{writeFailure(writer_.get(), "unpack " + *name)};
    }
  }

  void copyData(const std::string& name) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int status = archive_read_data_block(reader_.get(), &block, &size, &offset);
      if (status == ARCHIVE_EOF) return;
      if (status != ARCHIVE_OK) throw refused(archive_error_string(reader_.get()));
      // Counted before the block is written, so the block that crosses the cap never reaches the
      // disk.
      written_ += size;
      if (written_ > limits_.maxBytes) throw refused("more bytes than allowed");
      if (archive_write_data_block(writer_.get(), block, size, offset) != ARCHIVE_OK) {
        throw UpdateFailure{writeFailure(writer_.get(), "unpack " + name)};
      }
      report();
    }
  }

  void report() {
    // An archive size of zero would make the division below meaningless.
    if (!progress_ || archiveBytes_ == 0) return;
    // Filter -1 is the one nearest the file, so this counts compressed bytes and can be compared
    // with the archive's size.
    const auto read = static_cast<double>(archive_filter_bytes(reader_.get(), -1));
    progress_(std::min(1.0, read / static_cast<double>(archiveBytes_)));
  }

  const fs::path folder_;
  const ExtractionLimits limits_;
  // Only a reference: the caller's function must outlive this object, as it does in
  // extractArchive.
  const std::function<void(double)>& progress_;
  uint64_t archiveBytes_ = 0;
  uint64_t written_ = 0;
  uint64_t entries_ = 0;
  std::unique_ptr<archive, ReaderFree> reader_;
  std::unique_ptr<archive, WriterFree> writer_;
};

}  // namespace

std::optional<UpdateError> extractArchive(const fs::path& archive, const fs::path& folder,
                                          const ExtractionLimits& limits,
                                          const std::function<void(double)>& progress) {
  try {
    // Lives inside the try block, so a throw frees both handles before the folder is removed.
    Extraction extraction(archive, folder, limits, progress);
    extraction.run();
    return std::nullopt;
  } catch (const UpdateFailure& failure) {
    std::error_code ignored;
    // A failed removal is ignored so that the error that stopped the extraction is the one
    // returned.
    fs::remove_all(folder, ignored);
    return failure.error;
  }
}

}  // namespace platform::update
