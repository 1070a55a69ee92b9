// The provider buttons of the sign-in page with the progress of a browser
// sign-in, its cancel button and the error line. Two slots, neither of
// which ever changes size:
// - choice and progress: the provider group (Google above Apple) and the
//   progress group (the pending provider's logo, or a busy indicator while
//   completing, over the message) lie on top of each other and switch by
//   opacity; the message reserves the height of the taller of its texts;
// - feedback, 64 points high: the cancel button, shown while a sign-in is
//   pending and enabled while it can be cancelled, and the error text.
// Escape cancels exactly while the cancel button is enabled.
//
// It keeps no state: render() derives everything from the session (the
// page calls it on every change). A widget; GUI thread only.
#pragma once

#include <QWidget>

#include <functional>

#include "account/account_session.h"

class QLabel;
class QShortcut;

namespace design {
class BusyIndicator;
class KelboActionButton;
class ProviderSignInButton;
}  // namespace design

namespace main_window {

class FollowedStrings;
class OpacityFade;

// The logo of the pending provider, or a busy indicator in its place.
class LoginMark : public QWidget {
  Q_OBJECT

 public:
  explicit LoginMark(QWidget* parent = nullptr);

  void show(account::LoginProvider provider, bool completing);
  account::LoginProvider provider() const { return provider_; }
  bool showsLogo() const { return !completing_; }
  design::BusyIndicator* indicator() const { return indicator_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  account::LoginProvider provider_ = account::LoginProvider::google;
  bool completing_ = false;
  design::BusyIndicator* indicator_;
};

class LoginActions : public QWidget {
  Q_OBJECT

 public:
  LoginActions(account::SignInState& session, std::function<void(account::LoginProvider)> signIn,
               std::function<void()> cancel, FollowedStrings& strings, QWidget* parent = nullptr);

  // Shows the session's state now, fading what changed.
  void render();

  // `stage` is exchanging or committing.
  static bool completing(std::optional<account::LoginStage> stage);
  // `stage` is absent or starting: the browser has not been reached.
  static bool choosing(std::optional<account::LoginStage> stage);

  design::ProviderSignInButton* providerButton(account::LoginProvider provider) const;
  QWidget* providerGroup() const { return providers_; }
  QWidget* progressGroup() const { return progress_; }
  LoginMark* mark() const { return mark_; }
  QLabel* message() const { return message_; }
  design::KelboActionButton* cancelButton() const { return cancel_; }
  QLabel* errorLine() const { return error_; }
  QShortcut* escape() const { return escape_; }
  // The opacity each part is drawn at now, fades included.
  qreal providerOpacity() const;
  qreal progressOpacity() const;
  qreal cancelOpacity() const;
  // The top of the feedback slot.
  int feedbackTop() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  design::ProviderSignInButton* makeProviderButton(account::LoginProvider provider,
                                                   const QString& title,
                                                   const QString& pendingTitle);
  int providerHeight(int width) const;
  int messageHeight(int width) const;
  int progressHeight(int width) const;
  void place();

  account::SignInState& session_;
  std::function<void(account::LoginProvider)> signIn_;
  std::function<void()> cancelAction_;
  FollowedStrings& strings_;
  QWidget* providers_;
  design::ProviderSignInButton* google_;
  design::ProviderSignInButton* apple_;
  QStringList buttonTitles_;
  QWidget* progress_;
  LoginMark* mark_;
  QLabel* message_;
  design::KelboActionButton* cancel_;
  QLabel* error_;
  QShortcut* escape_;
  OpacityFade* providerFade_;
  OpacityFade* progressFade_;
  OpacityFade* cancelFade_;
};

}  // namespace main_window
