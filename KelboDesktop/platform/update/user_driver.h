// The update framework's side of the conversation with the program: the
// updater the program drives (`Updater`), the user driver the framework
// calls at every step of an update instead of showing windows
// (`UserDriver`), and the delegate it asks for the feed URL and whether a
// found item may proceed (`UpdaterDelegate`). The framework shows nothing
// itself. Everything here runs on the GUI thread: every callback is made
// there, and every reply, cancel handler and acknowledgement must be called
// there (once; a second call does nothing).
//
// The callback sequence of every flow ("→" is the order; "…" repeats):
//
// - User check, update found: checkStarted(cancel) → verifyItem(item)
//   → updateFound(item, {stage 1}, reply) → releaseNotesWanted(item)
//   [→ releaseNotesLoaded(data) when it answered true and the notes could
//   be fetched]. The framework then waits for the reply: dismiss
//   → installationDismissed() (from the event loop, after the reply
//   returned); install → the download flow.
// - User check, found item already downloaded and ready (see stage below):
//   as above with {stage 2}; install → the install flow.
// - User check, nothing newer: checkStarted → noUpdateFound(error kNoUpdate,
//   ack) → installationDismissed() once acknowledged.
// - User check or download failed (also verifyItem refusing, with its
//   error): [checkStarted →] updaterFailed(error, ack) → checkAborted(error)
//   once acknowledged → installationDismissed().
// - Cancelled (the cancel handler of checkStarted or downloadStarted):
//   installationDismissed(), nothing else; requests stop at once.
// - Background check (started by the framework): verifyItem → updateFound
//   when something newer is found (then as a user check's found update);
//   nothing when nothing newer; checkAborted(error) alone on an error.
// - Download to ready: reply(install) → downloadStarted(cancel)
//   → expectedLengthKnown(n) → receivedData(k) … → extractionStarted()
//   → extractionProgressed(f) … → readyToInstall(reply). A failure on the
//   way takes the failed flow.
// - Ready, answered dismiss: installationDismissed(); the staged update is
//   kept, and a later check finding that build reports stage 2.
// - Install: reply(install) → installing(true, retry) → the installer is
//   started and the termination function the updater was made with is
//   called; the process is expected to end. installedAndRelaunched is never
//   called: the relaunched program is a new process. When the installer
//   cannot be started: updaterFailed(kInstallerLaunch) flow.
// - Dismissal: a reply answered dismiss, or a new check started while a
//   found or ready update awaits its reply, closes the open update with
//   installationDismissed() (before the new check's checkStarted).
//
// The feed item's fields and the update state's stage are described at
// FeedItem and FoundUpdateState.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/update/update_error.h"

namespace platform::update {

// One item of the feed, as the feed states it (feed.h has the format).
struct FeedItem {
  // The version shown to people, e.g. "1.2.0".
  std::string displayVersion{};
  // The machine version: dot-separated decimal numbers, e.g. "102" or
  // "1.2.102"; compared number by number with the running build.
  std::string version{};
  // Release notes, possibly HTML.
  std::optional<std::string> description{};
  // An item that only informs: it has nothing to install.
  bool informationOnly = false;
  // The archive's URL and the release notes' URL, as written in the feed.
  std::optional<std::string> fileURL{};
  std::optional<std::string> releaseNotesURL{};
  // The archive's exact length in bytes and its Ed25519 signature (64
  // bytes, raw).
  uint64_t length = 0;
  std::string signature{};

  bool operator==(const FeedItem&) const = default;
};

// What the framework knows of a found update.
struct FoundUpdateState {
  // 1: found, not yet downloaded. 2: already downloaded, verified and
  // staged: installing it needs no download.
  int stage = 1;
};

// The two answers to a found or ready update.
enum class UpdateChoice : int {
  install = 1,
  dismiss = 2,
};

using ChoiceReply = std::function<void(UpdateChoice)>;
using CancelHandler = std::function<void()>;
using Acknowledgement = std::function<void()>;

// The first-run permission question's answer.
struct PermissionAnswer {
  bool automaticChecks = false;
  bool sendSystemProfile = false;
};
using PermissionReply = std::function<void(PermissionAnswer)>;

class UserDriver {
 public:
  virtual ~UserDriver() = default;
  virtual void permissionRequested(PermissionReply reply) = 0;
  virtual void checkStarted(CancelHandler cancel) = 0;
  virtual void updateFound(const FeedItem& item, FoundUpdateState state, ChoiceReply reply) = 0;
  virtual void releaseNotesLoaded(const std::string& data) = 0;
  virtual void releaseNotesFailed(const UpdateError& error) = 0;
  virtual void noUpdateFound(const UpdateError& error, Acknowledgement acknowledge) = 0;
  virtual void updaterFailed(const UpdateError& error, Acknowledgement acknowledge) = 0;
  virtual void downloadStarted(CancelHandler cancel) = 0;
  virtual void expectedLengthKnown(uint64_t bytes) = 0;
  virtual void receivedData(uint64_t bytes) = 0;
  virtual void extractionStarted() = 0;
  virtual void extractionProgressed(double fraction) = 0;
  virtual void readyToInstall(ChoiceReply reply) = 0;
  virtual void installing(bool applicationTerminated, std::function<void()> retryTerminating) = 0;
  virtual void installedAndRelaunched(Acknowledgement acknowledge) = 0;
  virtual void installationDismissed() = 0;
  // Asks to bring the open update into view. The feed updater never asks:
  // its background checks wait while an update is open.
  virtual void showUpdateInFocus() = 0;
};

class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  // The feed's URL as written; none when the program has none.
  virtual std::optional<std::string> feedURL() = 0;
  // None lets the found item proceed; an error stops this update with it.
  virtual std::optional<UpdateError> verifyItem(const FeedItem& item) = 0;
  // Whether the framework should fetch the item's release-notes URL.
  virtual bool releaseNotesWanted(const FeedItem& item) = 0;
  virtual void checkAborted(const UpdateError& error) = 0;
};

// The updater object the program drives.
class Updater {
 public:
  virtual ~Updater() = default;
  // Starts the updater: checks its configuration and the install, removes
  // what an earlier update left behind, and begins background checks (the
  // permission question first when no answer is stored). Returns the error
  // when it cannot run; it then does nothing more.
  virtual std::optional<UpdateError> start() = 0;
  // Whether a user-initiated check may start now: the updater started, and
  // no check, download, extraction or installation runs.
  virtual bool canCheckForUpdates() const = 0;
  // Starts a user-initiated check; returns at once.
  virtual void checkForUpdates() = 0;
};

// Makes an updater that calls `driver` and `delegate`, which outlive it.
using UpdaterFactory =
    std::function<std::unique_ptr<Updater>(UserDriver& driver, UpdaterDelegate& delegate)>;

}  // namespace platform::update
