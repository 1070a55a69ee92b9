// Errors of the update framework: a domain, a code, a message and the error
// that caused it, so a reader can walk the chain down to the root cause.
// Three domains are the framework's own:
// - kUpdateErrorDomain: the framework's situations (kNoUpdate, kDownload,
//   kSignature, kValidation and the installation codes below);
// - kURLErrorDomain: a failed network request, coded by the
//   QNetworkReply::NetworkError it ended with;
// - kFileSystemErrorDomain: a failed file operation, coded by errno, except
//   that running out of space (ENOSPC, EDQUOT) is kOutOfSpace.
// A value record; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::update {

inline constexpr char kUpdateErrorDomain[] = "app.kelbo.update";
inline constexpr char kURLErrorDomain[] = "app.kelbo.update.url";
inline constexpr char kFileSystemErrorDomain[] = "app.kelbo.update.files";

// Codes of kUpdateErrorDomain.
enum UpdateErrorCode : int64_t {
  // The feed offers nothing newer than the running build.
  kNoUpdate = 1001,
  // The updater cannot run: no feed URL, no usable public key, or an install
  // that is not self-contained and the user's.
  kConfiguration = 1002,
  // The feed or the archive could not be downloaded.
  kDownload = 2001,
  // A signature is missing or does not verify; also a found item refused
  // by the delegate.
  kSignature = 3001,
  // The feed or the archive is malformed, too large, of the wrong length,
  // or does not hold an install of this program at the item's build.
  kValidation = 3002,
  // The installer could not be started.
  kInstallerLaunch = 4001,
  // Staging the extracted install failed.
  kStaging = 4002,
};

// Code of kFileSystemErrorDomain for a write that ran out of space.
inline constexpr int64_t kOutOfSpace = 640;

struct UpdateError {
  std::string domain;
  int64_t code = 0;
  std::string message;
  std::shared_ptr<const UpdateError> underlying;

  static UpdateError framework(int64_t code, std::string message,
                               std::shared_ptr<const UpdateError> underlying = nullptr);
  // A file-system error from `errnoValue`, naming what was being done.
  static UpdateError fileSystem(int errnoValue, const std::string& what);
  static UpdateError url(int64_t networkError, std::string message);

  // This error wrapped as the underlying error of a framework error.
  UpdateError wrappedIn(int64_t frameworkCode, std::string message) const;
};

// Thrown where a call cannot return its error as a value.
struct UpdateFailure {
  UpdateError error;
};

}  // namespace platform::update
