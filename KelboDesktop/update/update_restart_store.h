// What an update relaunch must bring back, and the file that carries it
// across the relaunch. Just before an update restarts the program, the
// before-restart hook saves an UpdateRestartIntent; the next launch takes it
// once, and only when it is small, well formed, meant for the build now
// running and less than a day old. The file is consumed by the first launch
// that can read it, valid or not.
//
// The file holds the account id and session key, so it is written owner-
// only (0600), atomically. `createdAt` is kept as the number the file holds
// (seconds since 2001-01-01 00:00:00 UTC) and written in its shortest
// round-trip form, so a saved intent taken back compares equal.
//
// A value type; any thread, one caller per file at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/json/decoding.h"

namespace update {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateOffset = 978'307'200;

// `when` as seconds since 2001-01-01 00:00:00 UTC, with fraction.
double referenceSeconds(std::chrono::system_clock::time_point when);

struct UpdateRestartIntent {
  std::string targetBuild;
  std::string accountID;
  std::string sessionKey;
  std::optional<int64_t> characterID;
  bool hidden = false;
  bool mainWindowVisible = false;
  // Seconds since 2001-01-01 00:00:00 UTC.
  double createdAt = 0;

  bool operator==(const UpdateRestartIntent&) const = default;

  static UpdateRestartIntent decode(const platform::json::Decoder& json);
  // Compact JSON; `characterID` is left out when absent. Throws
  // std::invalid_argument for a text that is not UTF-8 and for a time that
  // is not a finite number.
  std::string encode() const;
};

class UpdateRestartStore {
 public:
  static constexpr std::string_view kFileName = "update-restart.json";
  static constexpr size_t kMaxBytes = 8192;
  static constexpr double kMaxAgeSeconds = 86'400;

  // A failed save, with what failed in its text.
  class SaveError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  explicit UpdateRestartStore(std::filesystem::path url) : url_(std::move(url)) {}

  const std::filesystem::path& url() const { return url_; }

  // Creates the missing folders, then replaces the file atomically. Throws
  // SaveError.
  void save(const UpdateRestartIntent& intent) const;

  // Reads and removes the file; the intent when it is at most 8192 bytes,
  // decodes, names `build` exactly and was made less than a day before
  // `now` (not after it). A file that cannot be read, a symbolic link or
  // anything but a regular file is left where it is. Never throws.
  std::optional<UpdateRestartIntent> take(
      std::string_view build,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

 private:
  std::filesystem::path url_;
};

}  // namespace update
