// The update framework's updater: reads the signed feed over HTTPS,
// downloads the found archive beside the install, checks its signature,
// unpacks it safely, stages it as the ready next version and, when told to
// install, starts the installer and ends the program through the
// termination function it was given. It calls its user driver and delegate
// in the sequences user_driver.h lists.
//
// Its resource folder's Info.plist names the feed (kFeedURLKey, used when the
// delegate gives none) and the publisher's Ed25519 public key
// (kPublicKeyKey, base64 of its 32 bytes); CFBundleIdentifier and
// CFBundleVersion identify the running program. Requests go through a
// network manager of its own: the program's TLS trust, no cookies, no
// cache, no redirects. Background checks run on the given alarm clock (the
// boot clock in the program, so time suspended counts): the first a minute
// after start, then daily, after the permission answer stored in the user
// defaults (asked through permissionRequested when none is stored).
//
// GUI thread only; it owns one worker thread for the signature check and
// the unpacking, which hands its results back through queued calls.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async-core/clock.h"
#include "platform/async-core/utility_pool.h"
#include "platform/resources/resource_folder.h"
#include "platform/settings/settings_file.h"
#include "platform/update/archive_extraction.h"
#include "platform/update/self_contained_install.h"
#include "platform/update/user_driver.h"

class QNetworkAccessManager;
class QNetworkReply;
class QFile;

namespace platform::update {

inline constexpr char kFeedURLKey[] = "KelboUpdateFeedURL";
inline constexpr char kPublicKeyKey[] = "KelboUpdatePublicKey";
// The settings key of the answer to the permission question.
inline constexpr char kAutomaticChecksKey[] = "KelboUpdateAutomaticChecks";

struct FeedUpdaterOptions {
  // Ends the program once the installer waits for it.
  std::function<void()> terminate{};
  QSslConfiguration tls{};
  std::shared_ptr<settings::SettingsFile> defaults{};
  // The clock of background checks; none turns them off.
  async::AlarmClock* clock = nullptr;
  std::chrono::nanoseconds firstCheck = std::chrono::minutes(1);
  std::chrono::nanoseconds checkInterval = std::chrono::hours(24);
  ExtractionLimits limits{};
  // The installer program; the install's own when unset.
  std::optional<std::filesystem::path> installer{};

  // The program's options: its TLS trust, background checks on the boot
  // clock, the given termination and settings file.
  static FeedUpdaterOptions forProgram(std::function<void()> terminate,
                                       std::shared_ptr<settings::SettingsFile> defaults);
};

class FeedUpdater final : public QObject, public Updater {
  Q_OBJECT

 public:
  FeedUpdater(platform::resources::ResourceFolder resourceFolder, UserDriver& driver,
              UpdaterDelegate& delegate, FeedUpdaterOptions options);
  ~FeedUpdater() override;

  // A factory of FeedUpdaters for `resourceFolder`.
  static UpdaterFactory factory(platform::resources::ResourceFolder resourceFolder,
                                FeedUpdaterOptions options);

  std::optional<UpdateError> start() override;
  bool canCheckForUpdates() const override;
  void checkForUpdates() override;

 private:
  enum class Activity {
    idle,
    checking,
    downloading,
    unpacking,
    awaitingFound,
    awaitingReady,
    installing
  };
  struct Download;

  void askPermission();
  void scheduleCheck(std::chrono::nanoseconds delay);
  void runCheck(bool user);
  void feedLoaded(uint64_t session, bool user, const std::string& feed);
  void offer(const FeedItem& item);
  void loadReleaseNotes(const FeedItem& item);
  void startDownload();
  void downloadFinished(uint64_t session, QNetworkReply& reply);
  void unpacked(uint64_t session, std::optional<UpdateError> error);
  void install();
  void fail(const UpdateError& error, bool user);
  void dismiss();
  void cancel(uint64_t session);
  void abortTransfers();

  QNetworkReply* get(const std::string& url);
  ChoiceReply replyFor(uint64_t session);
  // Whether `session` is still the open update.
  bool current(uint64_t session) const { return session == session_; }

  platform::resources::ResourceFolder resourceFolder_;
  UserDriver& driver_;
  UpdaterDelegate& delegate_;
  FeedUpdaterOptions options_;
  std::optional<InstallLocation> location_;
  std::string identifier_;
  std::string runningBuild_;
  std::string publicKey_;
  bool started_ = false;

  Activity activity_ = Activity::idle;
  // Rises with every update the updater opens and every cancel, so late
  // network replies, worker results and driver replies of an older one are
  // dropped.
  uint64_t session_ = 0;
  std::optional<FeedItem> item_;
  QNetworkAccessManager* network_ = nullptr;
  QPointer<QNetworkReply> reply_;
  std::unique_ptr<Download> download_;
  std::unique_ptr<async::Alarm> alarm_;
  async::UtilityPool worker_{"kelbo-update", 1};
};

}  // namespace platform::update
