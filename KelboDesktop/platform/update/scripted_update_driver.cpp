#include "platform/update/scripted_update_driver.h"

#include <utility>

namespace platform::update {

ScriptedUpdater::ScriptedUpdater(UserDriver& driver, UpdaterDelegate& delegate)
    : driver_(driver), delegate_(delegate) {}

ScriptedUpdater::~ScriptedUpdater() = default;

UpdaterFactory ScriptedUpdater::factory(ScriptedUpdater** made) {
  return [made](UserDriver& driver, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
    auto updater = std::make_unique<ScriptedUpdater>(driver, delegate);
    *made = updater.get();
    return updater;
  };
}

std::optional<UpdateError> ScriptedUpdater::start() {
  ++record_.starts;
  started_ = !startError;
  return startError;
}

bool ScriptedUpdater::canCheckForUpdates() const { return started_ && checksAllowed && !running_; }

void ScriptedUpdater::checkForUpdates() {
  ++record_.userChecks;
  closeOpenUpdate();
  running_ = true;
  driver_.checkStarted(cancelHandler());
}

void ScriptedUpdater::find(const FeedItem& item, int stage, std::optional<std::string> notes) {
  playFound(item, stage, notes);
}

void ScriptedUpdater::findNothing() {
  running_ = false;
  driver_.noUpdateFound(UpdateError::framework(kNoUpdate, "No newer version"),
                        acknowledgement([this] { dismissed(); }));
}

void ScriptedUpdater::fail(const UpdateError& error) { playFailure(error); }

void ScriptedUpdater::findInBackground(const FeedItem& item, int stage) {
  if (awaiting_ != Awaiting::nothing) {
    driver_.showUpdateInFocus();
    return;
  }
  playFound(item, stage, std::nullopt);
}

void ScriptedUpdater::failInBackground(const UpdateError& error) { delegate_.checkAborted(error); }

void ScriptedUpdater::expectLength(uint64_t bytes) { driver_.expectedLengthKnown(bytes); }

void ScriptedUpdater::receive(uint64_t bytes) { driver_.receivedData(bytes); }

void ScriptedUpdater::startExtraction() {
  running_ = false;
  driver_.extractionStarted();
}

void ScriptedUpdater::extract(double fraction) { driver_.extractionProgressed(fraction); }

void ScriptedUpdater::becomeReady() {
  awaiting_ = Awaiting::readyReply;
  driver_.readyToInstall(choiceReply());
}

void ScriptedUpdater::askPermission() {
  std::weak_ptr<int> alive = alive_;
  driver_.permissionRequested([this, alive](PermissionAnswer answer) {
    if (alive.expired()) return;
    record_.permission = answer;
  });
}

bool ScriptedUpdater::running() const { return running_; }

bool ScriptedUpdater::awaitingReply() const { return awaiting_ != Awaiting::nothing; }

void ScriptedUpdater::playFound(const FeedItem& item, int stage,
                                const std::optional<std::string>& notes) {
  if (auto refusal = delegate_.verifyItem(item)) {
    playFailure(*refusal);
    return;
  }
  running_ = false;
  awaiting_ = stage == 2 ? Awaiting::readyReply : Awaiting::foundReply;
  driver_.updateFound(item, FoundUpdateState{stage}, choiceReply());
  if (delegate_.releaseNotesWanted(item) && notes) driver_.releaseNotesLoaded(*notes);
}

void ScriptedUpdater::playFailure(const UpdateError& error) {
  running_ = false;
  awaiting_ = Awaiting::nothing;
  driver_.updaterFailed(error, acknowledgement([this, error] {
                          delegate_.checkAborted(error);
                          dismissed();
                        }));
}

void ScriptedUpdater::closeOpenUpdate() {
  if (awaiting_ == Awaiting::nothing) return;
  // The open update's reply goes stale with it.
  alive_ = std::make_shared<int>(0);
  dismissed();
}

void ScriptedUpdater::dismissed() {
  running_ = false;
  awaiting_ = Awaiting::nothing;
  driver_.installationDismissed();
}

std::function<void()> ScriptedUpdater::once(std::function<void()> body) {
  std::weak_ptr<int> alive = alive_;
  auto used = std::make_shared<bool>(false);
  return [this, alive, used, body = std::move(body)] {
    if (alive.expired()) return;
    if (*used) {
      ++record_.staleCalls;
      return;
    }
    *used = true;
    body();
  };
}

CancelHandler ScriptedUpdater::cancelHandler() {
  return once([this] {
    if (!running_) {
      ++record_.staleCalls;
      return;
    }
    ++record_.cancels;
    dismissed();
  });
}

ChoiceReply ScriptedUpdater::choiceReply() {
  auto chosen = std::make_shared<UpdateChoice>(UpdateChoice::dismiss);
  auto answer = once([this, chosen] {
    record_.choices.push_back(*chosen);
    const Awaiting kind = awaiting_;
    awaiting_ = Awaiting::nothing;
    if (*chosen == UpdateChoice::dismiss) {
      dismissed();
    } else if (kind == Awaiting::readyReply) {
      driver_.installing(true, [] {});
      ++record_.terminations;
    } else {
      running_ = true;
      driver_.downloadStarted(cancelHandler());
    }
  });
  return [chosen, answer](UpdateChoice choice) {
    *chosen = choice;
    answer();
  };
}

Acknowledgement ScriptedUpdater::acknowledgement(std::function<void()> then) {
  return once([this, then = std::move(then)] {
    ++record_.acknowledgements;
    then();
  });
}

}  // namespace platform::update
