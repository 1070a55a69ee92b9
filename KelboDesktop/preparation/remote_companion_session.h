// One pet's preparation session: the state machine its host starts,
// re-targets, pauses, stops and revokes. It polls the pet's server state on
// the planner's schedule, restores the cached catalog when the network is
// gone, launches the preparation flow (a body it is given) and hands
// catalogs to the host under presentation epochs, so that a late answer is
// never taken for a current one.
//
// The session lives on the GUI thread and every member is called there. Its
// tasks hold it weakly and do nothing once it is gone; the observers may
// report from any thread, their reports are acted on in new GUI-thread
// tasks. It shares the content API and the repository with other pets and
// owns its planner and its observers. While a preparation waits for
// storage it looks at the volume every few seconds and checks the state
// again as soon as the volume takes the content of every pet waiting there.
// The preparation flow reads and writes the fields under "flow state".
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "content/companion_content_provider.h"
#include "content/companion_resource_provider.h"
#include "content/remote_companion_state.h"
#include "engine-bridge/core_companion_engine.h"
#include "engine-bridge/library_token.h"
#include "engine-bridge/storage_refusal.h"
#include "platform/async-core/cancellation.h"
#include "platform/async-core/clock.h"
#include "platform/async/task_handle.h"
#include "platform/json/decoding.h"
#include "preparation/companion_activity_observer.h"
#include "preparation/connectivity_observer.h"
#include "preparation/room_waits.h"
#include "preparation/state_ahead.h"

namespace preparation {

class RemoteCompanionSession : public QObject {
  Q_OBJECT

 public:
  enum class Phase { idle, preparing, updating, active, failed, offline, unavailable };
  Q_ENUM(Phase)

  // How often the volume of a storage refusal is looked at: the state is
  // checked again as soon as it takes the pet's content.
  static constexpr std::chrono::seconds kStorageLook{2};

  // Asks the host to show `catalog` from the library under `epoch`; the
  // host answers through `reply` (true: presented).
  using Present =
      std::function<void(std::shared_ptr<engine_bridge::LibraryToken> library, std::string catalog,
                         uint64_t epoch, std::function<void(bool)> reply)>;

  // What a preparation flow is launched with: the server state, the
  // generation and target version it must stay current for, and the slot it
  // frees with endPreparation() when it ends while still current.
  struct Launch {
    content::RemoteCompanionState state;
    uint64_t generation = 0;
    uint64_t version = 0;
    uint64_t slot = 0;
  };
  using Flow =
      std::function<QCoro::Task<void>(QPointer<RemoteCompanionSession> session, Launch launch,
                                      platform::async::CancellationToken token)>;

  struct Collaborators {
    std::shared_ptr<content::CompanionContentProvider> api;
    std::shared_ptr<content::CompanionResourceProvider> resources;
    std::shared_ptr<engine_bridge::CoreCompanionEngine> engine;
    std::unique_ptr<preparation::ConnectivityObserver> connectivity;
    // "production" for the production channel, "test" for every other.
    std::string environment;
    std::unique_ptr<preparation::CompanionActivityObserver> activity;
    // The poll timer sleeps on it: continuousClock() in the program. It
    // must outlive the session's tasks.
    platform::async::AlarmClock* clock = nullptr;
    // The preparation flow's body; it frees its slot with endPreparation().
    Flow flow;
    // The first states asked while the desktop loaded, if any.
    std::shared_ptr<StateAhead> ahead = nullptr;
    // The pets waiting for room on the library's volume, shared by the
    // sessions of one library; none for a list of the session's own.
    std::shared_ptr<RoomWaits> room = nullptr;
  };

  struct Grant {
    int64_t account = 0;
    int64_t character = 0;
    bool operator==(const Grant&) const = default;
  };

  // Installs the observers: the network handler, then the activity handler
  // and its start, then the network observer's start.
  explicit RemoteCompanionSession(Collaborators collaborators, QObject* parent = nullptr);
  ~RemoteCompanionSession() override;

  // Host callbacks, read at the moment they are called; a missing one is
  // skipped.
  Present present;
  std::function<void(uint64_t epoch)> cancelPresentation;
  std::function<void()> activityChanged;
  std::function<void()> revoked;
  std::function<void(const content::RemoteCompanionState&)> values;

  Phase phase() const { return phase_; }
  std::optional<int64_t> character() const { return character_; }
  // Why the last preparation could not store the pet's content; none after
  // one that could, or that failed for another reason. While the pet waits
  // for space, the room that brings back every pet waiting on its volume.
  const std::optional<engine_bridge::StorageRefusal>& storageRefusal() const {
    return storageRefusal_;
  }
  // While a storage refusal holds and the pet is wanted: the volume is
  // watched and the pet is prepared as soon as it takes the content of
  // every pet waiting there, with no retry before.
  bool waitsForStorage() const { return storageWatch_.has_value(); }

  void begin(int64_t account);
  void end();
  // A start's completion is called once: true when the pet's catalog is
  // presented, false when superseded, stopped, unavailable or failed.
  void start(int64_t character, std::function<void(bool)> completion);
  void stop();
  void setSuspended(bool suspended);
  void recoverPresentation();
  void revoke();
  void shutdown();
  // Waits for every drained task (those added meanwhile too), then forgets a
  // revoked pet's content.
  QCoro::Task<void> finishShutdown();

  void cancelNetwork(bool preservePresentation);
  void check();
  void schedule();
  void restoreOffline(Phase failure, bool recheckOnFailure);
  // Hands `catalog` to the host and waits for its answer; throws
  // CancellationError when stale or cancelled.
  QCoro::Task<bool> activate(std::string catalog, uint64_t generation, int64_t character,
                             platform::async::CancellationToken token);
  // One planner step with the saved planner state; returns the reply's
  // "value" object without its "state", which it keeps.
  QCoro::Task<platform::json::Json> reduce(platform::json::Json message, uint64_t generation,
                                           platform::async::CancellationToken token);
  void prepare(const content::RemoteCompanionState& state, uint64_t generation, uint64_t version);
  // Frees the preparation slot when `slot` still holds it.
  void endPreparation(uint64_t slot);

  bool valid(uint64_t generation, int64_t character) const;
  static std::string targetKey(const content::RemoteCompanionState& state);
  static bool denied(const std::exception_ptr& error);
  // Same revision, scene, figure and audio policy as `target`.
  bool targetUnchanged(const content::RemoteCompanionState& state) const;

  // Plain flags the host may read and write.
  bool online = true;
  bool systemSuspended = false;

  // Flow state.
  int64_t account = 0;
  uint64_t generation = 1;
  uint64_t targetVersion = 0;
  uint64_t presentationEpoch = 0;
  std::optional<uint64_t> awaitingPresentation;
  std::optional<std::string> engineData;
  std::optional<std::string> activeTarget;
  std::optional<std::string> activeCatalog;
  std::optional<content::RemoteCompanionState> target;
  std::optional<int64_t> activeCharacter;
  bool suspended = false;
  bool desired = false;
  std::optional<Grant> revokedGrant;
  std::function<void(bool)> completion;
  std::function<void(bool)> presentationCompletion;
  const std::string environment;

  // For the flow: publish the phase, answer and clear a pending completion.
  void setPhase(Phase phase);
  void answerCompletion(bool result);
  // Publishes the storage refusal; a new one is written to the log once.
  // While one holds, its volume is watched.
  void setStorageRefusal(std::optional<engine_bridge::StorageRefusal> refusal);

  bool hasStateTask() const { return stateTask_.has_value(); }
  bool hasPrepareTask() const { return prepareTask_.has_value(); }
  bool hasTimer() const { return timer_.has_value(); }
  size_t drainingCount() const { return draining_.size(); }

 signals:
  void phaseChanged(RemoteCompanionSession::Phase phase);
  void characterChanged(std::optional<int64_t> character);
  // After every change of an observable property.
  void changed();

 private:
  using Task = platform::async::TaskHandle<>;
  using Body =
      std::function<QCoro::Task<void>(RemoteCompanionSession&, platform::async::CancellationToken)>;

  Task launch(Body body);
  // Cancels the task and lets it go without waiting for it.
  static void cancelTask(std::optional<Task>& task);
  void drain(std::optional<Task>& task);
  void setCharacter(std::optional<int64_t> character);
  void abandonPresentation();
  void networkChanged(bool reachable);
  void activityReported(bool suspended);

  // A pet that starts offline has its state asked ahead dropped: asked
  // while the network was down, it failed or answers for a moment long
  // past when the link returns, and the check then asks the service itself.
  void dropStateAhead();
  QCoro::Task<void> stateCheck(uint64_t generation, int64_t character,
                               platform::async::CancellationToken token);
  void acceptState(const content::RemoteCompanionState& state, uint64_t generation,
                   int64_t character);
  void stateCheckFailed(const std::exception_ptr& error);
  QCoro::Task<void> pollTimer(platform::async::CancellationToken token);
  void watchStorage();
  void stopWatchingStorage();
  QCoro::Task<void> storageWatch(platform::async::CancellationToken token);
  // What a look at the volume told the pet while it waits for storage.
  void roomTold(std::optional<engine_bridge::StorageRefusal> told);
  QCoro::Task<void> restore(uint64_t generation, int64_t character, Phase failure, bool recheck,
                            uint64_t slot, platform::async::CancellationToken token);

  std::shared_ptr<content::CompanionContentProvider> api_;
  std::shared_ptr<content::CompanionResourceProvider> resources_;
  std::shared_ptr<engine_bridge::CoreCompanionEngine> engine_;
  std::unique_ptr<preparation::ConnectivityObserver> connectivity_;
  std::unique_ptr<preparation::CompanionActivityObserver> activity_;
  platform::async::AlarmClock* clock_;
  Flow flow_;
  std::shared_ptr<StateAhead> ahead_;
  std::shared_ptr<RoomWaits> room_;

  Phase phase_ = Phase::idle;
  std::optional<engine_bridge::StorageRefusal> storageRefusal_;
  std::optional<int64_t> character_;
  std::optional<Task> stateTask_;
  std::optional<Task> prepareTask_;
  std::optional<Task> timer_;
  std::optional<Task> storageWatch_;
  uint64_t prepareSlot_ = 0;
  std::map<std::string, Task> draining_;
};

}  // namespace preparation
