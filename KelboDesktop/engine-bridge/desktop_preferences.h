// The preference records of the desktop state: a patch that names only the
// preferences it changes (the reducer's "edit" event and "restore" effect),
// and the settings the server stores (read from the settings replies and
// fed to the reducer's "remote" and "synced" events). Ranges are the
// engine's business; nothing is checked here. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/decoding.h"

namespace engine_bridge {

struct DesktopPreferencePatch {
  // 0 stands for no selected pet.
  std::optional<int64_t> selected_character_id;
  // "system" or a language id.
  std::optional<std::string> language;
  std::optional<int64_t> size_points;

  static DesktopPreferencePatch decode(const platform::json::Decoder& in);
  // Only the present fields; an empty patch is {}.
  platform::json::Json encode() const;
  bool operator==(const DesktopPreferencePatch&) const = default;
};

struct DesktopRemoteSettings {
  DesktopPreferencePatch preferences;
  // Required here, though the engine's reader would default it to false.
  bool selected_character_valid = false;

  static DesktopRemoteSettings decode(const platform::json::Decoder& in);
  platform::json::Json encode() const;
  // The record as a JSON object ready for a reducer event: encoded, then
  // parsed back. Errors of either step are passed on.
  platform::json::Dictionary object() const;
  bool operator==(const DesktopRemoteSettings&) const = default;
};

}  // namespace engine_bridge
