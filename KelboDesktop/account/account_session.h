// The program's one observable account state: who is signed in, how far a
// sign-in has come, whether the stored session is being restored or a
// sign-out runs, what went wrong last, and whether the
// account-setup guide is needed. It drives the account provider for
// restore, sign-in, cancel and sign-out, keeps every result of a
// superseded attempt out of its state (a generation counter moves with
// every operation that starts or abandons work), reports the end of each
// sign-in attempt as a LoginResult, and clears the account when the REST
// client finds the session expired.
//
// Each observable property has its own …Changed signal, emitted on every
// assignment (also of the same value), and `changed` follows each of them.
// The callbacks are called synchronously.
//
// The session shares the provider with its tasks; a task holds the session
// only weakly, so a result arriving after the session is gone does nothing.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "account/account_records.h"
#include "account/desktop_account_provider.h"
#include "platform/async-core/cancellation.h"
#include "platform/async-core/clock.h"
#include "platform/async/task_handle.h"
#include "platform/settings/settings_file.h"

namespace account {

// What went wrong with the account, as the sign-in page tells it.
enum class AccountError {
  // The service turned sign-ins away for now.
  signInUnavailable,
  signInTimedOut,
  // Any other failure the service or the way to it reported.
  signInFailed,
  // The stored credentials could not be read, written or removed.
  credentialStorageFailed,
  // Signed out on this computer; the service was not told.
  signedOutLocallyOnly,
  // The service ended the session and the stored credentials are gone.
  sessionExpired,
};

// What the sign-in page reads of the account state, and the one thing it
// asks of it: the values of a sign-in under way and a way to hear of every
// change. AccountSession is the program's; a page keeps no copy.
class SignInState {
 public:
  virtual ~SignInState() = default;

  virtual std::optional<LoginProvider> pending() const = 0;
  virtual std::optional<LoginStage> stage() const = 0;
  virtual bool restoring() const = 0;
  virtual bool signingOut() const = 0;
  virtual std::optional<AccountError> error() const = 0;
  virtual bool requiresAccountSetup() const = 0;
  virtual bool canCancelSignIn() const = 0;
  virtual void returnToSignIn() = 0;
  // Calls `onChange` after every change, while `context` lives.
  virtual QMetaObject::Connection observe(QObject* context, std::function<void()> onChange) = 0;
};

class AccountSession final : public QObject, public SignInState {
  Q_OBJECT

 public:
  // The defaults key of an obsolete stand-in account, removed at start.
  static constexpr std::string_view kObsoleteMockKey = "account.mock.v1";

  // `defaults` may be null: no defaults are touched then. `uptime` is the
  // clock of the sign-in durations, the system's uptime by default.
  AccountSession(std::shared_ptr<AccountProvider> provider,
                 std::shared_ptr<platform::settings::SettingsFile> defaults,
                 const platform::async::Clock& uptime = platform::async::UptimeClock::shared(),
                 QObject* parent = nullptr);
  ~AccountSession() override;

  const std::optional<LocalAccount>& account() const { return account_; }
  std::optional<LoginProvider> pending() const override { return pending_; }
  std::optional<LoginStage> stage() const override { return stage_; }
  bool restoring() const override { return restoring_; }
  bool signingOut() const override { return signingOut_; }
  std::optional<AccountError> error() const override { return error_; }
  bool requiresAccountSetup() const override { return requiresAccountSetup_; }
  // A sign-in runs and has not reached its commit.
  bool canCancelSignIn() const override;
  QMetaObject::Connection observe(QObject* context, std::function<void()> onChange) override {
    return connect(this, &AccountSession::changed, context, std::move(onChange));
  }

  // Restores the stored session, unless a task runs or someone is signed in.
  void restore();
  // Starts a sign-in unless someone is signed in, a sign-in is pending, or a
  // restore or sign-out runs. `completion` is called only after success.
  void signIn(LoginProvider provider, std::function<void()> completion = {});
  // True when a sign-in was cancelled.
  bool cancelSignIn();
  // Leaves the account-setup guide for the plain sign-in page.
  void returnToSignIn() override;
  // Signs out at once locally, then tells the provider; `completion` runs
  // when that ended, unless a later sign-out or invalidation superseded it.
  void signOut(std::function<void()> completion = {});
  // The REST client expired the session; `persistenceCleared` says whether
  // the stored credentials are gone too.
  void invalidate(bool persistenceCleared);
  // Before quitting: lets a commit or a sign-out under way finish, and
  // abandons anything else.
  QCoro::Task<void> prepareForTermination();

  std::function<void(const LoginResult&)> onSignInResult;
  std::function<void(LoginProvider)> onSignInStarted;
  std::function<void(const std::optional<LocalAccount>&)> onIdentityChange;
  std::function<void(std::optional<LoginStage>)> onLoginStageChange;

 signals:
  void accountChanged();
  void pendingChanged();
  void stageChanged();
  void restoringChanged();
  void signingOutChanged();
  void errorChanged();
  void requiresAccountSetupChanged();
  // After any of the above.
  void changed();

 private:
  using Self = QPointer<AccountSession>;

  static QCoro::Task<void> runRestore(Self self, std::shared_ptr<AccountProvider> provider,
                                      uint64_t generation);
  static QCoro::Task<void> runSignIn(Self self, std::shared_ptr<AccountProvider> provider,
                                     uint64_t generation, LoginProvider loginProvider,
                                     std::function<void()> completion,
                                     platform::async::CancellationToken token);
  static QCoro::Task<void> runSignOut(Self self, std::shared_ptr<AccountProvider> provider,
                                      uint64_t generation, std::function<void()> completion,
                                      platform::async::CancellationToken token);

  void signedIn(LocalAccount account, const std::function<void()>& completion);
  void signInFailed(const std::exception_ptr& failure);
  void setStage(std::optional<LoginStage> stage);
  void resetStage() { setStage(std::nullopt); }
  void reportLogin(LoginOutcome outcome);
  // Moves to a new generation and cancels the running task.
  uint64_t abandonTask();
  void clearTask() { task_.reset(); }

  void setAccount(std::optional<LocalAccount> value);
  void setPending(std::optional<LoginProvider> value);
  void setRestoring(bool value);
  void setSigningOut(bool value);
  void setError(std::optional<AccountError> value);
  void setRequiresAccountSetup(bool value);

  std::shared_ptr<AccountProvider> provider_;
  const platform::async::Clock& uptime_;

  std::optional<LocalAccount> account_;
  std::optional<LoginProvider> pending_;
  std::optional<LoginStage> stage_;
  bool restoring_ = false;
  bool signingOut_ = false;
  std::optional<AccountError> error_;
  bool requiresAccountSetup_ = false;

  // Uptime when the current sign-in began; none once it was reported.
  std::optional<platform::async::Duration> loginStarted_;
  std::optional<platform::async::TaskHandle<void>> task_;
  uint64_t generation_ = 0;
};

}  // namespace account
