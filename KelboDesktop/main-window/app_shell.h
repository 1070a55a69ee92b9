// The root of the main window: the sign-in page while nobody is signed in;
// once an account is, the sidebar (170 to 210 points wide, 185 at first)
// beside the page of the current route. They take the size the window
// leaves them: the window is at least 780 × 560 with its menu bar, whose
// height the language sets, unless a tiling window manager makes it
// smaller; then each page scrolls to what it cannot fit.
// Signing in or out fades between the two (at once under reduce motion); a
// route change replaces the page, marked by the content-change motion.
//
// The shell keeps no state of its own: it follows the account session and
// the shell state. It reports the analytics screen the window shows when
// it first appears and at every later change, and asks for a pet-list
// refresh when the home page comes back. It calls none of the actions
// itself; each goes to the page that offers it.
//
// Pages come from factories, each given what its page needs; a route
// without a factory shows the page scaffold with the route's title. The
// shell owns the page it shows and replaces it on each route change.
//
// A widget; GUI thread only. The session, state and strings must outlive it.
#pragma once

#include <QPointer>
#include <QSplitter>
#include <QWidget>
#include <functional>
#include <optional>

#include "account/account_records.h"
#include "analytics-core/analytics_event.h"
#include "main-window/app_route.h"
#include "main-window/app_sidebar.h"
#include "main-window/companion_settings_model.h"
#include "main-window/shell_actions.h"

class QStackedLayout;

namespace account {
class AccountSession;
}
namespace design {
class AppLocalization;
class KelboContentChange;
}  // namespace design

namespace main_window {

class ShellState;

// What the shell reads of the account session.
class ShellSession : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ShellSession() override;
  virtual std::optional<account::LocalAccount> account() const = 0;
  virtual bool requiresAccountSetup() const = 0;

 signals:
  void changed();
};

// The program's account session as the shell reads it.
class AccountShellSession final : public ShellSession {
  Q_OBJECT

 public:
  explicit AccountShellSession(account::AccountSession& session, QObject* parent = nullptr);
  std::optional<account::LocalAccount> account() const override;
  bool requiresAccountSetup() const override;

 private:
  account::AccountSession& session_;
};

// The page factories; each returns a new widget the shell takes over. The
// sign-in page reaches the shell's sign-in, cancel and store actions
// through its maker. The pages beside the sidebar are made as children of
// `parent`, already inside the window, so that they find the window's texts
// while they are built.
struct AppShellPages {
  std::function<QWidget*()> login;
  std::function<QWidget*(QWidget* parent)> home;
  // `soundActivity` takes whether a work's movie plays audibly.
  std::function<QWidget*(std::function<void(bool)> soundActivity, QWidget* parent)> works;
  std::function<QWidget*(SettingsActions, QWidget* parent)> settings;
  std::function<QWidget*(const account::LocalAccount&, bool signingOut,
                         std::function<void()> signOut, QWidget* parent)>
      account;
  // The update subsystem's sidebar entry and its sheet host.
  std::function<QWidget*()> updateEntry;
  std::function<QWidget*()> updateHost;
};

// Where the shell reports.
struct AppShellHooks {
  std::function<void(analytics::AnalyticsEvent::Screen)> trackScreen;
  // The pet list is refreshed when it is old (the desktop session decides).
  std::function<void()> refreshIfNeeded;
  // The pets fall silent while a work's movie plays audibly.
  std::function<void(bool)> setPreviewAudible;
};

class AppShell : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSidebarMinimum = 170;
  static constexpr int kSidebarIdeal = 185;
  static constexpr int kSidebarMaximum = 210;

  AppShell(ShellSession& session, ShellState& state, design::AppLocalization& strings,
           ShellActions actions, AppShellPages pages, AppShellHooks hooks,
           QWidget* parent = nullptr);
  ~AppShell() override;

  // The screen the window shows now.
  analytics::AnalyticsEvent::Screen screen() const;

  // What shows now, for the windowing and tests: the sign-in page while
  // signed out, else the sidebar and the route's page.
  QWidget* signInPage() const { return signIn_; }
  AppSidebar* sidebar() const { return sidebar_; }
  QWidget* page() const { return page_; }
  QSplitter* splitView() const { return split_; }
  // The opacity of the part fading in, 1 at rest.
  qreal fadeOpacity() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void follow();
  void showSignedOut();
  void showSignedIn(const account::LocalAccount& account);
  void showPage();
  QWidget* makePage(AppRoute route);
  QWidget* scaffold(AppRoute route) const;
  void reportScreen();
  void fadeIn(QWidget& widget);
  void applyPalette();
  void clearContent();

  ShellSession& session_;
  ShellState& state_;
  design::AppLocalization& strings_;
  ShellActions actions_;
  AppShellPages pages_;
  AppShellHooks hooks_;

  QStackedLayout* stack_ = nullptr;
  QPointer<QWidget> signIn_;
  QPointer<QSplitter> split_;
  QPointer<AppSidebar> sidebar_;
  QPointer<design::KelboContentChange> detail_;
  QPointer<QWidget> pageHolder_;
  QPointer<QWidget> page_;
  std::optional<AppRoute> pageRoute_;
  bool pageIsScaffold_ = false;
  std::optional<std::string> shownAccount_;
  std::optional<analytics::AnalyticsEvent::Screen> reported_;
  bool appeared_ = false;
};

}  // namespace main_window
