// The hover flag of a control with hover feedback: false at first, set and
// cleared by the pointer entering and leaving, and cleared when the
// window's control-active state becomes inactive. Some controls take the
// pointer's entry only while the window is active (Policy::activeOnly).
//
// A member of its widget, fed the widget's events; GUI thread only.
#pragma once

class QEvent;
class QWidget;

namespace design {

class HoverFlag {
 public:
  enum class Policy { anyWindow, activeOnly };

  explicit HoverFlag(Policy policy) : policy_(policy) {}

  bool isOn() const { return on_; }
  // Follows `event` of `widget`; true when the flag changed.
  bool handle(const QEvent& event, const QWidget& widget);

 private:
  Policy policy_;
  bool on_ = false;
};

}  // namespace design
