// The values the software update passes around: the phase of an update, the
// user's actions, the failures, the release on offer and the whole state;
// the interface every update provider implements; the inert provider used
// while updates are off; and the rule that the URLs of a release must share
// the feed's origin.
//
// The raw strings of the three enumerations leave the program: analytics
// records them for update events, so they are spelled exactly and parsed
// case-sensitively. Everything here is used on the GUI thread.
#pragma once

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "app-base/raw_value.h"

namespace update {

enum class UpdatePhase {
  disabled,
  idle,
  checking,
  available,
  downloading,
  preparing,
  ready,
  restarting,
  current,
  failed,
};

enum class UpdateAction { check, download, cancel, restart };

enum class UpdateFailure { network, verification, storage, installation, configuration };

// One release on offer. `build` is the feed's machine version: it is reported
// with every action and becomes the target build of the restart intent.
// `notes` is plain text (tags removed, at most 4000 grapheme clusters).
struct UpdateRelease {
  UpdateRelease() = default;
  UpdateRelease(QString version, QString build, QString notes = {})
      : version(std::move(version)), build(std::move(build)), notes(std::move(notes)) {}

  QString version;
  QString build;
  QString notes;

  bool operator==(const UpdateRelease&) const = default;
};

// What a provider reports. `progress` is a fraction in [0, 1] while
// downloading or extracting, absent when unknown; `failure` goes with the
// phase failed (and with a refused restart, see UpdateSession).
struct UpdateState {
  UpdatePhase phase = UpdatePhase::disabled;
  std::optional<UpdateRelease> release;
  std::optional<double> progress;
  std::optional<UpdateFailure> failure;
  bool canCancel = false;

  bool operator==(const UpdateState&) const = default;

  // Whether the sidebar shows its update entry: a release is known and the
  // phase is none of disabled, idle and current.
  bool showsEntry() const;
};

// A provider of update states. The owner installs `changed`; the provider
// calls it, on the GUI thread, with its new state after each of its own
// changes, possibly before the operation that caused it returns. The
// operations only ask: results arrive through `state()` and `changed`.
class UpdateProvider {
 public:
  using ChangeHandler = std::function<void(const UpdateState&)>;

  virtual ~UpdateProvider();

  virtual const UpdateState& state() const = 0;
  const ChangeHandler& changed() const { return changed_; }
  void setChanged(ChangeHandler handler) { changed_ = std::move(handler); }

  // Begins the provider's work; called once, after launch.
  virtual void start() = 0;
  virtual void check() = 0;
  virtual void download() = 0;
  // Cancels the running check or download; ignored when nothing runs.
  virtual void cancel() = 0;
  // Installs the ready release and relaunches.
  virtual void install() = 0;

 private:
  ChangeHandler changed_;
};

// The provider of a build with updates off: phase disabled forever; it never
// calls `changed`.
class DisabledUpdateProvider final : public UpdateProvider {
 public:
  const UpdateState& state() const override { return state_; }
  void start() override {}
  void check() override {}
  void download() override {}
  void cancel() override {}
  void install() override {}

 private:
  const UpdateState state_{};
};

// Whether a URL of a release (its file or its notes) may be used: scheme
// exactly "https" as written, the feed's host as written (two absent hosts
// are equal), the feed's port (absent differs from an explicit 443), and no
// user, password, fragment or query. URLs are taken as their text, since a
// parsed URL lowercases the scheme and host.
class UpdateOriginPolicy {
 public:
  explicit UpdateOriginPolicy(QString feed) : feed_(std::move(feed)) {}

  const QString& feed() const { return feed_; }
  bool permits(const QString& url) const;

 private:
  QString feed_;
};

}  // namespace update

template <>
struct app_base::RawValues<update::UpdatePhase> {
  static constexpr std::array<std::string_view, 10> values{
      "disabled",  "idle",  "checking",   "available", "downloading",
      "preparing", "ready", "restarting", "current",   "failed"};
};

template <>
struct app_base::RawValues<update::UpdateAction> {
  static constexpr std::array<std::string_view, 4> values{"check", "download", "cancel", "restart"};
};

template <>
struct app_base::RawValues<update::UpdateFailure> {
  static constexpr std::array<std::string_view, 5> values{"network", "verification", "storage",
                                                          "installation", "configuration"};
};
