// The signed-in account's desktop session. It keeps the desktop reducer's
// state as opaque bytes, turns every user action, server reply and pet
// outcome into exactly one reducer event, publishes the decoded snapshot
// with the loading, stale and failed flags, saves the state to the
// account's file after every successful call, and carries out the effects
// through the callbacks the application installs, in the fixed order
// "stop_pets", "stop_playback", "restore", "start_pet".
//
// Its server half pages in the account's pets (handed to the reducer whole,
// as one "pets" event), loads the synced settings once per account session
// and uploads preference changes with back-off; it reacts to network
// reachability. Each of the three background tasks has its own cancellation
// token, holds the session weakly and drops its result when the account
// session (generation) or, for the pet list, the refresh (revision) moved.
// Preparations started by "start_pet" report once, and only while they are
// the pet's latest under the same generation.
//
// Threads: a QObject of the GUI thread; every member is called there, and
// the callbacks, their completions and the tasks run there. The one
// foreign thread is the reachability observer's, whose reports are only
// posted here. The collaborators are held by reference and must outlive
// the session and its requests. The session shows and logs nothing: the
// flags and the activity reports are its only outputs.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "account/account_records.h"
#include "account/api_client.h"
#include "content/remote_companion_state.h"
#include "engine-bridge/core_desktop_application_engine.h"
#include "engine-bridge/desktop_preferences.h"
#include "engine-bridge/desktop_snapshot.h"
#include "platform/async-core/cancellation.h"
#include "platform/async-core/clock.h"
#include "platform/json/decoding.h"
#include "preparation/connectivity_observer.h"
#include "session/file_desktop_state_store.h"

namespace session {

// The session's activity reports, each one analytics event.
namespace desktop_activity {
// A select operation changed the selection to this pet.
struct Selected {
  int64_t id = 0;
  bool operator==(const Selected&) const = default;
};
// A pet-list refresh ended.
struct PetsLoaded {
  bool success = false;
  int64_t count = 0;
  uint64_t durationMs = 0;
  bool operator==(const PetsLoaded&) const = default;
};
// A "start_pet" effect is carried out.
struct Start {
  int64_t id = 0;
  bool operator==(const Start&) const = default;
};
// The preparation that effect started reported its outcome.
struct Started {
  int64_t id = 0;
  bool success = false;
  uint64_t durationMs = 0;
  bool operator==(const Started&) const = default;
};
}  // namespace desktop_activity

using DesktopActivity = std::variant<desktop_activity::Selected, desktop_activity::PetsLoaded,
                                     desktop_activity::Start, desktop_activity::Started>;

// Where the session takes time from. Durations and the age of the pet list
// are measured on `uptime` (CLOCK_MONOTONIC, so a wall-clock step changes
// nothing); sync delays sleep on `continuous` (CLOCK_BOOTTIME, so a delay
// that passed during a suspend ends at wake). Absent: the system's.
struct DesktopSessionClocks {
  platform::async::AlarmClock* uptime = nullptr;
  platform::async::AlarmClock* continuous = nullptr;
};

class DesktopAppSession final : public QObject {
  Q_OBJECT

 public:
  using Duration = platform::async::Duration;
  // Stop one pet; the handler calls the completion once it has stopped.
  using StopPet = std::function<void(int64_t pet, std::function<void()> stopped)>;
  // Start one pet; the handler calls the completion with whether it started.
  using Prepare = std::function<void(int64_t pet, std::function<void(bool)> prepared)>;

  static constexpr int64_t kPageSize = 100;
  static constexpr size_t kMaxPets = 1000;
  static constexpr size_t kMaxCursors = 50;
  static constexpr Duration kRefreshAge = std::chrono::seconds(60);
  static constexpr Duration kSyncDelay = std::chrono::milliseconds(500);
  static constexpr int kMaxRetryStep = 6;

  // Installs the reachability handler on `connectivity` and starts it.
  // `available` is the JSON array of the content identities this build
  // carries.
  DesktopAppSession(engine_bridge::DesktopApplicationEngine& engine, account::APIClient& api,
                    const DesktopStateStore& store, preparation::ConnectivityObserver& connectivity,
                    platform::json::Json available, bool remoteContent,
                    DesktopSessionClocks clocks = {}, QObject* parent = nullptr);
  ~DesktopAppSession() override;

  // The decoded state of the current account; none outside a session.
  const std::optional<engine_bridge::DesktopSnapshot>& snapshot() const { return snapshot_; }
  // A pet-list refresh is running.
  bool loading() const { return loading_; }
  // The pets shown may be out of date (saved, or kept by a failed refresh).
  bool stale() const { return stale_; }
  // The last reducer call or the last pet-list refresh failed.
  bool failed() const { return failed_; }
  // The reducer state of the last successful call, as saved.
  const std::optional<std::string>& state() const { return data_; }

  std::function<void(const DesktopActivity&)> onActivity;
  std::function<void(const engine_bridge::DesktopPreferencePatch&)> onRestore;
  std::function<void()> onStop;
  StopPet onStopPet;
  Prepare onPrepare;

  // Ends any current session, then starts the one of `account` from its
  // saved pets and sync state (when its session key matches) and refreshes.
  void begin(const account::LocalAccount& account);
  // Ends the account session: drops every outstanding result, stops every
  // pet and deletes the account's state file.
  void end();
  // At termination: cancels the tasks and forgets the preparations; the
  // state file stays for the next launch.
  void shutdown();

  void select(int64_t pet);
  void play();
  void play(int64_t pet);
  void stop();
  void stop(int64_t pet);
  void retry(int64_t pet);
  void companionValues(const content::RemoteCompanionState& state);
  void edit(const engine_bridge::DesktopPreferencePatch& patch);

  // Starts a pet-list refresh unless one runs.
  void refresh();
  // Refreshes when the list is more than a minute old or was never loaded.
  void refreshIfNeeded();
  // Drops a running refresh and starts a new one.
  void languageChanged();

 signals:
  // Each on every assignment, also of an unchanged value.
  void snapshotChanged();
  void loadingChanged();
  void staleChanged();
  void failedChanged();

 private:
  using Dictionary = platform::json::Dictionary;

  std::optional<Dictionary> dispatch(const Dictionary& event);
  void carryOut(const Dictionary& effects);
  void stopPets(const platform::json::Json& ids);
  void startPreparation(int64_t pet);

  void loadSettings();
  void scheduleSync(bool retry);
  void reachabilityChanged(bool online);
  // The refresh's and the sync's ends.
  void refreshFailed(Duration started);
  void syncFailed(const std::exception& error, const std::string& requestId);

  static QCoro::Task<void> runRefresh(QPointer<DesktopAppSession> self, uint64_t generation,
                                      uint64_t revision, Duration started,
                                      platform::async::CancellationToken token);
  static QCoro::Task<void> runLoadSettings(QPointer<DesktopAppSession> self, uint64_t generation,
                                           platform::async::CancellationToken token);
  static QCoro::Task<void> runSync(QPointer<DesktopAppSession> self, uint64_t generation,
                                   Duration delay, platform::async::CancellationToken token);

  void setSnapshot(std::optional<engine_bridge::DesktopSnapshot> snapshot);
  void setLoading(bool loading);
  void setStale(bool stale);
  void setFailed(bool failed);
  // Stale exactly when the snapshot holds pets.
  void markStaleByPets();
  bool isSelected(int64_t pet) const;
  void report(const DesktopActivity& activity);
  uint64_t millisecondsSince(Duration start) const;
  bool holds(uint64_t generation) const { return generation_ == generation; }
  bool holds(uint64_t generation, uint64_t revision) const {
    return generation_ == generation && petsRevision_ == revision;
  }

  std::optional<engine_bridge::DesktopSnapshot> snapshot_;
  bool loading_ = false;
  bool stale_ = false;
  bool failed_ = false;
  std::map<int64_t, QUuid> preparationRevision_;
  engine_bridge::DesktopApplicationEngine& engine_;
  account::APIClient& api_;
  const DesktopStateStore& store_;
  preparation::ConnectivityObserver& connectivity_;
  bool remoteContent_;
  platform::json::Json available_;
  platform::async::AlarmClock& uptime_;
  platform::async::AlarmClock& continuous_;
  std::optional<std::string> data_;
  uint64_t generation_ = 0;
  uint64_t petsRevision_ = 0;
  std::optional<platform::async::CancellationToken> petsTask_;
  std::optional<platform::async::CancellationToken> settingsTask_;
  std::optional<platform::async::CancellationToken> syncTask_;
  bool online_ = true;
  int retryCount_ = 0;
  // On `uptime_`.
  std::optional<Duration> lastRefresh_;
  bool settingsLoaded_ = false;
};

}  // namespace session
