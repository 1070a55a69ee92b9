// The keys of the interface's texts: 160 names, each looked up in the
// strings table of the interface language. A key's raw value is its name.
// Plain values, usable on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace design {

// Every key, in declaration order.
// clang-format off
#define KELBO_COPY_KEYS(X) \
  X(about) X(account) X(accountSetupBody) X(accountSetupReturn) X(accountSetupSignInHint)   \
  X(accountSetupTitle) X(accountUID) X(adjustSize) X(cancel) X(choosePet) X(clean)          \
  X(cleanDone) X(cleanFailed) X(cleaning) X(close) X(companionActions)                      \
  X(companionAllHidden) X(companionAllPaused) X(companionDefaults) X(companionDockNone)     \
  X(companionHelp) X(companionHideAll) X(companionLimit) X(companionOffline)                \
  X(companionPauseAll) X(companionPreparing) X(companionRecovering) X(companionResumeAll)   \
  X(companionSettingsTarget) X(companionShowAll) X(companionStop) X(companionUnavailable)   \
  X(companionUpdating) X(confirmLogout) X(copy) X(credentialStorageError) X(desktop)        \
  X(desktopUnavailable) X(displaySwitchFailed) X(dockCompanion) X(dockCompanionHelp)        \
  X(dockHelp) X(downloadAppStore) X(downloadGooglePlay) X(downloadScan) X(edit) X(entry)    \
  X(family) X(familyMember) X(familyOwner) X(followSystem) X(health) X(hidden) X(hide)      \
  X(home) X(idle) X(language) X(large) X(loggingOut) X(loginApple) X(loginCompleting)       \
  X(loginFailed) X(loginGoogle) X(loginHelp) X(loginPending) X(loginTagline)                \
  X(loginTaglineHighlight) X(loginTimedOut) X(loginUnavailable) X(loginWaitingBrowser)      \
  X(logout) X(logoutHelp) X(logoutLocalOnly) X(medium) X(menuAccessibility) X(minimize)     \
  X(mood) X(mute) X(myCreations) X(myPosts) X(networkError) X(nextPet) X(noCreations)       \
  X(noPets) X(noPosts) X(open) X(passHelp) X(passRecovery) X(passThrough) X(paste) X(pause) \
  X(paused) X(petAccessibility) X(petsLoadFailed) X(petsNotUpdated) X(petsRetryHelp)        \
  X(playing) X(position) X(preparing) X(previousPet) X(quit) X(refresh) X(requestFailed)    \
  X(requestTimedOut) X(reset) X(resetSize) X(resizeHint) X(resting) X(resume) X(retry)      \
  X(selectAll) X(sessionExpired) X(settings) X(settingsUnsavedFull)                         \
  X(settingsUnsavedReadOnly) X(show) X(showDesktop) X(showDock) X(signInUnsavedFull)        \
  X(signInUnsavedReadOnly) X(size)                                                          \
  X(small) X(sound) X(start) X(startDock) X(startupFailed) X(startupHelp) X(storage)        \
  X(storageEmpty) X(storageHelp) X(storageReadOnly) X(storageSpaceNeeded) X(unmute) X(updateAccessError) X(updateAuthorizing)        \
  X(updateAvailable) X(updateCheck) X(updateChecking) X(updateCurrent) X(updateDisabled)    \
  X(updateDownload) X(updateDownloading) X(updateFailed) X(updateInstallError)              \
  X(updateLaterHelp) X(updateNetworkError) X(updatePreparing) X(updateReady)                \
  X(updateRestart) X(updateRestarting) X(updateStorageError) X(updateVerificationError)     \
  X(used) X(volume) X(window) X(works) X(worksAction) X(worksActions) X(worksAll)           \
  X(worksLatest) X(worksMore) X(worksOutfit) X(worksOutfits) X(worksPreview)                \
  X(worksSeeInMotion) X(worksShowCover)
// clang-format on

enum class CopyKey : std::uint8_t {
// No enumerator is given a value, so they count up from 0 without gaps: about is 0, account is 1
// and worksShowCover, the last, is 165. The name table and allCopyKeys rely on this, so the order
// may change but a key must not be given a value of its own. The 8-bit type has room for 256 keys.
#define KELBO_COPY_KEY_CASE(name) name,
  KELBO_COPY_KEYS(KELBO_COPY_KEY_CASE)
#undef KELBO_COPY_KEY_CASE
};

// Expanded from the same list as the enum, so position and value agree by construction. The size
// is written out and has to match the list. One name more than 166 does not compile; one name
// fewer does, but leaves an empty view at the end, and the key list would then hold a value
// without an enumerator whose name is "". Change the number together with the list.
inline constexpr std::array<std::string_view, 166> kCopyKeyNames{
#define KELBO_COPY_KEY_NAME(name) #name,
    KELBO_COPY_KEYS(KELBO_COPY_KEY_NAME)
#undef KELBO_COPY_KEY_NAME
};

// Taken from the size of the name table, not from the enum. It sets the length of allCopyKeys and
// thereby which names copyKeyFromRaw can find.
inline constexpr std::size_t kCopyKeyCount = kCopyKeyNames.size();

// The key's name, which is also its key in the strings tables.
constexpr std::string_view rawValue(CopyKey key) {
  // A direct index without a range check: CopyKey::account has the value 1 and yields "account".
  // The enumerators and the results of allCopyKeys and copyKeyFromRaw are in range; a number cast
  // to CopyKey must be below kCopyKeyCount. The view refers to a string literal, so it may be kept
  // for any length of time.
  return kCopyKeyNames[static_cast<std::size_t>(key)];
}

// The position of the key in declaration order, from 0.
constexpr std::size_t indexOf(CopyKey key) { return static_cast<std::size_t>(key); }

// Every key in declaration order.
const std::array<CopyKey, kCopyKeyCount>& allCopyKeys();

// The key named exactly `raw` (case-sensitive), or none.
std::optional<CopyKey> copyKeyFromRaw(std::string_view raw);

}  // namespace design
