/*
 * Reports key presses and left clicks of one window to a bound flag. The widget owns a monitor
 * installed on the application; the monitor sorts out events of other windows and passes the rest
 * to observe. Parent changes and shows lead to follow, which swaps the monitor when the window is
 * another one.
 */
#include "design/controls/keyboard_focus_input.h"

#include <QApplication>
#include <QMouseEvent>

namespace design {

// The application event filter of one window.
class KeyboardFocusInput::Monitor : public QObject {
 public:
  Monitor(QWidget* window, KeyboardFocusInput* view) : window_(window), view_(view) {}

  QWidget* window() const { return window_; }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    const bool key = event->type() == QEvent::KeyPress;
    const bool leftClick = event->type() == QEvent::MouseButtonPress &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (!key && !leftClick) return false;
    const auto* widget = qobject_cast<QWidget*>(receiver);
    QWidget* window = widget ? widget->window() : nullptr;
    // Key events can be delivered to objects that are not widgets, which name no window
    // themselves.
    if (!window && key) window = QApplication::activeWindow();
    if (!window_ || !window || window != window_) return false;
    if (view_) view_->observe(key);
    return false;
  }

 private:
  QPointer<QWidget> window_;
  QPointer<KeyboardFocusInput> view_;
};

KeyboardFocusInput::KeyboardFocusInput(QWidget* parent) : QWidget(parent) {
  installControlAccessibility();
  setFixedSize(0, 0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  follow();
}

KeyboardFocusInput::~KeyboardFocusInput() { stop(); }

void KeyboardFocusInput::setBinding(Binding binding) { binding_ = std::move(binding); }

QWidget* KeyboardFocusInput::watchedWindow() const {
  return monitor_ ? monitor_->window() : nullptr;
}

bool KeyboardFocusInput::event(QEvent* event) {
  // Show is needed as well: when an ancestor is moved to another window, this widget gets no
  // ParentChange of its own.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) follow();
  return QWidget::event(event);
}

void KeyboardFocusInput::follow() {
  // A widget without a parent is a window of its own, which holds nothing
  // to watch.
  QWidget* window = parentWidget() ? this->window() : nullptr;
  // Repeated shows in the same window keep the filter already installed.
  if (monitor_ && monitor_->window() == window) return;
  stop();
  if (!window) return;
  monitor_ = new Monitor(window, this);
  qApp->installEventFilter(monitor_);
}

void KeyboardFocusInput::stop() {
  if (!monitor_) return;
  qApp->removeEventFilter(monitor_);
  delete monitor_;
  monitor_ = nullptr;
}

void KeyboardFocusInput::observe(bool keyboard) {
  if (!binding_.get || !binding_.set) return;
  // One key press can pass the filter several times on its way up the parents; the comparison
  // makes that one write.
  if (binding_.get() != keyboard) binding_.set(keyboard);
}

}  // namespace design
