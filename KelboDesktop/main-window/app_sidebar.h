// The left column of the signed-in main window: the wordmark, the three
// main pages in a scrolling list, the update entry, and the account row at
// the bottom. Its selection is the shell state's route: a click or an
// arrow key sets the route, and the items follow every route change. The
// only state of its own is which item holds keyboard focus (read from the
// focus widget, so it empties when focus leaves the items).
//
// A widget; GUI thread only. Titles come from the window's AppLocalization
// and follow its language.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>

#include "account/account_records.h"
#include "main-window/app_route.h"

class QAbstractButton;

namespace design {
class AccountNavigationItem;
class AppLocalization;
class KelboNavigationItem;
}  // namespace design

namespace main_window {

class ShellState;

class AppSidebar : public QWidget {
  Q_OBJECT

 public:
  // `updateEntry` is the update subsystem's sidebar item, when there is one;
  // the sidebar takes it over.
  AppSidebar(ShellState& state, account::LocalAccount account, QWidget* updateEntry = nullptr,
             QWidget* parent = nullptr);

  // The item of `route`, for the shell and tests.
  QAbstractButton* item(AppRoute route) const;
  // The route whose item holds keyboard focus, if any.
  std::optional<AppRoute> focusedRoute() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* pageList();
  void follow(AppRoute route);
  void choose(AppRoute route);
  // Up or down among all four routes, clamped at the ends.
  void move(int step);
  void retitle();

  ShellState& state_;
  std::map<AppRoute, design::KelboNavigationItem*> pages_;
  design::AccountNavigationItem* accountItem_ = nullptr;
  QPointer<design::AppLocalization> strings_;
};

}  // namespace main_window
