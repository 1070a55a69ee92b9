// What the pet home page reads of the account's desktop session, and the
// calls it makes on it: the snapshot with its loading, stale and failed
// flags, and the select, play, stop, retry and refresh operations. The page
// and its views re-read every value on `changed`, which fires after any of
// them was assigned.
//
// DesktopSessionHome is the one the application uses, over the real
// DesktopAppSession; tests give the page a plain state object instead.
//
// GUI thread only. The session must outlive its DesktopSessionHome.
#pragma once

#include <QObject>

#include <cstdint>
#include <optional>

#include "engine-bridge/desktop_snapshot.h"

namespace session {
class DesktopAppSession;
}

namespace main_window {

class HomeDesktop : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~HomeDesktop() override;

  // None outside an account session.
  virtual const std::optional<engine_bridge::DesktopSnapshot>& snapshot() const = 0;
  virtual bool loading() const = 0;
  virtual bool stale() const = 0;
  virtual bool failed() const = 0;

  virtual void select(int64_t pet) = 0;
  virtual void play(int64_t pet) = 0;
  virtual void stop(int64_t pet) = 0;
  virtual void retry(int64_t pet) = 0;
  virtual void refresh() = 0;

 signals:
  void changed();
};

class DesktopSessionHome final : public HomeDesktop {
  Q_OBJECT

 public:
  explicit DesktopSessionHome(session::DesktopAppSession& session, QObject* parent = nullptr);

  const std::optional<engine_bridge::DesktopSnapshot>& snapshot() const override;
  bool loading() const override;
  bool stale() const override;
  bool failed() const override;

  void select(int64_t pet) override;
  void play(int64_t pet) override;
  void stop(int64_t pet) override;
  void retry(int64_t pet) override;
  void refresh() override;

 private:
  session::DesktopAppSession& session_;
};

}  // namespace main_window
