// Helpers of the outbox and provider tests: items with a chosen event time
// and size, a temporary folder, and real files that fail on request.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "analytics-core/outbox_files.h"

namespace analytics::testing {

using WallTime = std::chrono::system_clock::time_point;

inline WallTime wallTime(int64_t milliseconds) {
  return WallTime(std::chrono::milliseconds(milliseconds));
}

// An item whose one event happened at `timeMs`, padded so that the item is
// `bytes` long when given (at least 60).
inline std::string item(int64_t timeMs, size_t bytes = 0, const std::string& tag = "") {
  std::string head = R"({"events":[{"event":"e","local_time_ms":)" + std::to_string(timeMs) +
                     R"(,"params":"{}"}],"tag":")" + tag;
  std::string tail = R"("})";
  std::string text = head + tail;
  if (bytes > text.size()) text = head + std::string(bytes - text.size(), 'x') + tail;
  return text;
}

inline std::vector<std::string> items(size_t count, int64_t timeMs) {
  std::vector<std::string> result;
  for (size_t i = 0; i < count; ++i) result.push_back(item(timeMs, 0, std::to_string(i)));
  return result;
}

inline unsigned modeOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

inline std::string slurp(const std::filesystem::path& path) {
  PosixOutboxFiles files;
  return files.read(path, 1 << 30);
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  PosixOutboxFiles files;
  files.write(path, bytes);
}

// Names of the entries of `directory`, sorted.
inline std::vector<std::string> names(const std::filesystem::path& directory) {
  std::vector<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    result.push_back(entry.path().filename().string());
  }
  std::sort(result.begin(), result.end());
  return result;
}

// A fresh folder under the system's temporary one, deleted at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelbo-outbox-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category());
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Real files; the operation named by `failing` fails with EIO at its n-th
// call from now (1 = the next one). A refusing volume fails every change
// (making folders that are not there yet, writing, renaming, changing
// modes, deleting) with one error, as a read-only or full one does, until
// healed; like a volume turned read-only by a file-system error, nothing
// but the failed change tells.
class FaultyFiles : public PosixOutboxFiles {
 public:
  enum class Operation { makeDirectories, list, write, rename, chmod, read, remove };

  void failAt(Operation operation, int call = 1) {
    std::lock_guard lock(mutex_);
    countdown_[operation] = call;
  }
  void refuse(int code) {
    std::lock_guard lock(mutex_);
    refusal_ = code;
  }
  void heal() {
    std::lock_guard lock(mutex_);
    countdown_.clear();
    refusal_ = 0;
  }

  void makeDirectories(const std::filesystem::path& d) override {
    // An existing folder is used however the volume refuses: mkdir answers
    // that it exists first.
    check(Operation::makeDirectories, d, !std::filesystem::is_directory(d));
    PosixOutboxFiles::makeDirectories(d);
  }
  std::vector<Entry> list(const std::filesystem::path& d) override {
    check(Operation::list, d);
    return PosixOutboxFiles::list(d);
  }
  void write(const std::filesystem::path& f, const std::string& bytes) override {
    check(Operation::write, f);
    PosixOutboxFiles::write(f, bytes);
  }
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    check(Operation::rename, to);
    PosixOutboxFiles::rename(from, to);
  }
  void chmod(const std::filesystem::path& f, unsigned mode) override {
    check(Operation::chmod, f);
    PosixOutboxFiles::chmod(f, mode);
  }
  std::string read(const std::filesystem::path& f, size_t limit) override {
    check(Operation::read, f);
    return PosixOutboxFiles::read(f, limit);
  }
  bool remove(const std::filesystem::path& p) override {
    check(Operation::remove, p);
    return PosixOutboxFiles::remove(p);
  }

 private:
  void check(Operation operation, const std::filesystem::path& path, bool refusable = true) {
    std::lock_guard lock(mutex_);
    const bool changes = operation != Operation::list && operation != Operation::read;
    if (refusal_ != 0 && changes && refusable) {
      throw std::system_error(refusal_, std::generic_category(), path.string());
    }
    auto found = countdown_.find(operation);
    if (found == countdown_.end() || --found->second != 0) return;
    countdown_.erase(found);
    throw std::system_error(EIO, std::generic_category(), path.string());
  }

  std::mutex mutex_;
  std::map<Operation, int> countdown_;
  int refusal_ = 0;
};

}  // namespace analytics::testing
