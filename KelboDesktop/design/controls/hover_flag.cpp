/*
 * Tracks whether the pointer is over a widget and reports each change, so a caller can react only
 * when the flag flips.
 */
#include "design/controls/hover_flag.h"

#include <QEvent>
#include <QWidget>

#include "design/ui_environment.h"

namespace design {

bool HoverFlag::handle(const QEvent& event, const QWidget& widget) {
  const bool before = on_;
  switch (event.type()) {
    case QEvent::Enter:
      on_ = policy_ == Policy::anyWindow || UiEnvironment(widget).controlActive();
      break;
    case QEvent::Leave:
      on_ = false;
      break;
    case QEvent::ActivationChange:
      // Becoming active again sets nothing; the flag waits for the next Enter.
      if (!UiEnvironment(widget).controlActive()) on_ = false;
      break;
    default:
      break;
  }
  return on_ != before;
}

}  // namespace design
