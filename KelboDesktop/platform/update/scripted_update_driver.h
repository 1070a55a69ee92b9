// A scriptable stand-in for the update framework's updater, for tests of
// what drives it (the feed provider): it calls the user driver and the
// delegate in exactly the sequences user_driver.h lists, one flow at a
// time, as the test plays them. It answers what the test set (start's
// error, whether a check may start) and follows the replies given to it:
// install on a found update starts the download flow (downloadStarted), on
// a ready or stage-2 update the install flow (installing, then the
// termination count); dismiss, a cancel, or the acknowledgement of an error
// ends the update with installationDismissed, after checkAborted for an
// error. Replies, cancels and acknowledgements are honoured once; late or
// repeated ones are counted as stale and change nothing. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/update/user_driver.h"

namespace platform::update {

class ScriptedUpdater final : public Updater {
 public:
  ScriptedUpdater(UserDriver& driver, UpdaterDelegate& delegate);
  ~ScriptedUpdater() override;

  // A factory making one ScriptedUpdater and keeping a plain pointer to it
  // in `*made` (owned by whoever calls the factory).
  static UpdaterFactory factory(ScriptedUpdater** made);

  // Answers.
  std::optional<UpdateError> startError;
  bool checksAllowed = true;

  // Updater.
  std::optional<UpdateError> start() override;
  bool canCheckForUpdates() const override;
  void checkForUpdates() override;

  // Flows, each playing its sequence of callbacks. A user check
  // (checkForUpdates) opens with checkStarted; these end it.
  // Asks verifyItem; a refusal takes the failed flow with its error,
  // otherwise updateFound, then releaseNotesWanted (and releaseNotesLoaded
  // with `notes` when wanted and given).
  void find(const FeedItem& item, int stage = 1, std::optional<std::string> notes = {});
  void findNothing();
  void fail(const UpdateError& error);
  // A check the framework starts itself: no checkStarted, errors only
  // through checkAborted.
  void findInBackground(const FeedItem& item, int stage = 1);
  void failInBackground(const UpdateError& error);
  // The download flow after install was answered to a found update.
  void expectLength(uint64_t bytes);
  void receive(uint64_t bytes);
  void startExtraction();
  void extract(double fraction);
  void becomeReady();
  // Asks for the permission answer, as a first start does.
  void askPermission();

  // What happened.
  struct Record {
    int starts = 0;
    int userChecks = 0;
    std::vector<UpdateChoice> choices;
    int cancels = 0;
    int acknowledgements = 0;
    // Replies, cancels or acknowledgements called after they were used up.
    int staleCalls = 0;
    int terminations = 0;
    std::optional<PermissionAnswer> permission;
  };
  const Record& record() const { return record_; }
  // Whether a check or a download runs (its cancel handler is live).
  bool running() const;
  // Whether a reply is owed by the driver.
  bool awaitingReply() const;

 private:
  enum class Awaiting { nothing, foundReply, readyReply };

  void playFound(const FeedItem& item, int stage, const std::optional<std::string>& notes);
  void playFailure(const UpdateError& error);
  void closeOpenUpdate();
  void dismissed();
  CancelHandler cancelHandler();
  ChoiceReply choiceReply();
  Acknowledgement acknowledgement(std::function<void()> then);
  // Wraps `body` so that it runs once, only while this updater lives;
  // other calls count as stale.
  std::function<void()> once(std::function<void()> body);

  UserDriver& driver_;
  UpdaterDelegate& delegate_;
  Record record_;
  // Handlers hold it weakly: once the updater is gone they do nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool started_ = false;
  bool running_ = false;
  Awaiting awaiting_ = Awaiting::nothing;
};

}  // namespace platform::update
