#include "presentation/pet_panel.h"

#include <QCoreApplication>
#include <QScreen>

#include <cmath>

#include "platform/gl/render_window.h"
#include "platform/x11/input/floating_window_states.h"
#include "platform/x11/input/input_region.h"
#include "platform/x11/window_shape.h"
#include "presentation/desktop_coordinates.h"

namespace presentation {
namespace {

constexpr Qt::WindowFlags kPanelFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
const QString kTitle = QStringLiteral("KELBO");

QRect pixelRect(const QRectF& rect) {
  return {static_cast<int>(std::lround(rect.x())), static_cast<int>(std::lround(rect.y())),
          static_cast<int>(std::lround(rect.width())),
          static_cast<int>(std::lround(rect.height()))};
}

}  // namespace

PetPanel::PetPanel(QWindow& window) : window_(&window) {
  const bool created = window.handle() != nullptr;
  window.setFlags(kPanelFlags);
  // Qt's xcb platform recreates a window whose stays-on-top flag changed at
  // its next show, which would drop the states written below: recreate it
  // now instead.
  if (created && !window.isVisible()) {
    window.destroy();
    window.create();
  }
  window.setTitle(kTitle);
  // What WA_ShowWithoutActivating sets on a widget's window: Qt's xcb
  // platform then maps the window, at every show and when it is made
  // again, with _NET_WM_USER_TIME 0, which a window manager reads as "do
  // not focus it" (i3 otherwise makes each new pet its active window).
  window.setProperty("_q_showWithoutActivating", true);
  applyPlatformStates();
}

PetPanel::PetPanel(QWidget& widget) : widget_(&widget) {
  // The widget's flags decide its window's, so they are set on the widget.
  widget.setWindowFlags(kPanelFlags);
  widget.setAttribute(Qt::WA_TranslucentBackground);
  widget.setAttribute(Qt::WA_ShowWithoutActivating);
  widget.setWindowTitle(kTitle);
  widget.winId();
  window_ = widget.windowHandle();
  applyPlatformStates();
}

void PetPanel::applyPlatformStates() { platform::x11::keepFloatingStates(*window_); }

Rect PetPanel::frame() const { return toDesktop(QRectF(geometry())); }

QRect PetPanel::geometry() const {
  const auto* surface = dynamic_cast<const platform::gl::RenderWindow*>(window_.data());
  return surface ? surface->contentGeometry() : window_->geometry();
}

void PetPanel::setFrame(const Rect& frame) {
  const QRect geometry = pixelRect(toQt(frame));
  if (widget_) {
    widget_->setGeometry(geometry);
  } else if (auto* surface = dynamic_cast<platform::gl::RenderWindow*>(window_.data())) {
    surface->setContentGeometry(geometry);
  } else {
    window_->setGeometry(geometry);
  }
  platform::x11::keepFloatingPosition(*window_);
}

void PetPanel::setOrigin(Point origin) { setFrame({origin, frame().size()}); }

void PetPanel::setContentSize(Size size) {
  const QSize pixels(static_cast<int>(std::lround(size.width)),
                     static_cast<int>(std::lround(size.height)));
  if (widget_) {
    widget_->resize(pixels);
  } else if (auto* surface = dynamic_cast<platform::gl::RenderWindow*>(window_.data())) {
    surface->setContentGeometry(QRect(surface->contentGeometry().topLeft(), pixels));
  } else {
    window_->resize(pixels);
  }
}

QScreen* PetPanel::screen() const { return window_->screen(); }

void PetPanel::setIgnoresMouseEvents(bool ignores) {
  ignoresMouseEvents_ = ignores;
  platform::x11::setInputPassesThrough(*window_, ignores);
}

void PetPanel::orderFrontRegardless() {
  if (widget_) {
    widget_->show();
    widget_->raise();
  } else {
    window_->show();
    window_->raise();
  }
  // A closed window comes back as a new X window without the input region.
  if (ignoresMouseEvents_) platform::x11::setInputPassesThrough(*window_, true);
}

void PetPanel::announceHiding() {
  QEvent hiding(platform::x11::beforeHidingEvent());
  QCoreApplication::sendEvent(window_, &hiding);
  if (widget_) QCoreApplication::sendEvent(widget_, &hiding);
}

void PetPanel::orderOut() {
  announceHiding();
  if (widget_) {
    widget_->hide();
  } else {
    window_->hide();
  }
}

bool PetPanel::isVisible() const { return widget_ ? widget_->isVisible() : window_->isVisible(); }

void PetPanel::close() {
  announceHiding();
  if (widget_) {
    widget_->close();
  } else {
    window_->close();
  }
}

}  // namespace presentation
