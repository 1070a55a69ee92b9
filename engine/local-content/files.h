// File-level operations of the content library: hashing, bounded reads,
// fingerprints, verification, verified copies, atomic durable writes, folder
// syncs and the wall clock. Every function is thread-safe; I/O failures come
// back as the operating system's error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "local-content/error.h"

namespace local_content::files {

inline constexpr size_t kChunkSize = 65536;

// The lowercase SHA-256 text of `bytes`.
std::string digest(std::string_view bytes);

// The whole file, refused with "File exceeds input limit" when larger than
// `limit` before reading and "File grew beyond input limit" when more than
// `limit` bytes arrive.
Result<std::string> read(const std::filesystem::path& path, uint64_t limit);

// "dev:ino:size:sec:nsec" of the path itself, symbolic links not followed;
// "Object is not an owned regular file" for anything but a regular file.
Result<std::string> fingerprint(const std::filesystem::path& path);

// Checks size ("Object size mismatch", without reading) then content
// ("Object SHA-256 mismatch"). Symbolic links are followed.
Result<void> verify(const std::filesystem::path& path, std::string_view hash, uint64_t size);

// Copies `source` to `destination` (created or truncated) while hashing:
// "Source grew" as soon as more than `size` bytes arrive, before that chunk is
// written; "Import SHA-256 mismatch" for a short source or another hash. On
// success the destination's data is synced. Neither renames nor syncs the
// folder; on failure the destination is left as far as it was written.
Result<void> copy_verified(const std::filesystem::path& source,
                           const std::filesystem::path& destination, std::string_view hash,
                           uint64_t size);

// The temporary file of an atomic write: `target` with its extension replaced
// by "pending" (config.json -> config.pending).
std::filesystem::path pending_path(const std::filesystem::path& target);

// The system calls of an atomic write after the pending file is open. Each
// returns 0 or an errno value. The defaults call the system; a test derives
// from it to fail one chosen step.
class Io {
 public:
  virtual ~Io() = default;
  virtual int write_all(int fd, std::string_view bytes);
  virtual int datasync(int fd);
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual int sync_dir(const std::filesystem::path& folder);
};

// Writes `bytes` to the pending file, syncs it, renames it onto `target` and
// syncs the folder. The target holds its old bytes until the rename; on
// failure the pending file stays. A target whose own extension is "pending"
// is refused (it would be rewritten in place).
Result<void> persist(const std::filesystem::path& target, std::string_view bytes);
Result<void> persist(const std::filesystem::path& target, std::string_view bytes, Io& io);

// Flushes a folder so that new names in it survive a power loss.
Result<void> sync_dir(const std::filesystem::path& folder);

// Creates `folder` and its parents (0777 before the file-creation mask).
Result<void> create_folder(const std::filesystem::path& folder);

// Writes a small hidden file in `folder` and deletes it again: 0, or the
// errno of the step that failed. A volume turned read-only by a file-system
// error still claims to be writable to statvfs and access; a write tells.
int probe_write(const std::filesystem::path& folder);

// Whole seconds since the Unix epoch; 0 before it.
uint64_t now();

}  // namespace local_content::files

namespace local_content::model {

// "json", "mp4" or "png" from the last segment's text after its last "."
// (case-sensitive; a segment whose only "." is its first character has no
// extension), otherwise "bin".
std::string object_extension(std::string_view name_or_path);

// The object's path below the folder "library": "objects/ab/<hash>.<ext>".
std::string object_location(std::string_view hash, std::string_view extension);

}  // namespace local_content::model
