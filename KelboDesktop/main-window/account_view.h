// The account page of the signed-in main window: a card with the avatar,
// the display name and the sign-in provider, and a sign-out button that
// asks first. The question is a window-modal message box opened without a
// nested event loop; only its sign-out button calls `signOut`, while
// cancelling, Escape or closing it call nothing. While a sign-out runs
// (the shell's signingOut), the button reads the progress title and is
// disabled, so no second question can open.
//
// It holds no model: the shell hands it the account, signingOut and the
// sign-out action as plain values. A widget; GUI thread only. Texts come
// from the window's AppLocalization.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "account/account_records.h"

class QLabel;

namespace design {
class AvatarView;
class KelboActionLabel;
class KelboPage;
}  // namespace design

namespace main_window {

class FollowedStrings;
class SignOutButton;

class AccountView : public QWidget {
  Q_OBJECT

 public:
  AccountView(account::LocalAccount account, bool signingOut, std::function<void()> signOut,
              QWidget* parent = nullptr);

  void setSigningOut(bool signingOut);

  design::AvatarView* avatar() const { return avatar_; }
  QLabel* nameLine() const { return name_; }
  QLabel* providerLine() const { return provider_; }
  QWidget* signOutButton() const;
  design::KelboActionLabel* signOutLabel() const;
  // The open question, if any.
  QMessageBox* confirmation() const { return confirmation_.data(); }

 private:
  void render();
  void confirm();

  account::LocalAccount account_;
  bool signingOut_;
  std::function<void()> signOut_;
  FollowedStrings* strings_;
  design::KelboPage* page_ = nullptr;
  design::AvatarView* avatar_;
  QLabel* name_;
  QLabel* provider_;
  SignOutButton* button_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace main_window
