// A small floating panel beside a pet (its size controls): placed above or
// below the pet inside the screen's visible frame, shown without taking
// focus, and closed as soon as the user does something elsewhere: Escape
// (swallowed), a press on any other window of this application (which
// still acts), a press in another application, or a change of the screens.
// `onClose` is called once each time a visible panel closes.
//
// The panel owns its window and the content widget put in it; the owner
// keeps the panel. The watchers exist exactly while it is shown and end
// with it. GUI thread only.
#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "presentation/desktop_geometry.h"
#include "presentation/pet_panel.h"

class QScreen;
class QWindow;

namespace platform::x11 {
class RawButtonMonitor;
}

namespace presentation {

class TransientPanel : public QObject {
  Q_OBJECT
 public:
  // Builds the hidden panel around `content`, `size` points large.
  TransientPanel(std::unique_ptr<QWidget> content, Size size);
  ~TransientPanel() override;

  PetPanel& window() { return window_; }
  QWidget& content() const { return *content_; }

  // Places the panel beside `near` (desktop frame) inside the visible frame
  // of `screen`, else of the main screen; shows it above `pet` and starts
  // watching when it was hidden. On a visible panel it only moves it.
  void show(const Rect& near, QScreen* screen = nullptr, QWindow* pet = nullptr);
  // Stops watching and hides the panel; calls onClose when it was visible.
  void close();

  static Point origin(Size size, const Rect& anchor, const Rect& visible);

  std::function<void()> onClose;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void startWatching();
  void stopWatching();
  void closeLater();

  std::unique_ptr<QWidget> container_;
  QWidget* content_;
  PetPanel window_;
  std::unique_ptr<platform::x11::RawButtonMonitor> rawButtons_;
  std::vector<QMetaObject::Connection> screenObservers_;
  bool filteringEvents_ = false;
};

}  // namespace presentation
