// What the application carries across a restart into an installed update:
// before the restart it saves the pets' preferences and layout and writes a
// restart intent (the build expected next, the signed-in account, whether
// the main window was visible); at the next launch it takes that intent
// once (the file goes, valid or not), decides whether the main window
// shows, records the installed update, and gives the pets' recovery to the
// first account that signs in, when it is the one that was signed in.
//
// The intent's file belongs to the update store ("update-restart.json" in
// the library folder). The hooks reach the rest of the application; unset
// ones do nothing. A plain object; GUI thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "account/account_records.h"
#include "analytics-core/analytics_event.h"
#include "companions/companion_layout.h"
#include "update/update_restart_store.h"
#include "update/update_state.h"

namespace startup {

class UpdateRestartRecovery {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  struct Hooks {
    // Stores the application-wide pet defaults, then the account's layout.
    std::function<void()> savePets;
    std::function<std::optional<account::LocalAccount>()> account;
    std::function<bool()> mainWindowVisible;
    // Hides the update details and closes a sheet open on the main window.
    std::function<void()> dismissDetails;
    std::function<void(const analytics::AnalyticsEvent&)> track;
  };

  // `library`: the folder of the intent's file; `build`: this build's number.
  UpdateRestartRecovery(const std::filesystem::path& library, std::string build, Hooks hooks,
                        Now now = &std::chrono::system_clock::now);

  // Takes the intent on disk; records an installed update when it was one.
  void configure();
  // Whether the launch shows the main window: true unless a taken intent
  // says it was hidden.
  bool launchWindowVisible() const { return launchWindowVisible_; }
  // The before-restart step; false (restart refused) when the intent could
  // not be written. The pets are saved in either case.
  bool beforeRestart(const update::UpdateRelease& release);
  // Consumes the pending intent; the recovery only for the account (id and
  // session key) that was signed in.
  std::optional<companions::LegacyCompanionRecovery> takeCompanionRecovery(
      const account::LocalAccount& account);

  const update::UpdateRestartStore& store() const { return store_; }
  bool pending() const { return pending_.has_value(); }

 private:
  update::UpdateRestartStore store_;
  std::string build_;
  Hooks hooks_;
  Now now_;
  std::optional<update::UpdateRestartIntent> pending_;
  bool launchWindowVisible_ = true;
};

}  // namespace startup
