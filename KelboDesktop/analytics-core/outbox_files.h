// The few file operations the analytics outbox performs, behind an
// interface so that tests can make any one of them fail. PosixOutboxFiles
// is the real one. Errors are std::system_error with the system's code.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace analytics {

class OutboxFiles {
 public:
  struct Entry {
    std::string name;
    // From lstat: a symbolic link is never a regular file.
    bool regularFile = false;
    uint64_t size = 0;
  };

  virtual ~OutboxFiles() = default;
  // Creates `directory` and its missing parents with mode 0700; an existing
  // one is used unchanged.
  virtual void makeDirectories(const std::filesystem::path& directory) = 0;
  // The entries directly inside `directory`, hidden ones included.
  virtual std::vector<Entry> list(const std::filesystem::path& directory) = 0;
  // Creates `file` with mode 0600 (it must not exist) and writes `bytes`.
  virtual void write(const std::filesystem::path& file, const std::string& bytes) = 0;
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual void chmod(const std::filesystem::path& file, unsigned mode) = 0;
  // The whole contents of a regular file, read without following a link;
  // EFBIG when it holds more than `limit` bytes.
  virtual std::string read(const std::filesystem::path& file, size_t limit) = 0;
  // Deletes `path`: a folder with its contents, a link as a link. False
  // when nothing was there.
  virtual bool remove(const std::filesystem::path& path) = 0;
};

class PosixOutboxFiles : public OutboxFiles {
 public:
  void makeDirectories(const std::filesystem::path& directory) override;
  std::vector<Entry> list(const std::filesystem::path& directory) override;
  void write(const std::filesystem::path& file, const std::string& bytes) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void chmod(const std::filesystem::path& file, unsigned mode) override;
  std::string read(const std::filesystem::path& file, size_t limit) override;
  bool remove(const std::filesystem::path& path) override;
};

}  // namespace analytics
