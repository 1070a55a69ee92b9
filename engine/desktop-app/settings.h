// The user's desktop preferences and their synchronisation with the server:
// a preference patch, the server's settings, one upload, and the sync state
// the desktop state carries (the server's last settings, the preferences in
// effect here, edits not yet uploaded, at most one upload in flight). The
// reducer changes the sync state only through its operations; a refused
// operation changes nothing. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop-app/error.h"
#include "support/json.h"

namespace desktop_app::settings {

namespace json = support::json;

// A patch: each field set or unset. Read from an object or an array of 0 to
// 3 values (null means unset); written with only the set fields, so the
// empty patch is {}.
struct Preferences {
  std::optional<int64_t> selected_character_id;  // 0 names no pet
  std::optional<std::string> language;           // "system" or a registry code
  std::optional<uint16_t> size_points;

  static json::Result<Preferences> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const Preferences&) const = default;

  // Every set field within bounds: id at least 0, size 180 to 480, language
  // "system" or a code of the language registry (byte for byte).
  bool valid() const;
  bool empty() const;
  // Fields set in `other` overwrite this patch's.
  void merge(const Preferences& other);
};

struct RemoteSettings {
  Preferences preferences;
  bool selected_character_valid = false;

  static json::Result<RemoteSettings> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const RemoteSettings&) const = default;
};

struct Submission {
  std::string request_id;
  Preferences patch;

  static json::Result<Submission> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const Submission&) const = default;
};

class SyncState {
 public:
  // Longest request id an upload accepts, in bytes.
  static constexpr size_t kMaxRequestId = 64;

  SyncState() = default;  // the empty sync state
  SyncState(RemoteSettings remote, Preferences local, Preferences pending,
            std::optional<Submission> in_flight, bool loaded);

  static json::Result<SyncState> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const SyncState&) const = default;

  const RemoteSettings& remote() const { return remote_; }
  const Preferences& local() const { return local_; }
  const Preferences& pending() const { return pending_; }
  const std::optional<Submission>& in_flight() const { return in_flight_; }
  bool loaded() const { return loaded_; }

  // A local change: a valid patch that sets at least one field is merged
  // onto `local` and `pending`; anything else is "invalid_preferences".
  Result<void> edit(const Preferences& patch);
  // The server's settings arrived. Answers whether its preferences were
  // adopted into `local`, which happens only with nothing pending and
  // nothing in flight.
  Result<bool> remote(const RemoteSettings& settings);
  // Starts an upload of `pending` when loaded, something is pending and
  // nothing is in flight; otherwise answers nothing without looking at the
  // id. The id must be 1 to 64 bytes.
  Result<std::optional<Submission>> begin(std::string_view request_id);
  // The upload under that id succeeded; another id is ignored.
  Result<void> complete(std::string_view request_id, const RemoteSettings& settings);
  // The upload under that id (or any, without an id) failed: its patch goes
  // back to `pending`, under the edits made since.
  void failed(std::optional<std::string_view> request_id);
  // The server refused the upload under that id: as `failed`, and the
  // server's settings must be loaded again before the next upload.
  void rejected(std::string_view request_id);
  // An account session begins with this saved state: checks the stored
  // preferences, returns an upload that was in flight to `pending` and
  // clears `loaded`.
  Result<void> resume();

 private:
  RemoteSettings remote_;
  Preferences local_;
  Preferences pending_;
  std::optional<Submission> in_flight_;
  bool loaded_ = false;
};

}  // namespace desktop_app::settings
