// For the movie surfaces' tests in real windows under Xvfb: colour checks
// of what a surface painted, the activation of a window, and the signals
// of the mock system services on the private buses.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QWidget>

#include "testing/event_loop.h"

namespace works::testing {

inline bool isRed(QColor color) {
  return color.red() > 200 && color.green() < 60 && color.blue() < 60;
}

// Activation under a bare X server can be undone by a late focus event:
// asks until it holds.
inline void activate(QWidget& window) {
  testing_support::runUntil([&] {
    if (!window.isActiveWindow()) {
      window.activateWindow();
      QApplication::setActiveWindow(&window);
    }
    return window.isActiveWindow();
  });
}

// Has the mock `service` emit one Boolean signal.
inline void emitBoolean(QDBusConnection bus, const QString& service, const QString& path,
                        const QString& interface, const QString& name, bool value) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
  message.setArguments({interface, name, QStringLiteral("b"),
                        QVariantList{QVariant::fromValue(QDBusVariant(value))}});
  const QDBusMessage reply = bus.call(message);
  ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

// The system going to sleep or waking, as the mock login manager says.
inline void emitSystemSleep(bool sleeping) {
  emitBoolean(QDBusConnection::systemBus(), QStringLiteral("org.freedesktop.login1"),
              QStringLiteral("/org/freedesktop/login1"),
              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
              sleeping);
}

}  // namespace works::testing
