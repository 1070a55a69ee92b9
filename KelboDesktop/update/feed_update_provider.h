// The real update provider: it drives the update framework's updater
// (platform/update), acting as both its user driver (the framework calls it
// at every step of an update instead of showing windows) and its delegate
// (it names the feed and refuses found items whose URLs leave the feed's
// origin). It turns those calls into one UpdateState, reported through
// `changed`, and the session's requests into the framework's calls and
// replies.
//
// Replies kept for later (a found or ready update's) are wrapped with the
// `generation` current when they were kept and a weak hold on the
// provider: a wrapper called after a cancel, a new check or another found
// update, or after the provider is gone, passes nothing on. Progress is
// published at most every 0.25 s, measured on a monotonic clock (injectable
// for tests), so a wall-clock step cannot freeze it.
//
// GUI thread only, as are all of the framework's callbacks. The provider
// owns its updater.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/resources/resource_folder.h"
#include "platform/update/user_driver.h"
#include "update/update_state.h"

namespace update {

class FeedUpdateProvider final : public UpdateProvider,
                                 private platform::update::UserDriver,
                                 private platform::update::UpdaterDelegate {
 public:
  using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

  // Makes the updater for `resourceFolder` through `makeUpdater`, with this
  // provider as its user driver and delegate.
  FeedUpdateProvider(platform::resources::ResourceFolder resourceFolder,
                     const platform::update::UpdaterFactory& makeUpdater,
                     MonotonicClock clock = std::chrono::steady_clock::now);
  ~FeedUpdateProvider() override;

  const UpdateState& state() const override { return state_; }
  void start() override;
  void check() override;
  void download() override;
  void cancel() override;
  void install() override;

  // The failure an error chain stands for: the first verification or
  // out-of-space error within the first 8 errors of the chain wins; else
  // network when a URL-loading or download error was seen; else
  // installation.
  static UpdateFailure classify(const platform::update::UpdateError& error);
  // Text without tags ("<…>"), trimmed, cut to 4000 grapheme clusters.
  static QString plainNotes(const QString& text);

 private:
  using ChoiceReply = platform::update::ChoiceReply;

  // UserDriver.
  void permissionRequested(platform::update::PermissionReply reply) override;
  void checkStarted(platform::update::CancelHandler cancel) override;
  void updateFound(const platform::update::FeedItem& item,
                   platform::update::FoundUpdateState updateState, ChoiceReply reply) override;
  void releaseNotesLoaded(const std::string& data) override;
  void releaseNotesFailed(const platform::update::UpdateError&) override {}
  void noUpdateFound(const platform::update::UpdateError& error,
                     platform::update::Acknowledgement acknowledge) override;
  void updaterFailed(const platform::update::UpdateError& error,
                     platform::update::Acknowledgement acknowledge) override;
  void downloadStarted(platform::update::CancelHandler cancel) override;
  void expectedLengthKnown(uint64_t bytes) override;
  void receivedData(uint64_t bytes) override;
  void extractionStarted() override;
  void extractionProgressed(double fraction) override;
  void readyToInstall(ChoiceReply reply) override;
  void installing(bool applicationTerminated, std::function<void()> retryTerminating) override;
  void installedAndRelaunched(platform::update::Acknowledgement acknowledge) override;
  void installationDismissed() override;
  void showUpdateInFocus() override {}

  // UpdaterDelegate.
  std::optional<std::string> feedURL() override;
  std::optional<platform::update::UpdateError> verifyItem(
      const platform::update::FeedItem& item) override;
  bool releaseNotesWanted(const platform::update::FeedItem&) override { return false; }
  void checkAborted(const platform::update::UpdateError& error) override;

  void report();
  void resetProgress();
  void failWith(UpdateFailure failure);
  void startCheck();
  void progress(std::optional<double> value);
  // `reply` wrapped with the current generation and a weak hold on this.
  ChoiceReply wrapped(ChoiceReply reply);

  platform::resources::ResourceFolder resourceFolder_;
  MonotonicClock clock_;
  UpdateState state_{UpdatePhase::idle, {}, {}, {}, false};
  std::unique_ptr<platform::update::Updater> updater_;
  std::optional<ChoiceReply> choice_;
  std::optional<platform::update::CancelHandler> cancellation_;
  uint64_t expected_ = 0;
  uint64_t received_ = 0;
  // None stands for the distant past.
  std::optional<std::chrono::steady_clock::time_point> lastProgress_;
  bool initiated_ = false;
  bool cancelled_ = false;
  std::optional<QString> requestedBuild_;
  uint64_t generation_ = 0;
  // Held weakly by the reply wrappers.
  std::shared_ptr<FeedUpdateProvider*> self_;
};

}  // namespace update
