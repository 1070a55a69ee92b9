// An invisible, zero-size widget that tells the view around it whether the
// user works its window with the keyboard or the mouse: a key press in the
// window sets the bound flag, a left click there clears it. It watches
// through an application event filter that serves only its current window
// (a key press that reaches no window counts for the active window), writes
// the flag only when it changes and never consumes an event. The filter
// follows the widget into another window (on a parent change or show), is
// removed while the widget is in no window and when it is destroyed, and
// keeps neither the window nor the widget alive.
//
// A widget; GUI thread only. The owner replaces the binding on each update.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "design/controls/accessible_control.h"

namespace design {

class KeyboardFocusInput : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  // A two-way binding to the owner's flag.
  struct Binding {
    std::function<bool()> get;
    std::function<void(bool)> set;
  };

  explicit KeyboardFocusInput(QWidget* parent = nullptr);
  ~KeyboardFocusInput() override;

  // Replaces the binding held before.
  void setBinding(Binding binding);
  // The window watched now; none without a filter.
  QWidget* watchedWindow() const;

  QString accessibleText() const override { return {}; }
  QAccessible::Role accessibleRole() const override { return QAccessible::NoRole; }
  bool accessibleHidden() const override { return true; }

 protected:
  bool event(QEvent* event) override;

 private:
  class Monitor;
  friend class Monitor;

  void follow();
  void stop();
  void observe(bool keyboard);

  Binding binding_;
  Monitor* monitor_ = nullptr;
};

}  // namespace design
