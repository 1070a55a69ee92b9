// The sign-in page the main window shows while nobody is signed in: the
// wordmark and tagline, the square hero clip, the provider buttons with a
// sign-in's progress, cancel and error (LoginActions) or, when the server
// found no account, the account-setup guide in their place, and the
// interface language picker at the foot.
//
// The column is at most 480 points wide with 32 points around it, centred;
// the hero's side follows the page's height H (heroSize(H), at most 200
// while the guide shows). In a taller page two spacers centre the column
// and push the picker to the foot; a shorter one scrolls, with its
// vertical scroll bar shown and the column centred beside it. It is white
// with a light palette whatever the desktop's theme. It takes the size the
// window leaves it: the window is at least 780 × 560 with its menu bar,
// whose height the language sets, unless a tiling window manager makes it
// smaller, when the column narrows with it. A part whose size changes (new
// texts) places the page again.
//
// It keeps no state: every change of the session or of the language
// renders it again. Changes fade with the response motion (at once under
// reduce motion); the hero clip stops while a sign-in is pending. The page
// calls the shell's actions and the session's returnToSignIn only.
//
// A widget; GUI thread only. Texts come from the window's AppLocalization.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "account/account_session.h"
#include "app-base/mobile_store_links.h"
#include "platform/resources/resource_folder.h"

class QScrollArea;

namespace design {
class BrandTagline;
class BrandWordmark;
}  // namespace design

namespace main_window {

class AccountDownloadGuide;
class FollowedStrings;
class LanguagePicker;
class LoginActions;
class LoginHero;
class OpacityFade;

// What the page asks of the shell.
struct LoginViewActions {
  std::function<void(account::LoginProvider)> signIn;
  std::function<void()> cancelSignIn;
  // Records a store's click; opens nothing.
  std::function<void(app_base::MobileStoreLinks)> store;
};

class LoginView : public QWidget {
  Q_OBJECT

 public:
  LoginView(account::SignInState& session, LoginViewActions actions,
            const platform::resources::ResourceFolder& resourceFolder =
                platform::resources::ResourceFolder::main(),
            QWidget* parent = nullptr);

  // The hero's side for a page of height `height`.
  static int heroSide(qreal height, bool guide);

  design::BrandWordmark* wordmark() const { return wordmark_; }
  design::BrandTagline* tagline() const { return tagline_; }
  LoginHero* hero() const { return hero_; }
  LoginActions* actions() const { return actions_; }
  // The guide while it shows or fades out.
  AccountDownloadGuide* guide() const { return guide_.data(); }
  LanguagePicker* picker() const { return picker_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The opacity the buttons and the guide are drawn at now.
  qreal actionsOpacity() const;
  qreal guideOpacity() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void showGuide(bool shown);
  struct Measures;
  Measures measure(int pageWidth, int pageHeight) const;
  void place();

  account::SignInState& session_;
  LoginViewActions shell_;
  FollowedStrings* strings_;
  QScrollArea* scroll_;
  QWidget* column_;
  design::BrandWordmark* wordmark_;
  design::BrandTagline* tagline_;
  LoginHero* hero_;
  LoginActions* actions_;
  OpacityFade* actionsFade_;
  QPointer<AccountDownloadGuide> guide_;
  // Goes with the guide.
  QPointer<OpacityFade> guideFade_;
  LanguagePicker* picker_;
  bool guideShown_ = false;
};

}  // namespace main_window
