/*
 * Runs restore, sign-in and sign-out as tasks against the provider and turns their outcomes into
 * the published account state. Each of the three takes a new generation number and hands it to a
 * static coroutine, which writes back only while the session exists and the number is still
 * current. Cancelling, invalidating and quitting move the number on, so late results fall away.
 * Setters assign before they emit, and callbacks run synchronously, so the order of steps inside
 * an operation decides what a listener sees.
 */
#include "account/account_session.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "engine-bridge-core/api_error.h"

namespace account {

namespace {

using platform::async::CancellationError;
using platform::async::CancellationToken;
using Kind = engine_bridge::APIError::Kind;

// Service codes are compared as text, so "064002" does not match "64002".
constexpr std::string_view kServiceUnavailable = "64001";
constexpr std::string_view kNoAccount = "64002";

// What a failed sign-in shows and how it is reported.
struct Classification {
  // Empty after a cancellation, and when the account-setup guide takes the place of an error.
  std::optional<AccountError> error;
  bool requiresAccountSetup = false;
  LoginOutcome outcome = LoginOutcome::failure;
};

// Rethrows the failure to sort it by type; the order of the tests settles the mixed cases. A
// canceled kind wins over any code. Code 64002 counts only with the business or http kind, so with
// a timeout it ends as signInTimedOut. Code 64001 is tested before the timeout kind, so a timeout
// carrying it shows signInUnavailable but is still reported as a timeout.
Classification classify(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CancellationError&) {
    return {std::nullopt, false, LoginOutcome::canceled};
  } catch (const engine_bridge::APIError& error) {
    const auto& code = error.businessCode();
    if (error.kind() == Kind::canceled) return {std::nullopt, false, LoginOutcome::canceled};
    if (code == kNoAccount && (error.kind() == Kind::business || error.kind() == Kind::http)) {
      return {std::nullopt, true, LoginOutcome::noAccount};
    }
    if (code == kServiceUnavailable) {
      return {AccountError::signInUnavailable, false,
              error.kind() == Kind::timeout ? LoginOutcome::timeout : LoginOutcome::failure};
    }
    if (error.kind() == Kind::timeout) {
      return {AccountError::signInTimedOut, false, LoginOutcome::timeout};
    }
    return {AccountError::signInFailed, false, LoginOutcome::failure};
  } catch (...) {
    // Anything that is neither a cancellation nor an APIError, such as a std::runtime_error,
    // counts as a storage failure.
    return {AccountError::credentialStorageFailed, false, LoginOutcome::failure};
  }
}

bool isAPIError(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const engine_bridge::APIError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The clock is kept by reference and must outlive the session. The defaults are used here only and
// are not kept.
AccountSession::AccountSession(std::shared_ptr<AccountProvider> provider,
                               std::shared_ptr<platform::settings::SettingsFile> defaults,
                               const platform::async::Clock& uptime, QObject* parent)
    : QObject(parent), provider_(std::move(provider)), uptime_(uptime) {
  if (defaults) defaults->remove(kObsoleteMockKey);
}

AccountSession::~AccountSession() {
  // Whatever still runs can no longer change anything here.
  if (task_) task_->cancel();
}

// While signIn() is still calling onSignInStarted, pending_ is set but stage_ is empty, so a
// cancel from that callback is refused.
bool AccountSession::canCancelSignIn() const { return pending_ && stage_ && canCancel(*stage_); }

// A restore that failed or found nothing clears its task and leaves no account, so a later call
// may try again.
void AccountSession::restore() {
  if (task_ || account_) return;
  const uint64_t generation = ++generation_;
  setRestoring(true);
  // The lambda passes its captures by value to a static coroutine. The coroutine's frame holds its
  // own copies, so they stay valid across the await even when the session is gone.
  task_ = platform::async::TaskHandle<void>::start(
      [self = Self(this), provider = provider_, generation](CancellationToken) {
        return runRestore(self, provider, generation);
      });
}

QCoro::Task<void> AccountSession::runRestore(Self self, std::shared_ptr<AccountProvider> provider,
                                             uint64_t generation) {
  std::optional<LocalAccount> restored;
  bool failed = false;
  try {
    restored = co_await provider->restore();
  } catch (...) {
    failed = true;
  }
  if (!self || self->generation_ != generation) co_return;
  if (failed) {
    // A failed restore leaves the account untouched and does not call onIdentityChange.
    self->setError(AccountError::credentialStorageFailed);
    self->setRestoring(false);
    self->clearTask();
    co_return;
  }
  self->setAccount(restored);
  self->setRestoring(false);
  self->clearTask();
  // Called with an empty value too, so a listener learns that the restore ended with nobody signed
  // in.
  if (self->onIdentityChange) self->onIdentityChange(restored);
}

void AccountSession::signIn(LoginProvider provider, std::function<void()> completion) {
  // A refused call drops its completion without calling it.
  if (account_ || pending_ || restoring_ || signingOut_) return;
  const uint64_t generation = ++generation_;
  setPending(provider);
  setError(std::nullopt);
  setRequiresAccountSetup(false);
  loginStarted_ = uptime_.now();
  if (onSignInStarted) onSignInStarted(provider);
  task_ = platform::async::TaskHandle<void>::start(
      [self = Self(this), shared = provider_, generation, provider,
       completion = std::move(completion)](CancellationToken token) {
        return runSignIn(self, shared, generation, provider, completion, std::move(token));
      });
  setStage(LoginStage::starting);
}

QCoro::Task<void> AccountSession::runSignIn(Self self, std::shared_ptr<AccountProvider> provider,
                                            uint64_t generation, LoginProvider loginProvider,
                                            std::function<void()> completion,
                                            CancellationToken token) {
  // A superseded attempt learns so at its next report.
  auto progress = [self, generation, token](LoginStage stage) {
    // Throwing, instead of just ignoring the report, carries the cancellation into the provider's
    // own code at the point where it reports.
    if (!self || self->generation_ != generation || token.isCancelled()) {
      throw CancellationError();
    }
    self->setStage(stage);
  };
  std::optional<LocalAccount> account;
  std::exception_ptr failure;
  try {
    account = co_await provider->signIn(loginProvider, progress, token);
  } catch (...) {
    failure = std::current_exception();
  }
  // Comes before the look at the failure, so an abandoned attempt can show neither its account nor
  // its error.
  if (!self || self->generation_ != generation) co_return;
  if (failure) {
    self->signInFailed(failure);
  } else if (!token.isCancelled()) {
    self->signedIn(std::move(*account), completion);
  }
}

void AccountSession::signedIn(LocalAccount account, const std::function<void()>& completion) {
  setAccount(account);
  clearTask();
  if (onIdentityChange) onIdentityChange(account_);
  // reportLogin() reads pending_ and stage_, so it must run before both are cleared. The
  // completion comes last and finds the sign-in fully finished.
  reportLogin(LoginOutcome::success);
  setPending(std::nullopt);
  resetStage();
  if (completion) completion();
}

void AccountSession::signInFailed(const std::exception_ptr& failure) {
  clearTask();
  const Classification classification = classify(failure);
  if (classification.requiresAccountSetup) {
    setRequiresAccountSetup(true);
  } else if (classification.error) {
    setError(classification.error);
  }
  reportLogin(classification.outcome);
  setPending(std::nullopt);
  resetStage();
}

bool AccountSession::cancelSignIn() {
  if (!canCancelSignIn()) return false;
  // Reported first, while the provider and the stage are still known. abandonTask() then moves the
  // generation, which makes the attempt's late failure harmless.
  reportLogin(LoginOutcome::canceled);
  abandonTask();
  provider_->cancel();
  setPending(std::nullopt);
  setError(std::nullopt);
  resetStage();
  return true;
}

void AccountSession::returnToSignIn() {
  if (pending_ || account_) return;
  setRequiresAccountSetup(false);
  setError(std::nullopt);
}

// Works from any state, a committing sign-in included. A sign-in it interrupts is not reported:
// clearing pending_ closes the gate in reportLogin(), and the next signIn() overwrites the
// leftover start time.
void AccountSession::signOut(std::function<void()> completion) {
  const uint64_t generation = abandonTask();
  provider_->cancel();
  setPending(std::nullopt);
  setRestoring(false);
  setError(std::nullopt);
  setAccount(std::nullopt);
  setSigningOut(true);
  setRequiresAccountSetup(false);
  resetStage();
  if (onIdentityChange) onIdentityChange(std::nullopt);
  task_ = platform::async::TaskHandle<void>::start(
      [self = Self(this), provider = provider_, generation,
       completion = std::move(completion)](CancellationToken token) {
        return runSignOut(self, provider, generation, completion, std::move(token));
      });
}

QCoro::Task<void> AccountSession::runSignOut(Self self, std::shared_ptr<AccountProvider> provider,
                                             uint64_t generation, std::function<void()> completion,
                                             CancellationToken token) {
  std::exception_ptr failure;
  try {
    co_await provider->signOut(token);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || self->generation_ != generation) co_return;
  if (failure) {
    // The account is already cleared at this point; the error only tells which part of the
    // sign-out failed. The completion below runs in either case.
    self->setError(isAPIError(failure) ? AccountError::signedOutLocallyOnly
                                       : AccountError::credentialStorageFailed);
  }
  self->setSigningOut(false);
  self->clearTask();
  if (completion) completion();
}

void AccountSession::invalidate(bool persistenceCleared) {
  abandonTask();
  provider_->cancel();
  setAccount(std::nullopt);
  setPending(std::nullopt);
  setRestoring(false);
  setSigningOut(false);
  setRequiresAccountSetup(false);
  resetStage();
  // Set before onIdentityChange, so that callback can already read why the account went away.
  setError(persistenceCleared ? AccountError::sessionExpired
                              : AccountError::credentialStorageFailed);
  if (onIdentityChange) onIdentityChange(std::nullopt);
}

QCoro::Task<void> AccountSession::prepareForTermination() {
  if (stage_ == LoginStage::committing || signingOut_) {
    if (task_) {
      // The finishing coroutine calls clearTask(), which empties task_ during this await, so the
      // wait needs its own copy of the handle.
      const auto task = *task_;
      co_await task.finished();
    }
    co_return;
  }
  // Does nothing when no sign-in is pending, for example when only a restore is abandoned.
  reportLogin(LoginOutcome::canceled);
  abandonTask();
  provider_->cancel();
  setPending(std::nullopt);
  setRestoring(false);
  resetStage();
}

uint64_t AccountSession::abandonTask() {
  ++generation_;
  if (task_) task_->cancel();
  task_.reset();
  return generation_;
}

void AccountSession::setStage(std::optional<LoginStage> stage) {
  // Only this setter ignores an equal value: a stage reported twice gives one signal and one
  // callback.
  if (stage == stage_) return;
  stage_ = stage;
  emit stageChanged();
  emit changed();
  if (onLoginStageChange) onLoginStageChange(stage_);
}

void AccountSession::reportLogin(LoginOutcome outcome) {
  // Each attempt is reported at most once, because the start time is consumed below even when no
  // callback is set.
  if (!pending_ || !loginStarted_) return;
  const auto elapsed = uptime_.now() - *loginStarted_;
  loginStarted_.reset();
  if (!onSignInResult) return;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Part milliseconds are cut off: 1234.5 ms gives 1234. A negative span is raised to 0 before the
  // cast, where -1 would turn into a huge unsigned number.
  onSignInResult(LoginResult{*pending_, outcome, stage_.value_or(LoginStage::starting),
                             static_cast<uint64_t>(std::max<int64_t>(milliseconds, 0))});
}

void AccountSession::setAccount(std::optional<LocalAccount> value) {
  account_ = std::move(value);
  emit accountChanged();
  emit changed();
}

void AccountSession::setPending(std::optional<LoginProvider> value) {
  pending_ = value;
  emit pendingChanged();
  emit changed();
}

void AccountSession::setRestoring(bool value) {
  restoring_ = value;
  emit restoringChanged();
  emit changed();
}

void AccountSession::setSigningOut(bool value) {
  signingOut_ = value;
  emit signingOutChanged();
  emit changed();
}

void AccountSession::setError(std::optional<AccountError> value) {
  error_ = value;
  emit errorChanged();
  emit changed();
}

void AccountSession::setRequiresAccountSetup(bool value) {
  requiresAccountSetup_ = value;
  emit requiresAccountSetupChanged();
  emit changed();
}

}  // namespace account
