// The one holder of the signed-in session's credentials. It keeps them in
// memory with two counters, `generation` (moves when a session begins or
// ends) and `version` (moves on every change, refreshes included), so that
// every caller can tell the session changed while it waited. It stores
// every accepted record in the vault, restores the stored one at launch
// unless the restore guard forbids it, runs at most one refresh at a time
// for all callers, and clears or expires the session.
//
// A record the vault cannot keep because its disk is full or read-only is
// held in memory for this run all the same (the service has accepted the
// sign-in or rotated the refresh token already: dropping it would sign the
// user out for good) and stored by saveHeld() once the vault takes writes
// again; meanwhile restoring is forbidden, so that an older stored record
// cannot come back at the next launch.
//
// Threads: every member may be called from any thread with a Qt event loop
// and resumes its caller there. The state lives on the holder's own worker
// and each operation runs there as one call, so vault and guard calls never
// block the GUI thread and operations never interleave, except while a
// refresh waits for the shared refresh task. That task runs the refresher
// on the GUI thread, belongs to no caller and ends for every waiter at
// once; only clear() cancels it. Callers' operations must have ended before
// the holder is destroyed.
#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/client_credentials.h"
#include "account/credential_restore_guard.h"
#include "account/credential_vault.h"
#include "account/session_credentials.h"
#include "platform/async-core/cancellation.h"
#include "platform/async/actor.h"

namespace account {

class CredentialSession final : public ClientCredentials {
 public:
  using Snapshot = ClientCredentials::Snapshot;
  using Invalidation = ClientCredentials::Invalidation;
  // The server call that renews the credentials for a refresh token; it
  // runs on the GUI thread, and the token is cancelled when the session is
  // cleared meanwhile.
  using Refresher = std::function<QCoro::Task<SessionCredentials>(
      std::string refreshToken, platform::async::CancellationToken cancellation)>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // The longest stored text restore() reads, in bytes.
  static constexpr size_t kMaxStoredBytes = 32768;

  // `restoreGuard` may be null: nothing then forbids restoring.
  CredentialSession(std::shared_ptr<CredentialVault> vault,
                    std::shared_ptr<CredentialRestoreGuard> restoreGuard,
                    WallClock wallClock = std::chrono::system_clock::now);
  ~CredentialSession() override;

  // Replaces any earlier refresher.
  QCoro::Task<void> setRefresher(Refresher refresher);

  // Called on the holder's worker with why the held record is not stored
  // when the vault's disk refuses it, and with none once it is stored or
  // the session ends. Set before the holder is used.
  std::function<void(platform::files::WriteRefusal)> onUnsavedChange;
  // Stores the held record the vault could not keep before; returns why it
  // still waits, none when nothing does.
  QCoro::Task<platform::files::WriteRefusal> saveHeld();

  QCoro::Task<Snapshot> snapshot() override;
  QCoro::Task<bool> matches(uint64_t generation) override;
  QCoro::Task<std::optional<SessionCredentials>> current();

  // The stored session, now held, when restoring is allowed and it has not
  // ended. Throws the guard's or vault's error; APIError invalidResponse
  // for a stored text over kMaxStoredBytes or a record breaking a rule; the
  // JSON reader's ParseError or DecodingError for one that is no record. In
  // those cases the stored item stays. A stored session whose end has come
  // is cleared (deleted, restoring forbidden) and gives none.
  QCoro::Task<std::optional<SessionCredentials>> restore();

  // Validates, stores and holds a signed-in record, then allows restoring
  // again. A refresh of the session it replaces is cancelled, as by clear(). Throws APIError
  // staleSession when the generation moved since `ifGeneration` (nothing changes), invalidResponse
  // for a record breaking a rule, or the vault's or guard's error.
  QCoro::Task<void> install(SessionCredentials credentials, uint64_t ifGeneration);

  QCoro::Task<void> refresh(Snapshot from) override;

  // Ends the held session when it still has `ifGeneration` (always when
  // none): forgets the credentials, cancels a running refresh, forbids
  // restoring and deletes the stored record. Returns false when the
  // generation moved. Throws the vault's error, else the guard's; the
  // in-memory state is cleared all the same.
  QCoro::Task<bool> clear(std::optional<uint64_t> ifGeneration);

  // Clears the session when it still has `generation` and `version`
  // (`version` is not compared in the second form); none otherwise.
  QCoro::Task<std::optional<Invalidation>> expire(uint64_t generation, uint64_t version) override;
  QCoro::Task<std::optional<Invalidation>> expire(uint64_t generation);

 private:
  struct State;
  struct PendingRefresh;

  QCoro::Task<std::optional<Invalidation>> expireIf(uint64_t generation,
                                                    std::optional<uint64_t> version);

  // Calls on the worker.
  std::optional<SessionCredentials> restoreNow();
  void installNow(const SessionCredentials& credentials, uint64_t ifGeneration);
  std::optional<PendingRefresh> beginRefresh(const Snapshot& from);
  void finishRefresh(const PendingRefresh& pending,
                     const std::optional<SessionCredentials>& refreshed,
                     const std::exception_ptr& failure);
  bool clearNow(std::optional<uint64_t> ifGeneration);
  // Begins a new generation holding `value` (none: signed out).
  void replaceSession(std::optional<SessionCredentials> value);
  // Stores the record; one the vault's disk refuses stays to be saved.
  void persist(const SessionCredentials& credentials);
  platform::files::WriteRefusal saveHeldNow();
  void setUnsaved(std::optional<std::string> text, platform::files::WriteRefusal cause);
  int64_t nowMilliseconds() const;

  const std::shared_ptr<CredentialVault> vault_;
  const std::shared_ptr<CredentialRestoreGuard> restoreGuard_;
  const WallClock wallClock_;
  std::unique_ptr<State> state_;
  // Last, so that calls still queued run before anything else goes.
  platform::async::Actor actor_;
};

}  // namespace account
