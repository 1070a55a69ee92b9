// The main window's route and sign-out flag, one object for the life of the
// process: the sidebar and the application controller write the route, only
// the application controller's sign-out writes `signingOut`. Every assignment is
// announced, changed or not, as observers of a property with a change signal expect.
// GUI thread only.
#pragma once

#include <QObject>

#include "main-window/app_route.h"

namespace main_window {

class ShellState : public QObject {
  Q_OBJECT

 public:
  explicit ShellState(QObject* parent = nullptr) : QObject(parent) {}

  AppRoute route() const { return route_; }
  bool signingOut() const { return signingOut_; }

  void setRoute(AppRoute route);
  void setSigningOut(bool signingOut);

 signals:
  void routeChanged(main_window::AppRoute route);
  void signingOutChanged(bool signingOut);

 private:
  AppRoute route_ = AppRoute::companion;
  bool signingOut_ = false;
};

}  // namespace main_window
