// Helpers of the sign-in and account pages' tests: a sign-in state whose
// values a test sets (the page's seam onto the account session), the
// shipped texts, and a window with the environment the shell installs.
#pragma once

#include <QObject>

#include <functional>
#include <vector>

#include "account/account_session.h"
#include "design/controls/controls_test_support.h"

namespace main_window::testing {

struct SessionValues {
  std::optional<account::LoginProvider> pending;
  std::optional<account::LoginStage> stage;
  bool restoring = false;
  bool signingOut = false;
  std::optional<account::AccountError> error;
  bool requiresAccountSetup = false;

  SessionValues signingIn(std::optional<account::LoginProvider> provider,
                          std::optional<account::LoginStage> at) const {
    SessionValues next = *this;
    next.pending = provider;
    next.stage = at;
    return next;
  }
  SessionValues whileRestoring() const {
    SessionValues next = *this;
    next.restoring = true;
    return next;
  }
  SessionValues whileSigningOut() const {
    SessionValues next = *this;
    next.signingOut = true;
    return next;
  }
  SessionValues failed(account::AccountError error) const {
    SessionValues next = *this;
    next.error = error;
    return next;
  }
  SessionValues needingSetup(bool setup = true) const {
    SessionValues next = *this;
    next.requiresAccountSetup = setup;
    return next;
  }
};

// A change signal without a meta-object of its own: each change renames
// the object.
class StateNotifier : public QObject {
 public:
  void changed() { setObjectName(objectName() == QLatin1String("a") ? "b" : "a"); }
};

class SessionValuesState : public account::SignInState {
 public:
  SessionValues values;
  int returns = 0;

  void set(SessionValues next) {
    values = next;
    notifier_.changed();
  }

  std::optional<account::LoginProvider> pending() const override { return values.pending; }
  std::optional<account::LoginStage> stage() const override { return values.stage; }
  bool restoring() const override { return values.restoring; }
  bool signingOut() const override { return values.signingOut; }
  std::optional<account::AccountError> error() const override { return values.error; }
  bool requiresAccountSetup() const override { return values.requiresAccountSetup; }
  bool canCancelSignIn() const override {
    return values.pending && values.stage && account::canCancel(*values.stage);
  }
  // As the account session does.
  void returnToSignIn() override {
    ++returns;
    if (values.pending) return;
    values.requiresAccountSetup = false;
    values.error.reset();
    notifier_.changed();
  }
  QMetaObject::Connection observe(QObject* context, std::function<void()> onChange) override {
    return QObject::connect(&notifier_, &QObject::objectNameChanged, context,
                            [onChange = std::move(onChange)] { onChange(); });
  }

 private:
  StateNotifier notifier_;
};

}  // namespace main_window::testing
