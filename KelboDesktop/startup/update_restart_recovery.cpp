/*
 * Two halves that run in different processes meet here through one file: beforeRestart fills an
 * intent and saves it through store_, and the next launch's configure takes it into pending_.
 * configure must come before launchWindowVisible and takeCompanionRecovery are asked, since until
 * then the window counts as visible and nothing is pending.
 */
#include "startup/update_restart_recovery.h"

namespace startup {

UpdateRestartRecovery::UpdateRestartRecovery(const std::filesystem::path& library,
                                             std::string build, Hooks hooks, Now now)
    : store_(library / std::string(update::UpdateRestartStore::kFileName)),
      build_(std::move(build)),
      hooks_(std::move(hooks)),
      now_(std::move(now)) {}

void UpdateRestartRecovery::configure() {
  pending_ = store_.take(build_, now_());
  launchWindowVisible_ = pending_ ? pending_->mainWindowVisible : true;
  // A pending intent means the store accepted it for build_, so build_ is itself the installed
  // build to report.
  if (pending_ && hooks_.track) {
    hooks_.track(analytics::AnalyticsEvent::updateResult(
        analytics::AnalyticsEvent::UpdatePhase::installed, build_, std::nullopt));
  }
}

bool UpdateRestartRecovery::beforeRestart(const update::UpdateRelease& release) {
  if (hooks_.savePets) hooks_.savePets();
  const std::optional<account::LocalAccount> account =
      hooks_.account ? hooks_.account() : std::nullopt;
  update::UpdateRestartIntent intent;
  intent.targetBuild = release.build.toStdString();
  intent.accountID = account ? account->id : std::string();
  intent.sessionKey = account ? account->sessionKey : std::string();
  intent.hidden = false;
  // Without the hook the window is recorded as hidden.
  intent.mainWindowVisible = hooks_.mainWindowVisible && hooks_.mainWindowVisible();
  intent.createdAt = update::referenceSeconds(now_());
  try {
    // Saving comes before dismissing, so a refused restart leaves the update details open.
    store_.save(intent);
  } catch (const update::UpdateRestartStore::SaveError&) {
    return false;
  }
  if (hooks_.dismissDetails) hooks_.dismissDetails();
  return true;
}

std::optional<companions::LegacyCompanionRecovery> UpdateRestartRecovery::takeCompanionRecovery(
    const account::LocalAccount& account) {
  if (!pending_) return std::nullopt;
  // Moved out and cleared before the comparison, so a sign-in by another account uses the intent
  // up too.
  const update::UpdateRestartIntent intent = std::move(*pending_);
  pending_.reset();
  // An empty id never matches: a restart while signed out recovers nobody.
  if (intent.accountID.empty() || account.id != intent.accountID ||
      account.sessionKey != intent.sessionKey) {
    return std::nullopt;
  }
  return companions::LegacyCompanionRecovery{intent.characterID, intent.hidden};
}

}  // namespace startup
