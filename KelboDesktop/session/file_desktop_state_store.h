// The per-account desktop state on disk: one file per account,
// <library>/accounts/<id>.json, holding exactly the bytes of the account's
// last save (at most 4 MiB). The store never looks inside the bytes.
//
// Saves are atomic and durable: the bytes go to a temporary file (0600) in
// the same folder, which is synced, renamed over the account's file, and
// the folder synced, so that after a crash or power loss the file holds the
// old or the new bytes whole. A temporary file a killed save left behind is
// never read and is replaced by the next save of that account.
//
// Loads never follow a symbolic link, never block on a FIFO or a device and
// never read more than one byte past the limit, however the file changes
// meanwhile.
//
// Errors: an account id below 1 and a save above the limit are APIError
// invalidRequest, a file above the limit or not a regular file is
// responseTooLarge; everything the file system refuses is its own
// std::system_error. The store keeps no mutable state: any thread, though
// its one user calls it from the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace session {

class DesktopStateStore {
 public:
  virtual ~DesktopStateStore() = default;
  // The account's stored bytes; none when it has no file.
  virtual std::optional<std::string> load(int64_t account) const = 0;
  // Replaces the account's file with `data`.
  virtual void save(int64_t account, std::string_view data) const = 0;
  // Deletes the account's file when there is one.
  virtual void remove(int64_t account) const = 0;
};

class FileDesktopStateStore final : public DesktopStateStore {
 public:
  static constexpr size_t kMaxBytes = 4194304;

  // `library` is the application's library folder; the files live in its
  // "accounts" folder. Touches nothing on disk.
  explicit FileDesktopStateStore(const std::filesystem::path& library)
      : root_(library / "accounts") {}

  std::optional<std::string> load(int64_t account) const override;
  void save(int64_t account, std::string_view data) const override;
  void remove(int64_t account) const override;

  const std::filesystem::path& root() const { return root_; }
  // The file of `account` ("42.json"); APIError invalidRequest below 1.
  std::filesystem::path path(int64_t account) const;

 private:
  std::filesystem::path root_;
};

}  // namespace session
