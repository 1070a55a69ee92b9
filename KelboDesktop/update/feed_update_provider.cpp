/*
 * Keeps one UpdateState in step with a running update. The framework's calls set the phase, keep
 * the reply or cancel handler that comes with them, and then report; the session's calls take what
 * was kept out of its member before calling it, so a reply cannot be given twice. The flags
 * cancelled_ and initiated_ tell the closing calls whether the user asked for the check or its
 * end. They are set before control goes to the updater, which may call back before its own call
 * returns.
 */
#include "update/feed_update_provider.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmath>
#include <limits>
#include <utility>

#include "platform/update/feed_updater.h"

namespace update {

namespace {

namespace fw = platform::update;

constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr int kChainDepth = 8;
constexpr qsizetype kMaxNotesGraphemes = 4000;
constexpr size_t kMaxReleaseNotesBytes = 65'536;

fw::UpdateError signatureError() { return {fw::kUpdateErrorDomain, fw::kSignature, {}, nullptr}; }

}  // namespace

FeedUpdateProvider::FeedUpdateProvider(platform::resources::ResourceFolder resourceFolder,
                                       const fw::UpdaterFactory& makeUpdater, MonotonicClock clock)
    : resourceFolder_(std::move(resourceFolder)),
      clock_(std::move(clock)),
      self_(std::make_shared<FeedUpdateProvider*>(this)) {
  updater_ = makeUpdater(*this, *this);
}

FeedUpdateProvider::~FeedUpdateProvider() {
  // Expires the weak holds first, so that a wrapped reply called while the updater is being
  // destroyed passes nothing on.
  self_.reset();
  updater_.reset();
}

void FeedUpdateProvider::start() {
  if (!updater_->start()) return;
  failWith(UpdateFailure::configuration);
}

void FeedUpdateProvider::check() {
  if (!updater_->canCheckForUpdates()) return;
  startCheck();
}

// The raised generation makes a reply kept from an earlier find stale, and initiated_ lets
// checkAborted report a failure of this check. canCheckForUpdates is asked before anything
// changes, so a refused check leaves a kept reply usable.
void FeedUpdateProvider::startCheck() {
  if (!updater_->canCheckForUpdates()) return;
  initiated_ = true;
  cancelled_ = false;
  ++generation_;
  updater_->checkForUpdates();
}

// Either answers the waiting find or, when no reply is left (after a failure or a cancelled
// download), remembers the build and checks again. updateFound then calls back here if the same
// build turns up, so the user need not ask twice.
void FeedUpdateProvider::download() {
  if (state_.phase == UpdatePhase::available && choice_) {
    const ChoiceReply reply = *std::exchange(choice_, std::nullopt);
    initiated_ = true;
    reply(fw::UpdateChoice::install);
    return;
  }
  if (state_.phase != UpdatePhase::available && state_.phase != UpdatePhase::failed) return;
  requestedBuild_ = state_.release ? std::optional(state_.release->build) : std::nullopt;
  if (updater_->canCheckForUpdates()) startCheck();
}

void FeedUpdateProvider::cancel() {
  if (!state_.canCancel || !cancellation_) return;
  const fw::CancelHandler handler = *std::exchange(cancellation_, std::nullopt);
  // All of this comes before handler(), which may lead straight to installationDismissed or
  // updaterFailed. With cancelled_ still false, those would report a failure for a cancel the user
  // asked for.
  choice_.reset();
  requestedBuild_.reset();
  ++generation_;
  cancelled_ = true;
  initiated_ = false;
  handler();
  state_.phase = state_.release ? UpdatePhase::available : UpdatePhase::idle;
  resetProgress();
  report();
}

void FeedUpdateProvider::install() {
  if (state_.phase != UpdatePhase::ready || !choice_) return;
  const ChoiceReply reply = *std::exchange(choice_, std::nullopt);
  // Set before the reply, because installationDismissed leaves a restarting phase alone but would
  // turn a ready one with a release into a network failure.
  state_.phase = UpdatePhase::restarting;
  resetProgress();
  report();
  reply(fw::UpdateChoice::install);
}

void FeedUpdateProvider::progress(std::optional<double> value) {
  const auto now = clock_();
  // A value that comes too early is dropped, not queued. After one published at 0 ms, one at 249
  // ms is lost and one at 250 ms goes out; received_ counts every chunk, so the next published
  // value makes up for it.
  if (lastProgress_ && now - *lastProgress_ < kProgressInterval) return;
  lastProgress_ = now;
  if (!value) {
    state_.progress.reset();
  } else {
    state_.progress = std::isnan(*value) ? 0.0 : std::clamp(*value, 0.0, 1.0);
  }
  report();
}

UpdateFailure FeedUpdateProvider::classify(const fw::UpdateError& error) {
  UpdateFailure result = UpdateFailure::installation;
  const fw::UpdateError* at = &error;
  for (int depth = 0; depth < kChainDepth && at != nullptr; ++depth, at = at->underlying.get()) {
    const bool framework = at->domain == fw::kUpdateErrorDomain;
    if (framework && (at->code == fw::kSignature || at->code == fw::kValidation)) {
      return UpdateFailure::verification;
    }
    if (at->domain == fw::kFileSystemErrorDomain && at->code == fw::kOutOfSpace) {
      return UpdateFailure::storage;
    }
    if (at->domain == fw::kURLErrorDomain || (framework && at->code == fw::kDownload)) {
      // Noted but not returned, since the cause may lie deeper: kDownload over kOutOfSpace must
      // end as storage.
      result = UpdateFailure::network;
    }
  }
  return result;
}

// The pattern needs a character between the brackets, so an empty pair stays, and entities are
// left as written. Counting clusters rather than QChars keeps the cut from splitting an accented
// letter or a joined emoji.
QString FeedUpdateProvider::plainNotes(const QString& text) {
  static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
  QString plain = QString(text).remove(tags).trimmed();
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, plain);
  qsizetype count = 0;
  while (graphemes.toNextBoundary() >= 0) {
    if (++count == kMaxNotesGraphemes) return plain.left(graphemes.position());
  }
  return plain;
}

void FeedUpdateProvider::permissionRequested(fw::PermissionReply reply) {
  reply(fw::PermissionAnswer{.automaticChecks = true, .sendSystemProfile = false});
}

void FeedUpdateProvider::checkStarted(fw::CancelHandler cancel) {
  cancellation_ = std::move(cancel);
  state_.phase = UpdatePhase::checking;
  state_.progress.reset();
  state_.failure.reset();
  state_.canCancel = true;
  report();
}

void FeedUpdateProvider::updateFound(const fw::FeedItem& item, fw::FoundUpdateState updateState,
                                     ChoiceReply reply) {
  cancellation_.reset();
  cancelled_ = false;
  if (item.informationOnly) {
    reply(fw::UpdateChoice::dismiss);
    failWith(UpdateFailure::configuration);
    return;
  }
  // Raised before wrapped() reads it, so the new reply carries the new number and any older one is
  // stale.
  ++generation_;
  state_.release = UpdateRelease{QString::fromStdString(item.displayVersion),
                                 QString::fromStdString(item.version),
                                 plainNotes(QString::fromStdString(item.description.value_or("")))};
  choice_ = wrapped(std::move(reply));
  state_.phase = updateState.stage == 2 ? UpdatePhase::ready : UpdatePhase::available;
  resetProgress();
  report();
  // Taken out whatever was found, so a remembered build serves one find. Build 101 asked for and
  // found again downloads at once; 102 in its place waits for the user.
  const auto requested = std::exchange(requestedBuild_, std::nullopt);
  if (requested && *requested == state_.release->build && state_.phase == UpdatePhase::available) {
    download();
  }
}

void FeedUpdateProvider::releaseNotesLoaded(const std::string& data) {
  if (data.size() > kMaxReleaseNotesBytes) return;
  // Stateless makes a sequence cut off at the end an error too. hasError() is read after the
  // QString is built, as that is when the decoding runs.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(QByteArrayView(data));
  if (utf8.hasError()) return;
  if (state_.release) state_.release->notes = plainNotes(text);
  report();
}

void FeedUpdateProvider::noUpdateFound(const fw::UpdateError&, fw::Acknowledgement acknowledge) {
  choice_.reset();
  cancellation_.reset();
  requestedBuild_.reset();
  state_.release.reset();
  state_.phase = UpdatePhase::current;
  resetProgress();
  report();
  acknowledge();
}

void FeedUpdateProvider::updaterFailed(const fw::UpdateError& error,
                                       fw::Acknowledgement acknowledge) {
  choice_.reset();
  cancellation_.reset();
  requestedBuild_.reset();
  if (!cancelled_) failWith(classify(error));
  acknowledge();
}

void FeedUpdateProvider::downloadStarted(fw::CancelHandler cancel) {
  cancellation_ = std::move(cancel);
  cancelled_ = false;
  expected_ = 0;
  received_ = 0;
  lastProgress_.reset();
  state_.phase = UpdatePhase::downloading;
  state_.progress.reset();
  state_.failure.reset();
  state_.canCancel = true;
  report();
}

void FeedUpdateProvider::expectedLengthKnown(uint64_t bytes) { expected_ = bytes; }

void FeedUpdateProvider::receivedData(uint64_t bytes) {
  const uint64_t room = std::numeric_limits<uint64_t>::max() - received_;
  received_ += std::min(bytes, room);
  if (expected_ == 0) {
    progress(std::nullopt);
  } else {
    progress(static_cast<double>(received_) / static_cast<double>(expected_));
  }
}

void FeedUpdateProvider::extractionStarted() {
  cancellation_.reset();
  state_.phase = UpdatePhase::preparing;
  resetProgress();
  report();
}

void FeedUpdateProvider::extractionProgressed(double fraction) { progress(fraction); }

void FeedUpdateProvider::readyToInstall(ChoiceReply reply) {
  choice_ = wrapped(std::move(reply));
  cancellation_.reset();
  state_.phase = UpdatePhase::ready;
  resetProgress();
  report();
}

void FeedUpdateProvider::installing(bool, std::function<void()>) {
  state_.phase = UpdatePhase::restarting;
  resetProgress();
  report();
}

void FeedUpdateProvider::installedAndRelaunched(fw::Acknowledgement acknowledge) { acknowledge(); }

// What a dismissal means depends on the state it finds. Unless the user cancelled, a failed,
// current or restarting phase already tells the outcome and stays. Otherwise a known release means
// the update closed before its end, which is shown as a network failure; without one the provider
// is idle again.
void FeedUpdateProvider::installationDismissed() {
  choice_.reset();
  cancellation_.reset();
  if (cancelled_) {
    state_.phase = state_.release ? UpdatePhase::available : UpdatePhase::idle;
  } else if (state_.phase == UpdatePhase::failed || state_.phase == UpdatePhase::current ||
             state_.phase == UpdatePhase::restarting) {
    return;
  } else if (state_.release) {
    state_.phase = UpdatePhase::failed;
    state_.progress.reset();
    state_.failure = UpdateFailure::network;
    state_.canCancel = false;
    report();
    return;
  } else {
    state_.phase = UpdatePhase::idle;
  }
  resetProgress();
  report();
}

std::optional<std::string> FeedUpdateProvider::feedURL() {
  return resourceFolder_.infoString(fw::kFeedURLKey);
}

// The feed is checked first, as the policy is built from it. Each refusal is the same signature
// error, which classify() turns into verification.
std::optional<fw::UpdateError> FeedUpdateProvider::verifyItem(const fw::FeedItem& item) {
  const auto feed = feedURL();
  if (!feed || !QUrl(QString::fromStdString(*feed), QUrl::StrictMode).isValid()) {
    return signatureError();
  }
  const UpdateOriginPolicy policy(QString::fromStdString(*feed));
  if (!item.fileURL || !policy.permits(QString::fromStdString(*item.fileURL))) {
    return signatureError();
  }
  if (item.releaseNotesURL && !policy.permits(QString::fromStdString(*item.releaseNotesURL))) {
    return signatureError();
  }
  return std::nullopt;
}

// With initiated_ false, as when the updater checks by itself on an idle provider, the failure
// goes unreported. A phase already failed or current is kept, so one ended check is not reported
// twice.
void FeedUpdateProvider::checkAborted(const fw::UpdateError& error) {
  if (!cancelled_ && initiated_ && state_.phase != UpdatePhase::current &&
      state_.phase != UpdatePhase::failed) {
    failWith(classify(error));
  }
  initiated_ = false;
}

void FeedUpdateProvider::report() {
  if (changed()) changed()(state_);
}

void FeedUpdateProvider::resetProgress() {
  state_.progress.reset();
  state_.failure.reset();
  state_.canCancel = false;
}

void FeedUpdateProvider::failWith(UpdateFailure failure) {
  state_.phase = UpdatePhase::failed;
  state_.progress.reset();
  state_.failure = failure;
  state_.canCancel = false;
  report();
}

FeedUpdateProvider::ChoiceReply FeedUpdateProvider::wrapped(ChoiceReply reply) {
  std::weak_ptr<FeedUpdateProvider*> weak = self_;
  // The generation is captured now but compared at the call: a reply kept at generation 1 is
  // dropped once a check has raised generation_ to 2.
  return [weak, generation = generation_, reply = std::move(reply)](fw::UpdateChoice choice) {
    const auto self = weak.lock();
    if (!self || (*self)->generation_ != generation) return;
    reply(choice);
  };
}

}  // namespace update
