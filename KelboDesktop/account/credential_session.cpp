/*
 * Runs the session's operations as closures on one worker, where they alone touch the shared
 * State. The public coroutines pack their arguments into a lambda and await the actor, and the
 * private methods do the work there. A refresh takes two such calls with a wait between them, so
 * its second half compares the counters remembered by the first before applying anything. New
 * records pass through persist() before they are held, and sessions begin and end in
 * replaceSession(), which moves both counters and cancels a running refresh.
 */
#include "account/credential_session.h"

#include <utility>

#include "engine-bridge-core/api_error.h"
#include "platform/async/task_handle.h"
#include "platform/json/decoding.h"

namespace account {

namespace {

using platform::async::CancellationToken;
using platform::async::TaskHandle;
using platform::files::WriteRefusal;

[[noreturn]] void throwAPIError(engine_bridge::APIError::Kind kind) {
  throw engine_bridge::APIError(kind);
}

SessionCredentials decodeStored(const std::string& text) {
  try {
    return platform::json::decodeText<SessionCredentials>(text);
  } catch (const platform::json::ParseError&) {
    // The reader's own text quotes the input it stopped at: a secret.
    throw platform::json::ParseError("Invalid JSON in the stored credentials");
  }
}

}  // namespace

// Touched only by calls on the worker.
struct CredentialSession::State {
  // Moves only in replaceSession(); version moves there too and also when a refresh is applied.
  // Neither is ever reset, so an old snapshot cannot match a later session.
  uint64_t generation = 0;
  uint64_t version = 0;
  std::optional<SessionCredentials> value;
  Refresher refresher;
  std::optional<TaskHandle<SessionCredentials>> refreshTask;
  // Names the task in refreshTask, so that a waiter drops only the task it
  // waited for.
  uint64_t refreshTaskNumber = 0;
  // The stored text of the held record when the vault's disk refused it,
  // and why.
  std::optional<std::string> unsaved;
  // Is none exactly when unsaved is empty; setUnsaved() changes the two together to keep it so.
  WriteRefusal unsavedCause = WriteRefusal::none;
};

// What a refresh waiter remembers of the session it began under.
struct CredentialSession::PendingRefresh {
  TaskHandle<SessionCredentials> task;
  uint64_t taskNumber;
  uint64_t generation;
  uint64_t version;
  int64_t accountId;
  std::optional<std::string> logoutToken;
  std::optional<std::string> localProvider;
  std::optional<std::string> localSessionId;
};

CredentialSession::CredentialSession(std::shared_ptr<CredentialVault> vault,
                                     std::shared_ptr<CredentialRestoreGuard> restoreGuard,
                                     WallClock wallClock)
    : vault_(std::move(vault)),
      restoreGuard_(std::move(restoreGuard)),
      wallClock_(std::move(wallClock)),
      state_(std::make_unique<State>()),
      actor_("kelbo.credentials") {}

CredentialSession::~CredentialSession() = default;

QCoro::Task<void> CredentialSession::setRefresher(Refresher refresher) {
  // A refresh already running keeps the refresher it was started with, because beginRefresh()
  // copies it into the task.
  auto call = [this, refresher = std::move(refresher)] { state_->refresher = refresher; };
  co_await actor_.run(std::move(call));
}

QCoro::Task<WriteRefusal> CredentialSession::saveHeld() {
  auto call = [this] { return saveHeldNow(); };
  co_return co_await actor_.run(std::move(call));
}

QCoro::Task<CredentialSession::Snapshot> CredentialSession::snapshot() {
  auto call = [this] {
    const State& state = *state_;
    // The counters are filled in even when signed out, since install() needs the current
    // generation to begin a session.
    Snapshot snapshot;
    snapshot.generation = state.generation;
    snapshot.version = state.version;
    if (state.value) {
      snapshot.token = state.value->access_token;
      snapshot.account = state.value->account;
    }
    return snapshot;
  };
  co_return co_await actor_.run(std::move(call));
}

QCoro::Task<bool> CredentialSession::matches(uint64_t generation) {
  auto call = [this, generation] { return state_->generation == generation; };
  co_return co_await actor_.run(std::move(call));
}

QCoro::Task<std::optional<SessionCredentials>> CredentialSession::current() {
  auto call = [this] { return state_->value; };
  co_return co_await actor_.run(std::move(call));
}

QCoro::Task<std::optional<SessionCredentials>> CredentialSession::restore() {
  auto call = [this] { return restoreNow(); };
  co_return co_await actor_.run(std::move(call));
}

QCoro::Task<void> CredentialSession::install(SessionCredentials credentials,
                                             uint64_t ifGeneration) {
  auto call = [this, credentials = std::move(credentials), ifGeneration] {
    installNow(credentials, ifGeneration);
  };
  co_await actor_.run(std::move(call));
}

QCoro::Task<void> CredentialSession::refresh(Snapshot from) {
  auto begin = [this, from = std::move(from)] { return beginRefresh(from); };
  const std::optional<PendingRefresh> pending = co_await actor_.run(std::move(begin));
  if (!pending) co_return;

  // The wait belongs to the task, not to this caller: nothing but the
  // task's end resumes it.
  std::optional<SessionCredentials> refreshed;
  // The failure is carried out of the handler because co_await is not allowed inside a catch
  // block, and finishRefresh() must run on the worker for failures too.
  std::exception_ptr failure;
  try {
    refreshed = co_await pending->task.value();
  } catch (...) {
    failure = std::current_exception();
  }
  auto finish = [this, pending = *pending, refreshed = std::move(refreshed), failure] {
    finishRefresh(pending, refreshed, failure);
  };
  co_await actor_.run(std::move(finish));
}

QCoro::Task<bool> CredentialSession::clear(std::optional<uint64_t> ifGeneration) {
  auto call = [this, ifGeneration] { return clearNow(ifGeneration); };
  co_return co_await actor_.run(std::move(call));
}

QCoro::Task<std::optional<CredentialSession::Invalidation>> CredentialSession::expire(
    uint64_t generation, uint64_t version) {
  co_return co_await expireIf(generation, version);
}

QCoro::Task<std::optional<CredentialSession::Invalidation>> CredentialSession::expire(
    uint64_t generation) {
  co_return co_await expireIf(generation, std::nullopt);
}

QCoro::Task<std::optional<CredentialSession::Invalidation>> CredentialSession::expireIf(
    uint64_t generation, std::optional<uint64_t> version) {
  // The comparison and the clearing are one call on the worker, so no other operation can change
  // the session between them. Of several callers reporting the same generation, only the first
  // gets an Invalidation; the rest find the generation moved and get none.
  auto call = [this, generation, version]() -> std::optional<Invalidation> {
    const State& state = *state_;
    if (state.generation != generation || (version && *version != state.version)) {
      return std::nullopt;
    }
    bool persistenceCleared = true;
    try {
      clearNow(std::nullopt);
    } catch (...) {
      // Swallowed because the session in memory has ended by now: clearNow() replaces it before it
      // touches the guard or the vault.
      persistenceCleared = false;
    }
    // Read after clearNow(), so this is the new generation: expiring generation 4 reports 5.
    return Invalidation{.generation = state.generation, .persistenceCleared = persistenceCleared};
  };
  co_return co_await actor_.run(std::move(call));
}

std::optional<SessionCredentials> CredentialSession::restoreNow() {
  if (restoreGuard_ && restoreGuard_->blocked()) return std::nullopt;
  const std::optional<std::string> text = vault_->read();
  if (!text) return std::nullopt;
  // Checked before parsing, so an oversized text never reaches the JSON reader.
  if (text->size() > kMaxStoredBytes) throwAPIError(engine_bridge::APIError::Kind::invalidResponse);
  SessionCredentials credentials = decodeStored(*text);
  credentials.validate(true);
  // An end equal to the present millisecond counts as passed: with an end of 1000, a clock at 999
  // restores and one at 1000 clears.
  if (credentials.session_expires_at_ms > nowMilliseconds()) {
    replaceSession(credentials);
    return credentials;
  }
  clearNow(std::nullopt);
  return std::nullopt;
}

void CredentialSession::installNow(const SessionCredentials& credentials, uint64_t ifGeneration) {
  State& state = *state_;
  if (ifGeneration != state.generation) throwAPIError(engine_bridge::APIError::Kind::staleSession);
  credentials.validate(true);
  // Storing comes before replacing: if the vault throws here, the earlier session stays held and
  // its generation does not move.
  persist(credentials);
  // When the disk refused the record, persist() has just set the ban over an older stored copy;
  // lifting it here would let that copy return at the next launch.
  if (restoreGuard_ && !state.unsaved) restoreGuard_->allow();
  replaceSession(credentials);
}

std::optional<CredentialSession::PendingRefresh> CredentialSession::beginRefresh(
    const Snapshot& from) {
  State& state = *state_;
  if (from.generation != state.generation || !state.value)
    throwAPIError(engine_bridge::APIError::Kind::staleSession);
  // Refreshed since the caller's snapshot: it retries with the new ones.
  if (from.version != state.version) return std::nullopt;
  if (!state.refresher) throwAPIError(engine_bridge::APIError::Kind::unauthenticated);
  const SessionCredentials& held = *state.value;
  // Later callers join the running task instead of sending the same refresh token again. The body
  // holds its own copies of the refresher and token, because it runs on the GUI thread and must
  // not read State.
  if (!state.refreshTask) {
    auto body = [refresher = state.refresher,
                 refreshToken = held.refresh_token](CancellationToken cancellation) {
      return refresher(refreshToken, std::move(cancellation));
    };
    state.refreshTask = TaskHandle<SessionCredentials>::startOnGuiThread(std::move(body));
    ++state.refreshTaskNumber;
  }
  // Records the session as it is now; finishRefresh() compares against these values after the
  // wait, during which other operations may have run.
  return PendingRefresh{
      .task = *state.refreshTask,
      .taskNumber = state.refreshTaskNumber,
      .generation = state.generation,
      .version = state.version,
      .accountId = held.account.account_id,
      .logoutToken = held.logout_token,
      .localProvider = held.local_provider,
      .localSessionId = held.local_session_id,
  };
}

void CredentialSession::finishRefresh(const PendingRefresh& pending,
                                      const std::optional<SessionCredentials>& refreshed,
                                      const std::exception_ptr& failure) {
  State& state = *state_;
  const bool sameSession =
      state.generation == pending.generation && state.version == pending.version;
  // The number matters after a failure, which leaves both counters unmoved. If the first waiter of
  // task 1 drops it and a new caller starts task 2, the second waiter of task 1 still sees the
  // same session, but 1 differs from 2, so task 2 stays.
  const auto dropTask = [&] {
    if (state.refreshTaskNumber == pending.taskNumber) state.refreshTask.reset();
  };
  if (failure) {
    // The failure reaches each waiter, whether or not the session is still the one it began under.
    if (sameSession) dropTask();
    std::rethrow_exception(failure);
  }
  if (state.generation != pending.generation)
    throwAPIError(engine_bridge::APIError::Kind::staleSession);
  // Another waiter has applied this result, or the session changed within
  // its generation.
  if (state.version != pending.version) return;

  // Only one waiter gets this far per result: if four began at version 5, the first to apply it
  // moves the version to 6 and the others return above. The merge works on a copy, so a rejected
  // result leaves the held record as it was.
  SessionCredentials merged = *refreshed;
  try {
    merged.validate(false);
  } catch (...) {
    dropTask();
    throw;
  }
  if (merged.account.account_id != pending.accountId) {
    dropTask();
    throwAPIError(engine_bridge::APIError::Kind::invalidResponse);
  }
  // These belong to the sign-in, not to the refresh.
  merged.logout_token = pending.logoutToken;
  merged.local_provider = pending.localProvider;
  merged.local_session_id = pending.localSessionId;
  try {
    // A full or read-only disk does not throw here: persist() keeps the text as unsaved and
    // returns, and the refreshed record is held below. Only other vault failures reach the
    // handler.
    persist(merged);
  } catch (...) {
    // A stored copy older than the server's session must not come back.
    if (restoreGuard_) {
      try {
        restoreGuard_->block();
      } catch (...) {
      }
    }
    dropTask();
    throwAPIError(engine_bridge::APIError::Kind::unauthenticated);
  }
  state.value = std::move(merged);
  ++state.version;
  dropTask();
}

bool CredentialSession::clearNow(std::optional<uint64_t> ifGeneration) {
  State& state = *state_;
  if (ifGeneration && *ifGeneration != state.generation) return false;
  // Memory goes first, so that a failure of the guard or the vault below still leaves the user
  // signed out.
  replaceSession(std::nullopt);
  // The waiting text belongs to the ended session; kept, it would be written to the vault by a
  // later saveHeld().
  if (state.unsaved) setUnsaved(std::nullopt, WriteRefusal::none);
  std::exception_ptr guardFailure;
  if (restoreGuard_) {
    try {
      // Set before the deletion, so the ban already stands if deleting fails. Its own failure is
      // put aside so that the deletion is still tried.
      restoreGuard_->block();
    } catch (...) {
      guardFailure = std::current_exception();
    }
  }
  vault_->write(std::nullopt);
  if (guardFailure) std::rethrow_exception(guardFailure);
  return true;
}

void CredentialSession::replaceSession(std::optional<SessionCredentials> value) {
  State& state = *state_;
  state.value = std::move(value);
  // Both counters move even when the new value is none, so waiting callers notice a sign-out as
  // well as a sign-in.
  ++state.generation;
  ++state.version;
  // A refresh under way belongs to the session that just ended: its result
  // must never reach the next one.
  if (state.refreshTask) {
    state.refreshTask->cancel();
    state.refreshTask.reset();
  }
}

void CredentialSession::persist(const SessionCredentials& credentials) {
  std::string text = storedText(credentials);
  try {
    vault_->write(text);
  } catch (const VaultError& error) {
    // Only a refusal by the disk is absorbed. Other vault errors go to the caller, which then does
    // not hold the new record.
    if (error.volume() == WriteRefusal::none) throw;
    // A stored record older than the one held must not come back.
    if (restoreGuard_) {
      try {
        restoreGuard_->block();
      } catch (...) {
      }
    }
    // Returning normally tells the caller to go on and hold the record; callers that need to know
    // whether it was stored look at state.unsaved.
    setUnsaved(std::move(text), error.volume());
    return;
  }
  // This write supersedes any text still waiting, which saveHeld() would otherwise store over the
  // newer record.
  if (state_->unsaved) setUnsaved(std::nullopt, WriteRefusal::none);
}

// Retries the waiting text and reports failure by its return value, never by the vault's
// exception. The ban is lifted only after the write has succeeded, since until then the vault may
// hold an older record.
WriteRefusal CredentialSession::saveHeldNow() {
  State& state = *state_;
  if (!state.unsaved) return WriteRefusal::none;
  try {
    vault_->write(*state.unsaved);
  } catch (const VaultError& error) {
    // A failure that names no disk keeps the reason last known.
    if (error.volume() != WriteRefusal::none) setUnsaved(state.unsaved, error.volume());
    return state.unsavedCause;
  } catch (...) {
    return state.unsavedCause;
  }
  setUnsaved(std::nullopt, WriteRefusal::none);
  if (restoreGuard_) {
    try {
      restoreGuard_->allow();
    } catch (...) {
      // The record is stored; only its restore at the next launch is lost.
    }
  }
  return WriteRefusal::none;
}

void CredentialSession::setUnsaved(std::optional<std::string> text, WriteRefusal cause) {
  State& state = *state_;
  state.unsaved = std::move(text);
  // exchange returns the previous cause, so the callback runs on a change of reason only: a second
  // refused write with the same cause replaces the text silently. It runs on the worker, inside
  // the operation that caused it.
  const bool changed = std::exchange(state.unsavedCause, cause) != cause;
  if (changed && onUnsavedChange) onUnsavedChange(cause);
}

int64_t CredentialSession::nowMilliseconds() const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Milliseconds since the system clock's epoch, the unit in which restoreNow() compares
  // session_expires_at_ms.
  return duration_cast<milliseconds>(wallClock_().time_since_epoch()).count();
}

}  // namespace account
