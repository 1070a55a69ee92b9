#include "preparation/remote_companion_session.h"

#include <chrono>
#include <exception>
#include <iostream>

#include "engine-bridge-core/api_error.h"
#include "platform/async/continuation.h"
#include "platform/async/gui_thread.h"
#include "platform/async/sleep.h"
#include "platform/uuid/uuid.h"

namespace preparation {

using engine_bridge::APIError;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::async::Continuation;
using platform::json::Json;

namespace {

APIError::Kind kindOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const APIError& apiError) {
    return apiError.kind();
  } catch (...) {
    return APIError::Kind::invalidResponse;
  }
}

bool isOfflineKind(APIError::Kind kind) {
  return kind == APIError::Kind::network || kind == APIError::Kind::timeout;
}

// The state asked ahead; none when that ask failed otherwise than
// unreachable, and the session asks again itself. Unreachable is the
// check's own failure: asking again would wait a second time-out before
// the offline restore. A cancellation of `token` ends the ask.
QCoro::Task<std::optional<content::RemoteCompanionState>> answerAhead(StateAhead::Answer answer,
                                                                      CancellationToken token) {
  const auto registration = token.onCancel([answer] { answer.cancel(); });
  try {
    co_return co_await answer.value();
  } catch (...) {
    if (isOfflineKind(kindOf(std::current_exception()))) throw;
    co_return std::nullopt;
  }
}

}  // namespace

RemoteCompanionSession::RemoteCompanionSession(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      environment(std::move(collaborators.environment)),
      api_(std::move(collaborators.api)),
      resources_(std::move(collaborators.resources)),
      engine_(std::move(collaborators.engine)),
      connectivity_(std::move(collaborators.connectivity)),
      activity_(std::move(collaborators.activity)),
      clock_(collaborators.clock),
      flow_(std::move(collaborators.flow)),
      ahead_(std::move(collaborators.ahead)),
      room_(collaborators.room ? std::move(collaborators.room) : std::make_shared<RoomWaits>()) {
  if (!flow_) {
    flow_ = [](QPointer<RemoteCompanionSession>, Launch, CancellationToken) -> QCoro::Task<void> {
      co_return;
    };
  }
  const QPointer<RemoteCompanionSession> self(this);
  connectivity_->changed = [self](bool reachable) {
    platform::async::postToGuiThread([self, reachable] {
      if (self) self->networkChanged(reachable);
    });
  };
  if (activity_) {
    activity_->changed = [self](bool resting) {
      platform::async::postToGuiThread([self, resting] {
        if (self) self->activityReported(resting);
      });
    };
    activity_->start();
  }
  connectivity_->start();
}

RemoteCompanionSession::~RemoteCompanionSession() {
  // Tasks cannot reach the session any more; cancelling lets them end at
  // their next suspension instead of waiting for a network or a timer.
  for (auto* task : {&stateTask_, &prepareTask_, &timer_, &storageWatch_}) {
    if (*task) (*task)->cancel();
  }
  for (auto& [id, task] : draining_) task.cancel();
  room_->leave(this);
}

// Lifecycle

void RemoteCompanionSession::begin(int64_t newAccount) {
  stop();
  account = newAccount;
  ++generation;
  engineData.reset();
}

void RemoteCompanionSession::end() {
  stop();
  account = 0;
  ++generation;
  engineData.reset();
}

void RemoteCompanionSession::start(int64_t newCharacter, std::function<void(bool)> newCompletion) {
  if (account < 1) {
    if (newCompletion) newCompletion(false);
    return;
  }
  answerCompletion(false);
  completion = std::move(newCompletion);
  if (character_ != newCharacter) {
    cancelNetwork(false);
    ++targetVersion;
    target.reset();
    engineData.reset();
    abandonPresentation();
  }
  setCharacter(newCharacter);
  desired = true;
  // Started again by the user: the pet tries at once, and waits again if
  // the volume still refuses.
  stopWatchingStorage();
  setPhase(activeCharacter ? Phase::updating : Phase::preparing);
  if (online) {
    check();
  } else {
    dropStateAhead();
    restoreOffline(Phase::offline, false);
  }
}

void RemoteCompanionSession::stop() {
  desired = false;
  ++targetVersion;
  cancelNetwork(false);
  target.reset();
  activeTarget.reset();
  activeCatalog.reset();
  setCharacter(std::nullopt);
  activeCharacter.reset();
  answerCompletion(false);
  setPhase(Phase::idle);
  abandonPresentation();
}

void RemoteCompanionSession::cancelNetwork(bool preservePresentation) {
  cancelTask(timer_);
  stopWatchingStorage();
  drain(stateTask_);
  if (!(preservePresentation && awaitingPresentation)) drain(prepareTask_);
}

void RemoteCompanionSession::setSuspended(bool value) {
  if (value == suspended) return;
  suspended = value;
  if (suspended) {
    cancelNetwork(true);
  } else {
    check();
  }
}

void RemoteCompanionSession::recoverPresentation() {
  if (!desired || !character_) return;
  const int64_t remembered = *character_;
  stop();
  ++generation;
  engineData.reset();
  setCharacter(remembered);
  desired = true;
  setPhase(Phase::preparing);
  restoreOffline(Phase::failed, true);
  schedule();
}

void RemoteCompanionSession::revoke() {
  const int64_t revokedAccount = account;
  const std::optional<int64_t> revokedCharacter = character_;
  stop();
  if (revokedCharacter) revokedGrant = Grant{revokedAccount, *revokedCharacter};
  if (revoked) revoked();
}

void RemoteCompanionSession::shutdown() {
  stop();
  connectivity_->stop();
  if (activity_) activity_->stop();
}

QCoro::Task<void> RemoteCompanionSession::finishShutdown() {
  const QPointer<RemoteCompanionSession> self(this);
  while (self && !self->draining_.empty()) {
    const auto [id, task] = *self->draining_.begin();
    co_await task.finished();
    if (self) self->draining_.erase(id);
  }
  if (!self || !self->revokedGrant) co_return;
  const Grant grant = *self->revokedGrant;
  self->revokedGrant.reset();
  const auto resources = self->resources_;
  co_await resources->forgetCharacter(grant.character, grant.account);
}

// Observers

void RemoteCompanionSession::networkChanged(bool reachable) {
  if (reachable == online) return;
  online = reachable;
  if (activityChanged) activityChanged();
  if (reachable) {
    check();
    return;
  }
  cancelNetwork(false);
  if (activeCharacter) return;
  // A pet that is wanted but not shown yet (the loss may have cancelled its
  // first state check) comes back from the library; the restore says
  // `offline` when the library has nothing for it.
  if (desired && character_) {
    restoreOffline(Phase::offline, false);
  } else {
    setPhase(Phase::offline);
  }
}

void RemoteCompanionSession::activityReported(bool resting) {
  systemSuspended = resting;
  if (activityChanged) activityChanged();
  if (resting) {
    cancelNetwork(true);
  } else {
    check();
  }
}

// State check

void RemoteCompanionSession::dropStateAhead() {
  if (!ahead_ || !character_) return;
  if (const auto asked = ahead_->take(account, *character_)) asked->cancel();
}

void RemoteCompanionSession::check() {
  if (!desired || account < 1 || !online || suspended || systemSuspended || stateTask_ ||
      !character_) {
    return;
  }
  cancelTask(timer_);
  const uint64_t g = generation;
  const int64_t c = *character_;
  stateTask_ = launch([g, c](RemoteCompanionSession& session, CancellationToken token) {
    return session.stateCheck(g, c, std::move(token));
  });
}

QCoro::Task<void> RemoteCompanionSession::stateCheck(uint64_t g, int64_t c,
                                                     CancellationToken token) {
  const QPointer<RemoteCompanionSession> self(this);
  const auto api = api_;
  const std::optional<StateAhead::Answer> early = ahead_ ? ahead_->take(account, c) : std::nullopt;
  std::optional<content::RemoteCompanionState> state;
  std::exception_ptr error;
  try {
    if (early) state = co_await answerAhead(*early, token);
    if (!state) state = co_await api->state(c, token);
  } catch (...) {
    error = std::current_exception();
  }
  // A result or error for a session that moved on is dropped.
  if (!self || !self->valid(g, c) || token.isCancelled()) co_return;
  if (state && state->content_environment != self->environment) {
    error = std::make_exception_ptr(APIError(APIError::Kind::invalidResponse));
  }
  if (error) {
    if (denied(error)) {
      self->revoke();
      co_return;
    }
    self->stateCheckFailed(error);
  } else {
    self->acceptState(*state, g, c);
  }
  if (self && self->valid(g, c) && !token.isCancelled()) {
    self->stateTask_.reset();
    self->schedule();
  }
}

void RemoteCompanionSession::acceptState(const content::RemoteCompanionState& state, uint64_t g,
                                         int64_t c) {
  if (values) values(state);
  if (!targetUnchanged(state)) {
    drain(prepareTask_);
    ++targetVersion;
    abandonPresentation();
    target = state;
  }
  if (!state.available) {
    setPhase(Phase::unavailable);
    answerCompletion(false);
    return;
  }
  // A pet waiting for room is prepared when the room of every pet waiting
  // with it is free, not at a poll: alone, it would take their room.
  if (storageWatch_) return;
  if (!prepareTask_) {
    prepare(state, g, targetVersion);
  } else if (activeCharacter == c) {
    answerCompletion(true);
  }
}

void RemoteCompanionSession::stateCheckFailed(const std::exception_ptr& error) {
  if (activeCharacter) return;
  const APIError::Kind kind = kindOf(error);
  const Phase failure = isOfflineKind(kind) || !online ? Phase::offline : Phase::failed;
  restoreOffline(failure, false);
}

bool RemoteCompanionSession::targetUnchanged(const content::RemoteCompanionState& state) const {
  return target && target->revision == state.revision && target->scene_key == state.scene_key &&
         target->figure_id == state.figure_id && target->audio_policy == state.audio_policy;
}

// Poll timer

void RemoteCompanionSession::schedule() {
  if (!desired || !online || suspended || systemSuspended) return;
  if (timer_) timer_->cancel();
  timer_ = launch([](RemoteCompanionSession& session, CancellationToken token) {
    return session.pollTimer(std::move(token));
  });
}

QCoro::Task<void> RemoteCompanionSession::pollTimer(CancellationToken token) {
  const QPointer<RemoteCompanionSession> self(this);
  const auto engine = engine_;
  auto* const clock = clock_;
  try {
    const auto delays = co_await engine->delays(0, 0, 0);
    token.throwIfCancelled();
    co_await platform::async::sleep(*clock, std::chrono::milliseconds(delays.state), token);
  } catch (...) {
    // A failed planner call or a cancelled sleep ends polling quietly.
    co_return;
  }
  if (self) self->check();
}

// Storage watch

void RemoteCompanionSession::watchStorage() {
  // A refusal the volume does not show (a quota) would look lifted at once:
  // the polls try again.
  if (!storageRefusal_ || !desired || !storageRefusal_->holds()) {
    stopWatchingStorage();
    return;
  }
  // The pet asks for the room of every pet waiting on its volume.
  const QPointer<RemoteCompanionSession> self(this);
  room_->wait(this, *storageRefusal_, [self](std::optional<engine_bridge::StorageRefusal> told) {
    if (self) self->roomTold(std::move(told));
  });
  if (auto forAll = room_->now(this)) storageRefusal_ = std::move(forAll);
  if (storageWatch_) return;
  storageWatch_ = launch([](RemoteCompanionSession& session, CancellationToken token) {
    return session.storageWatch(std::move(token));
  });
}

void RemoteCompanionSession::stopWatchingStorage() {
  cancelTask(storageWatch_);
  room_->leave(this);
}

QCoro::Task<void> RemoteCompanionSession::storageWatch(CancellationToken token) {
  const QPointer<RemoteCompanionSession> self(this);
  auto* const clock = clock_;
  const std::shared_ptr<RoomWaits> room = room_;
  const void* const pet = this;
  // No event says that space was freed or a volume remounted; a look at
  // the volume costs one system call and asks the service nothing. Each
  // look tells every pet waiting with this one what it found.
  try {
    for (;;) {
      co_await platform::async::sleep(*clock, kStorageLook, token);
      if (!self) co_return;
      room->look(pet);
    }
  } catch (...) {
    // Cancelled: the pet went back, stopped, paused or went offline.
  }
}

void RemoteCompanionSession::roomTold(std::optional<engine_bridge::StorageRefusal> told) {
  if (told) {
    // The amount follows what is freed meanwhile and the pets that wait
    // with this one.
    if (told != storageRefusal_) {
      storageRefusal_ = std::move(told);
      emit changed();
    }
    return;
  }
  // The room of every pet waiting with this one is free: they all go back
  // now, before any of them writes a byte, and are on their way from now
  // on, not failed.
  cancelTask(storageWatch_);
  storageRefusal_.reset();
  setPhase(activeCharacter ? Phase::updating : Phase::preparing);
  check();
}

// Offline restore

void RemoteCompanionSession::restoreOffline(Phase failure, bool recheckOnFailure) {
  if (!desired || !character_ || prepareTask_) return;
  const uint64_t g = generation;
  const int64_t c = *character_;
  const uint64_t slot = ++prepareSlot_;
  prepareTask_ = launch([g, c, failure, recheckOnFailure, slot](RemoteCompanionSession& session,
                                                                CancellationToken token) {
    return session.restore(g, c, failure, recheckOnFailure, slot, std::move(token));
  });
}

QCoro::Task<void> RemoteCompanionSession::restore(uint64_t g, int64_t c, Phase failure,
                                                  bool recheck, uint64_t slot,
                                                  CancellationToken token) {
  const QPointer<RemoteCompanionSession> self(this);
  const auto resources = resources_;
  std::optional<content::CompanionResourceProvider::Cached> cached;
  std::exception_ptr error;
  std::optional<bool> accepted;
  try {
    cached = co_await resources->cached(account, c, environment);
    if (!cached) throw APIError(APIError::Kind::network);
    if (self && self->valid(g, c) && !token.isCancelled()) {
      accepted = co_await self->activate(cached->catalog, g, c, token);
    }
  } catch (...) {
    error = std::current_exception();
  }
  const auto current = [&] { return self && self->valid(g, c) && !token.isCancelled(); };
  if (current()) {
    if (accepted.has_value()) {
      if (*accepted) self->activeCharacter = c;
      self->setPhase(*accepted ? Phase::active : Phase::failed);
      self->answerCompletion(*accepted);
    } else if (error) {
      const bool waitForCheck = recheck && !cached && self->online;
      self->setPhase(waitForCheck ? Phase::preparing : failure);
      self->answerCompletion(false);
    }
  }
  // The lookup pinned the catalog for us, whatever became of it.
  if (cached) co_await resources->unpin(cached->catalog);
  if (!current()) co_return;
  self->endPreparation(slot);
  if (recheck && !cached && !self->activeCharacter && self->online) self->check();
}

// Activation

QCoro::Task<bool> RemoteCompanionSession::activate(std::string catalog, uint64_t g, int64_t c,
                                                   CancellationToken token) {
  const QPointer<RemoteCompanionSession> self(this);
  const auto resources = resources_;
  const auto library = co_await resources->libraryToken();
  if (token.isCancelled() || !self || !self->valid(g, c)) throw CancellationError();
  // An activation still waiting under an older epoch is answered now rather
  // than left waiting for ever.
  if (auto earlier = std::exchange(self->presentationCompletion, nullptr)) earlier(false);
  const uint64_t epoch = ++self->presentationEpoch;
  self->awaitingPresentation = epoch;

  const auto setup = [self, epoch, library, catalog](const Continuation<bool>& continuation) {
    self->presentationCompletion = [continuation](bool presented) {
      continuation.resume(presented);
    };
    auto reply = [self, epoch](bool presented) {
      if (!self || self->presentationEpoch != epoch || !self->presentationCompletion) return;
      std::exchange(self->presentationCompletion, nullptr)(presented);
    };
    if (self->present) {
      self->present(library, catalog, epoch, std::move(reply));
    } else {
      reply(false);
    }
  };
  const auto onCancel = [self, epoch](const Continuation<bool>& continuation) {
    platform::async::postToGuiThread([self, epoch, continuation] {
      if (self && self->presentationEpoch == epoch) {
        auto resumer = std::exchange(self->presentationCompletion, nullptr);
        self->presentationEpoch = epoch + 1;
        if (self->cancelPresentation) self->cancelPresentation(epoch + 1);
        if (resumer) resumer(false);
      }
      // Whoever moved the epoch on answered already; this only makes sure
      // the waiting task ends.
      continuation.resume(false);
    });
  };
  bool presented = false;
  try {
    presented = co_await platform::async::suspend<bool>(token, setup, onCancel);
  } catch (...) {
    if (self && self->awaitingPresentation == epoch) self->awaitingPresentation.reset();
    throw;
  }
  if (self && self->awaitingPresentation == epoch) self->awaitingPresentation.reset();
  co_return presented;
}

// Planner

QCoro::Task<Json> RemoteCompanionSession::reduce(Json message, uint64_t g,
                                                 CancellationToken token) {
  const QPointer<RemoteCompanionSession> self(this);
  const auto engine = engine_;
  engine_bridge::PlannerReply reply = co_await engine->apply(engineData, g, message.dump());
  if (!self) throw CancellationError();
  token.throwIfCancelled();
  if (self->generation != g) throw APIError(APIError::Kind::invalidResponse);
  if (!reply.value.is_object() || !reply.state) throw APIError(APIError::Kind::invalidResponse);
  // Kept as the engine wrote it: the state is only ever sent back.
  self->engineData = std::move(*reply.state);
  co_return std::move(reply.value);
}

// Preparation launcher

void RemoteCompanionSession::prepare(const content::RemoteCompanionState& state, uint64_t g,
                                     uint64_t version) {
  const std::string key = targetKey(state);
  if (activeTarget == key) {
    setPhase(Phase::active);
  } else {
    setPhase(activeCharacter ? Phase::updating : Phase::preparing);
  }
  const Launch launch{state, g, version, ++prepareSlot_};
  prepareTask_ = this->launch([launch](RemoteCompanionSession& session, CancellationToken token) {
    return session.flow_(QPointer(&session), launch, std::move(token));
  });
}

void RemoteCompanionSession::endPreparation(uint64_t slot) {
  if (prepareTask_ && prepareSlot_ == slot) prepareTask_.reset();
}

// Helpers

RemoteCompanionSession::Task RemoteCompanionSession::launch(Body body) {
  return Task::start([self = QPointer(this),
                      body = std::move(body)](CancellationToken token) -> QCoro::Task<void> {
    if (!self) co_return;
    co_await body(*self, std::move(token));
  });
}

void RemoteCompanionSession::cancelTask(std::optional<Task>& task) {
  if (task) task->cancel();
  task.reset();
}

void RemoteCompanionSession::drain(std::optional<Task>& task) {
  if (!task) return;
  const Task drained = *task;
  task.reset();
  drained.cancel();
  const std::string id = platform::UUID::random().uppercaseText();
  draining_.emplace(id, drained);
  Task::start([self = QPointer(this), drained, id](CancellationToken) -> QCoro::Task<void> {
    co_await drained.finished();
    if (self) self->draining_.erase(id);
  });
}

bool RemoteCompanionSession::valid(uint64_t g, int64_t c) const {
  return desired && generation == g && character_ == c;
}

std::string RemoteCompanionSession::targetKey(const content::RemoteCompanionState& state) {
  return std::to_string(state.character_id) + ":" + std::to_string(state.figure_id) + ":" +
         state.scene_key + ":" + state.revision;
}

bool RemoteCompanionSession::denied(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const APIError& apiError) {
    const auto& code = apiError.businessCode();
    return apiError.kind() == APIError::Kind::unauthenticated || apiError.status() == 403 ||
           code == "403" || code == "64004";
  } catch (...) {
    return false;
  }
}

void RemoteCompanionSession::setPhase(Phase phase) {
  phase_ = phase;
  emit phaseChanged(phase);
  emit changed();
}

void RemoteCompanionSession::setStorageRefusal(
    std::optional<engine_bridge::StorageRefusal> refusal) {
  // The amount moves with every write on the volume; only a new kind of
  // refusal or folder is news for the log.
  const bool news = refusal && (!storageRefusal_ || storageRefusal_->kind() != refusal->kind() ||
                                storageRefusal_->folder() != refusal->folder());
  if (news) {
    std::cerr << "kelbo: pet " << character_.value_or(0)
              << " cannot be prepared: " << refusal->what() << '\n'
              << std::flush;
  }
  const std::optional<engine_bridge::StorageRefusal> shown = storageRefusal_;
  const bool waited = waitsForStorage();
  storageRefusal_ = std::move(refusal);
  watchStorage();
  if (storageRefusal_ != shown || waited != waitsForStorage()) emit changed();
}

void RemoteCompanionSession::setCharacter(std::optional<int64_t> value) {
  character_ = value;
  emit characterChanged(value);
  emit changed();
}

void RemoteCompanionSession::answerCompletion(bool result) {
  if (auto pending = std::exchange(completion, nullptr)) pending(result);
}

void RemoteCompanionSession::abandonPresentation() {
  ++presentationEpoch;
  if (cancelPresentation) cancelPresentation(presentationEpoch);
  if (auto pending = std::exchange(presentationCompletion, nullptr)) pending(false);
}

}  // namespace preparation
