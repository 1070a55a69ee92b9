#include "platform/update/feed_updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/async/system_clocks.h"
#include "platform/network/request_policy.h"
#include "platform/network/tls_configuration.h"
#include "platform/update/feed.h"
#include "platform/update/installed_desktop_entries.h"
#include "platform/update/signing.h"

extern char** environ;

namespace platform::update {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxReleaseNotesBytes = 1 << 20;
constexpr auto kRedirects = QNetworkRequest::ManualRedirectPolicy;

UpdateError configuration(const std::string& why) {
  return UpdateError::framework(kConfiguration, why);
}

bool isOK(const QNetworkReply& reply) {
  return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

// The transfer's failure: a network error, or an answer other than 200
// (redirects included, since none is followed).
std::optional<UpdateError> transferError(QNetworkReply& reply, const std::string& what) {
  if (reply.error() == QNetworkReply::NoError && isOK(reply)) return std::nullopt;
  const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const std::string message = reply.error() != QNetworkReply::NoError
                                  ? reply.errorString().toStdString()
                                  : "HTTP status " + std::to_string(status);
  return UpdateError::url(reply.error() != QNetworkReply::NoError ? reply.error() : status, message)
      .wrappedIn(kDownload, what + " could not be downloaded");
}

// Writes all of `data` to `descriptor`; the errno of a failed write, 0 on
// success.
int writeAll(int descriptor, const QByteArray& data) {
  const char* at = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor, at, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += written;
    left -= written;
  }
  return 0;
}

// The worker's part of an update: signature, unpacking, staging. The
// archive is removed whatever happens.
std::optional<UpdateError> stage(const fs::path& archive, const FeedItem& item,
                                 const std::string& publicKey, const std::string& identifier,
                                 const InstallLocation& location, const ExtractionLimits& limits,
                                 const std::function<void(double)>& progress) {
  struct RemoveArchive {
    const fs::path& file;
    ~RemoveArchive() {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } removeArchive{archive};
  if (auto error = verifyFile(archive, item.signature, publicKey)) return error;
  std::string folderName = location.unpackTemplate().string();
  if (::mkdtemp(folderName.data()) == nullptr) {
    return UpdateError::fileSystem(errno, "make " + folderName)
        .wrappedIn(kStaging, "The update could not be unpacked");
  }
  const fs::path folder = folderName;
  if (auto error = extractArchive(archive, folder, limits, progress)) return error;
  std::error_code fileError;
  auto error = checkInstallOf(folder, identifier, item.version);
  if (!error) {
    // The staged folder becomes the install when the installer swaps them:
    // it takes the install's mode, not the owner-only one it was made with.
    const fs::perms mode = fs::status(location.root(), fileError).permissions();
    if (!fileError) fs::permissions(folder, mode, fileError);
    pointDesktopEntriesAt(folder, location.root());
    fs::remove_all(location.ready(), fileError);
    fs::rename(folder, location.ready(), fileError);
    if (fileError) {
      error = UpdateError::fileSystem(fileError.value(), "stage the update")
                  .wrappedIn(kStaging, "The update could not be staged");
    }
  }
  if (error) fs::remove_all(folder, fileError);
  return error;
}

}  // namespace

struct FeedUpdater::Download {
  fs::path file;
  int descriptor = -1;
  uint64_t received = 0;
  // The answer announced or sent another length than the feed's.
  bool wrongLength = false;

  ~Download() {
    if (descriptor >= 0) ::close(descriptor);
    std::error_code ignored;
    if (!file.empty()) fs::remove(file, ignored);
  }
};

FeedUpdaterOptions FeedUpdaterOptions::forProgram(
    std::function<void()> terminate, std::shared_ptr<settings::SettingsFile> defaults) {
  FeedUpdaterOptions options;
  options.terminate = std::move(terminate);
  options.tls = network::defaultTLSConfiguration();
  options.defaults = std::move(defaults);
  options.clock = &async::continuousClock();
  return options;
}

FeedUpdater::FeedUpdater(platform::resources::ResourceFolder resourceFolder, UserDriver& driver,
                         UpdaterDelegate& delegate, FeedUpdaterOptions options)
    : resourceFolder_(std::move(resourceFolder)),
      driver_(driver),
      delegate_(delegate),
      options_(std::move(options)) {}

FeedUpdater::~FeedUpdater() {
  abortTransfers();
  alarm_.reset();
  worker_.drain();
}

UpdaterFactory FeedUpdater::factory(platform::resources::ResourceFolder resourceFolder,
                                    FeedUpdaterOptions options) {
  return [resourceFolder = std::move(resourceFolder), options = std::move(options)](
             UserDriver& driver, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
    return std::make_unique<FeedUpdater>(resourceFolder, driver, delegate, options);
  };
}

std::optional<UpdateError> FeedUpdater::start() {
  if (started_) return std::nullopt;
  const auto identifier = resourceFolder_.identifier();
  const auto build = resourceFolder_.infoString("CFBundleVersion");
  const auto key = base64Decode(resourceFolder_.infoString(kPublicKeyKey).value_or(""));
  if (!identifier || !build || !versionNumbers(*build)) {
    return configuration("The bundle has no identifier or no build number");
  }
  if (!key || key->size() != kPublicKeyBytes) {
    return configuration("The bundle has no usable update public key");
  }
  if (!resourceFolder_.resources()) return configuration("The bundle has no resource folder");
  location_ = InstallLocation::ofResources(*resourceFolder_.resources());
  if (!location_) return configuration("The install folder cannot be found");
  if (auto error = location_->checkUsable()) return error;
  location_->removeLeftovers(*build);
  identifier_ = *identifier;
  runningBuild_ = *build;
  publicKey_ = *key;
  network_ = new QNetworkAccessManager(this);
  network::applyManagerPolicy(*network_, kRedirects);
  started_ = true;
  askPermission();
  return std::nullopt;
}

bool FeedUpdater::canCheckForUpdates() const {
  return started_ && (activity_ == Activity::idle || activity_ == Activity::awaitingFound ||
                      activity_ == Activity::awaitingReady);
}

void FeedUpdater::checkForUpdates() {
  if (!canCheckForUpdates()) return;
  runCheck(true);
}

void FeedUpdater::askPermission() {
  if (!options_.defaults) return;
  if (options_.defaults->contains(kAutomaticChecksKey)) {
    if (options_.defaults->boolean(kAutomaticChecksKey).value_or(false)) {
      scheduleCheck(options_.firstCheck);
    }
    return;
  }
  QPointer<FeedUpdater> self(this);
  driver_.permissionRequested([self](PermissionAnswer answer) {
    if (!self || self->options_.defaults->contains(kAutomaticChecksKey)) return;
    self->options_.defaults->setBoolean(kAutomaticChecksKey, answer.automaticChecks);
    if (answer.automaticChecks) self->scheduleCheck(self->options_.firstCheck);
  });
}

void FeedUpdater::scheduleCheck(std::chrono::nanoseconds delay) {
  if (options_.clock == nullptr) return;
  QPointer<FeedUpdater> self(this);
  auto fire = [self] {
    if (!self) return;
    if (self->activity_ == Activity::idle) self->runCheck(false);
    // An alarm may not be replaced inside its own call.
    QMetaObject::invokeMethod(
        self, [self] { self->scheduleCheck(self->options_.checkInterval); }, Qt::QueuedConnection);
  };
  try {
    alarm_ = options_.clock->arm(options_.clock->now() + delay, std::move(fire));
  } catch (const std::system_error&) {
    // Without a timer there are no background checks; the user's still work.
    alarm_.reset();
  }
}

void FeedUpdater::runCheck(bool user) {
  if (user && (activity_ == Activity::awaitingFound || activity_ == Activity::awaitingReady)) {
    dismiss();
  }
  const uint64_t session = ++session_;
  activity_ = Activity::checking;
  if (user) {
    QPointer<FeedUpdater> self(this);
    driver_.checkStarted([self, session] {
      if (self) self->cancel(session);
    });
  }
  auto url = delegate_.feedURL();
  if (!url) url = resourceFolder_.infoString(kFeedURLKey);
  if (!url || !current(session)) {
    if (current(session)) fail(configuration("The program names no update feed"), user);
    return;
  }
  QNetworkReply* reply = get(*url);
  reply_ = reply;
  auto body = std::make_shared<std::string>();
  auto tooLarge = [reply] {
    const auto announced = reply->header(QNetworkRequest::ContentLengthHeader);
    return announced.isValid() && announced.toULongLong() > kMaxFeedBytes;
  };
  connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
    if (tooLarge()) reply->abort();
  });
  connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
    body->append(reply->readAll().toStdString());
    if (body->size() > kMaxFeedBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooLarge, session, user] {
    reply->deleteLater();
    if (!current(session)) return;
    reply_ = nullptr;
    if (tooLarge() || body->size() > kMaxFeedBytes) {
      fail(UpdateError::framework(kValidation, "The update feed is larger than 1 MiB"), user);
    } else if (auto error = transferError(*reply, "The update feed")) {
      fail(*error, user);
    } else {
      feedLoaded(session, user, *body);
    }
  });
}

void FeedUpdater::feedLoaded(uint64_t session, bool user, const std::string& feed) {
  auto read = readFeed(feed, publicKey_);
  if (auto* error = std::get_if<UpdateError>(&read)) {
    fail(*error, user);
    return;
  }
  const auto item = newestAbove(std::get<std::vector<FeedItem>>(read), runningBuild_);
  if (!item) {
    activity_ = Activity::idle;
    if (!user) return;
    QPointer<FeedUpdater> self(this);
    driver_.noUpdateFound(UpdateError::framework(kNoUpdate, "No newer version is available"),
                          [self, session] {
                            if (self && self->current(session)) self->dismiss();
                          });
    return;
  }
  if (auto refusal = delegate_.verifyItem(*item)) {
    fail(*refusal, user);
    return;
  }
  if (current(session)) offer(*item);
}

void FeedUpdater::offer(const FeedItem& item) {
  const bool staged = location_->readyBuild() == item.version &&
                      !checkInstallOf(location_->ready(), identifier_, item.version);
  activity_ = staged ? Activity::awaitingReady : Activity::awaitingFound;
  item_ = item;
  const uint64_t session = session_;
  driver_.updateFound(item, FoundUpdateState{staged ? 2 : 1}, replyFor(session));
  if (current(session) && item.releaseNotesURL && delegate_.releaseNotesWanted(item)) {
    loadReleaseNotes(item);
  }
}

void FeedUpdater::loadReleaseNotes(const FeedItem& item) {
  QNetworkReply* reply = get(*item.releaseNotesURL);
  auto body = std::make_shared<QByteArray>();
  connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
    body->append(reply->readAll());
    if (static_cast<size_t>(body->size()) > kMaxReleaseNotesBytes) reply->abort();
  });
  const uint64_t session = session_;
  connect(reply, &QNetworkReply::finished, this, [this, reply, body, session] {
    reply->deleteLater();
    if (!current(session)) return;
    if (auto error = transferError(*reply, "The release notes")) {
      driver_.releaseNotesFailed(*error);
    } else {
      driver_.releaseNotesLoaded(body->toStdString());
    }
  });
}

ChoiceReply FeedUpdater::replyFor(uint64_t session) {
  QPointer<FeedUpdater> self(this);
  auto answered = std::make_shared<bool>(false);
  return [self, session, answered](UpdateChoice choice) {
    if (!self || !self->current(session) || *answered) return;
    const Activity awaiting = self->activity_;
    if (awaiting != Activity::awaitingFound && awaiting != Activity::awaitingReady) return;
    *answered = true;
    if (choice == UpdateChoice::dismiss) {
      // Ended from the event loop: the driver answering may still be
      // changing its state.
      QMetaObject::invokeMethod(
          self,
          [self, session] {
            if (self && self->current(session)) self->dismiss();
          },
          Qt::QueuedConnection);
    } else if (awaiting == Activity::awaitingFound) {
      self->startDownload();
    } else {
      self->install();
    }
  };
}

void FeedUpdater::startDownload() {
  const FeedItem& item = *item_;
  activity_ = Activity::downloading;
  const uint64_t session = session_;
  QPointer<FeedUpdater> self(this);
  driver_.downloadStarted([self, session] {
    if (self) self->cancel(session);
  });
  if (!current(session)) return;
  download_ = std::make_unique<Download>();
  std::string name = location_->downloadTemplate().string();
  download_->descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (download_->descriptor < 0) {
    const int error = errno;
    download_.reset();
    fail(UpdateError::fileSystem(error, "make " + name)
             .wrappedIn(kDownload, "The update could not be downloaded"),
         true);
    return;
  }
  download_->file = name;
  driver_.expectedLengthKnown(item.length);
  QNetworkReply* reply = get(*item.fileURL);
  reply_ = reply;
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    const auto announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (isOK(*reply) && announced.isValid() && announced.toULongLong() != item_->length) {
      download_->wrongLength = true;
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply, session] {
    const QByteArray data = reply->readAll();
    // Only an answer of 200 is the archive; finished reports any other.
    if (!current(session) || !download_ || !isOK(*reply)) return;
    download_->received += static_cast<uint64_t>(data.size());
    if (download_->received > item_->length) {
      download_->wrongLength = true;
      reply->abort();
      return;
    }
    if (const int error = writeAll(download_->descriptor, data)) {
      disconnect(reply, nullptr, this, nullptr);
      reply->abort();
      reply->deleteLater();
      reply_ = nullptr;
      download_.reset();
      fail(UpdateError::fileSystem(error, "write the download")
               .wrappedIn(kDownload, "The update could not be downloaded"),
           true);
      return;
    }
    driver_.receivedData(static_cast<uint64_t>(data.size()));
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, session] {
    reply->deleteLater();
    if (!current(session)) return;
    reply_ = nullptr;
    downloadFinished(session, *reply);
  });
}

void FeedUpdater::downloadFinished(uint64_t session, QNetworkReply& reply) {
  const auto wrongLength = [] {
    return UpdateError::framework(kValidation, "The update's length differs from the feed's");
  };
  std::optional<UpdateError> error;
  if (download_->wrongLength) error = wrongLength();
  if (!error) error = transferError(reply, "The update");
  if (!error && download_->received != item_->length) error = wrongLength();
  if (error) {
    download_.reset();
    fail(*error, true);
    return;
  }
  // Not synced: the signature check reads it back, and what a crash leaves
  // is removed at the next start.
  ::close(download_->descriptor);
  download_->descriptor = -1;
  const fs::path archive = std::exchange(download_->file, {});
  download_.reset();
  activity_ = Activity::unpacking;
  driver_.extractionStarted();
  if (!current(session)) return;
  QPointer<FeedUpdater> self(this);
  auto progress = [self, session, last = -1.0](double fraction) mutable {
    // At most a hundred steps reach the GUI thread.
    if (fraction - last < 0.01 && fraction < 1.0) return;
    last = fraction;
    QMetaObject::invokeMethod(
        self,
        [self, session, fraction] {
          if (self && self->current(session)) self->driver_.extractionProgressed(fraction);
        },
        Qt::QueuedConnection);
  };
  worker_.async([self, session, archive, item = *item_, key = publicKey_, identifier = identifier_,
                 location = *location_, limits = options_.limits, progress]() mutable {
    auto error = stage(archive, item, key, identifier, location, limits, progress);
    QMetaObject::invokeMethod(
        self,
        [self, session, error] {
          if (self) self->unpacked(session, error);
        },
        Qt::QueuedConnection);
  });
}

void FeedUpdater::unpacked(uint64_t session, std::optional<UpdateError> error) {
  if (!current(session)) return;
  if (error) {
    fail(*error, true);
    return;
  }
  activity_ = Activity::awaitingReady;
  driver_.readyToInstall(replyFor(session));
}

void FeedUpdater::install() {
  activity_ = Activity::installing;
  driver_.installing(true, [] {});
  const fs::path installer = options_.installer.value_or(location_->installer());
  const std::string pid = std::to_string(::getpid());
  const std::string root = location_->root().string();
  const std::string staged = location_->ready().string();
  std::vector<std::string> arguments{installer.string(), "--pid", pid, "--install", root,
                                     "--staged",         staged};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session, so the end of this program's session does not end it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int error = ::posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    fail(UpdateError::fileSystem(error, "start " + installer.string())
             .wrappedIn(kInstallerLaunch, "The installer could not be started"),
         true);
    return;
  }
  if (options_.terminate) options_.terminate();
}

void FeedUpdater::fail(const UpdateError& error, bool user) {
  abortTransfers();
  activity_ = Activity::idle;
  if (!user) {
    delegate_.checkAborted(error);
    return;
  }
  QPointer<FeedUpdater> self(this);
  const uint64_t session = session_;
  driver_.updaterFailed(error, [self, session, error] {
    if (!self || !self->current(session)) return;
    self->delegate_.checkAborted(error);
    if (self && self->current(session)) self->dismiss();
  });
}

void FeedUpdater::dismiss() {
  abortTransfers();
  activity_ = Activity::idle;
  item_.reset();
  ++session_;
  driver_.installationDismissed();
}

void FeedUpdater::cancel(uint64_t session) {
  if (!current(session) ||
      (activity_ != Activity::checking && activity_ != Activity::downloading)) {
    return;
  }
  dismiss();
}

void FeedUpdater::abortTransfers() {
  if (reply_) {
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
  }
  download_.reset();
}

QNetworkReply* FeedUpdater::get(const std::string& url) {
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  network::applyRequestPolicy(request, kRedirects, options_.tls);
  return network_->get(request);
}

}  // namespace platform::update
