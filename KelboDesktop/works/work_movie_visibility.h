// Whether a movie surface can be seen, for the surfaces that play only
// then: its window is the active one, not minimised, shown, exposed and
// not wholly covered by other windows, the surface visible, the
// application not hidden, and neither the system nor the screens asleep
// (as the system's notifications tell). Watches the surface, its window
// (followed when the surface moves to another), the application and the
// system notifications, and emits changed() whenever one of them may have
// changed the answer: at once for the surface's own events and the
// setters, on the next turn for the window's (after the window has taken
// the change in). GUI thread only; owned by the surface.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace platform::system_events {
class SystemEvents;
}

namespace platform::x11 {
class WindowCover;
}

namespace works {

class WorkMovieVisibility : public QObject {
  Q_OBJECT

 public:
  WorkMovieVisibility(QWidget& surface, platform::system_events::SystemEvents& events);
  ~WorkMovieVisibility() override;

  bool canBeSeen() const;

  // Sleep of the system and of the screens; the system's notifications
  // set them too.
  void setSystemSleeping(bool sleeping);
  void setDisplaysSleeping(bool sleeping);

  // Stops listening to the window, the application and the system.
  void stopWatching();

 signals:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindow();
  // Watches the native window of the window, once it has one.
  void watchCover();

  QWidget& surface_;
  QPointer<QWidget> window_;
  std::unique_ptr<platform::x11::WindowCover> cover_;
  bool sleeping_ = false;
  bool displaysSleeping_ = false;
  bool watching_ = true;
};

}  // namespace works
