// The ban on restoring the stored session at launch. Signing out and an
// expired session set it, so a copy of the credentials that could not be
// deleted is never brought back; a new sign-in lifts it. The holder calls
// it from its worker thread, one call at a time; calls may block.
//
// FileCredentialRestoreGuard keeps the ban as a marker file,
// "identity/restore-blocked" under the library folder: one byte 0x01,
// written atomically (a temporary file beside it, synced, renamed into
// place, then the folder synced), mode 0600 in a folder created 0700. Only
// its existence counts, and nothing standing at the path is ever followed:
// a folder or a link there, dangling or not, is a ban, and allow() removes
// the link itself, never its target. File-system failures are thrown as
// std::filesystem::filesystem_error. The guard holds no state but its path.
#pragma once

#include <filesystem>

namespace account {

class CredentialRestoreGuard {
 public:
  virtual ~CredentialRestoreGuard() = default;
  // True while restoring is forbidden.
  virtual bool blocked() = 0;
  // Forbids restoring from now on, across launches.
  virtual void block() = 0;
  // Lifts the ban; nothing to lift is no error.
  virtual void allow() = 0;
};

class FileCredentialRestoreGuard final : public CredentialRestoreGuard {
 public:
  // `directory` is the library folder.
  explicit FileCredentialRestoreGuard(const std::filesystem::path& directory);

  const std::filesystem::path& url() const { return url_; }

  // Anything at the marker's path is true; only "no such file" is false.
  bool blocked() override;
  void block() override;
  void allow() override;

 private:
  std::filesystem::path url_;
};

}  // namespace account
