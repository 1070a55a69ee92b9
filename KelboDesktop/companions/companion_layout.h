// Everything the workspace remembers for one account: the preferences of
// each pet (keyed by the pet id's decimal text), the pets that were running
// (ascending), the pet shown in the dock tile and the group flags; and the
// one-time move of the single-pet preferences of earlier versions into it.
// On decode every key is required except "dockID". Plain value; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "companions/saved_preferences.h"
#include "platform/json/decoding.h"

namespace companions {

// The pet that was running when the previous version restarted for an
// update, and whether it was hidden; read only by migrateLegacy().
struct LegacyCompanionRecovery {
  std::optional<int64_t> characterID;
  bool hidden = false;
};

struct CompanionLayout {
  std::string sessionKey;
  std::map<std::string, SavedPreferences> pets;
  std::vector<int64_t> enabled;
  std::optional<int64_t> dockID;
  bool allPaused = false;
  bool allHidden = false;

  // Throws platform::json::DecodingError.
  static CompanionLayout decode(const platform::json::Decoder& in);
  // Throws platform::json::ParseError or DecodingError.
  static CompanionLayout decode(std::string_view text);
  // Every key; "dockID" only when there is one.
  platform::json::Json encode() const;

  // Replaces the running set and dock pet with those of the earlier
  // versions' single pet: the recovery's pet when there is a recovery (even
  // one without a pet), else `selectedID`; its entry becomes a copy of
  // `legacy`. A missing id or one below 1 migrates nothing.
  void migrateLegacy(const SavedPreferences& legacy, std::optional<int64_t> selectedID,
                     const std::optional<LegacyCompanionRecovery>& recovery);

  bool operator==(const CompanionLayout&) const = default;
};

}  // namespace companions
