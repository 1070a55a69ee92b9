/*
 * Turns D-Bus signals into plain Qt signals. The constructor subscribes to both buses; the sleep
 * and screen saver subscriptions are made right there, while the session ones wait for logind's
 * asynchronous answer naming the session object. From then on the event loop delivers each D-Bus
 * signal to a private slot, which emits the matching public signal. No last state is kept, so
 * repeats are not filtered: a lock announced by both the Lock signal and LockedHint is emitted
 * twice.
 */
#include "platform/system-events/system_events.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtDebug>

namespace platform::system_events {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Where a screen saver listens. The service name doubles as the interface name when ActiveChanged
// is subscribed.
struct ScreenSaver {
  QString service;
  QString path;
};
const ScreenSaver kScreenSavers[] = {
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver")},
    {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver")},
};

// The message that finds this process's logind session.
QDBusMessage sessionLookup() {
  // A variable that is set but empty counts as unset and leads to the lookup by process id.
  const QString id = qEnvironmentVariable("XDG_SESSION_ID");
  if (!id.isEmpty()) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager, QStringLiteral("GetSession"));
    call << id;
    return call;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kLogin, kLoginPath, kManager,
                                                     QStringLiteral("GetSessionByPID"));
  // The cast matters: Qt sends a uint as D-Bus type "u", which GetSessionByPID takes, and an int
  // as "i", which would not match the method's signature.
  call << static_cast<uint>(::getpid());
  return call;
}

}  // namespace

SystemEvents& SystemEvents::shared() {
  static SystemEvents* const events = new SystemEvents();  // lives as long as the process
  return *events;
}

SystemEvents::SystemEvents(QObject* parent) : QObject(parent) {
  subscribeSystemBus();
  subscribeSessionBus();
}

SystemEvents::~SystemEvents() = default;

void SystemEvents::subscribeSystemBus() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    qWarning("kelbo: no system bus; sleep, session and lock notifications will not come");
    // Queued, because this runs inside the constructor: an immediate emit would come before any
    // caller could connect to sessionReady().
    QMetaObject::invokeMethod(this, &SystemEvents::sessionReady, Qt::QueuedConnection);
    return;
  }
  bus.connect(kLogin, kLoginPath, kManager, QStringLiteral("PrepareForSleep"), this,
              SLOT(prepareForSleep(bool)));
  // The call does not block. The watcher is a child of this object, so destroying the source while
  // the answer is pending also drops the watcher and its handler.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(sessionLookup()), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
    // Deferred, since the watcher is still emitting finished() while this handler runs.
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
      qWarning("kelbo: no login session found (%s); session and lock notifications will not come",
               qPrintable(reply.error().message()));
    } else {
      subscribeSession(reply.value().path());
    }
    // Emitted after a failed lookup too, so whoever waits for it is not left hanging; on success
    // the subscriptions above are requested first.
    emit sessionReady();
  });
}

void SystemEvents::subscribeSession(const QString& path) {
  QDBusConnection bus = QDBusConnection::systemBus();
  // The slot's parameter types have to correspond to the signal's arguments (string, variant map,
  // string list), or Qt will not deliver it.
  bus.connect(kLogin, path, kProperties, QStringLiteral("PropertiesChanged"), this,
              SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
  bus.connect(kLogin, path, kSession, QStringLiteral("Lock"), this, SLOT(sessionLock()));
  bus.connect(kLogin, path, kSession, QStringLiteral("Unlock"), this, SLOT(sessionUnlock()));
}

void SystemEvents::subscribeSessionBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    qWarning("kelbo: no session bus; screen sleep notifications will not come");
    return;
  }
  for (const ScreenSaver& saver : kScreenSavers) {
    bus.connect(saver.service, saver.path, saver.service, QStringLiteral("ActiveChanged"), this,
                SLOT(screenSaverActiveChanged(bool)));
  }
}

void SystemEvents::prepareForSleep(bool sleeping) {
  if (sleeping) {
    emit aboutToSleep();
  } else {
    emit wokeUp();
  }
}

void SystemEvents::screenSaverActiveChanged(bool active) {
  if (active) {
    emit screensSlept();
  } else {
    emit screensWoke();
  }
}

void SystemEvents::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                            const QStringList&) {
  // PropertiesChanged names the interface whose properties changed, and one object can carry
  // several.
  if (interface != kSession) return;
  // The map holds only what changed: a missing key means "no news", not false. Both keys may
  // arrive together, so the two tests are independent.
  if (const auto active = changed.find(QStringLiteral("Active")); active != changed.end()) {
    if (active->toBool()) {
      emit sessionActivated();
    } else {
      emit sessionDeactivated();
    }
  }
  if (const auto locked = changed.find(QStringLiteral("LockedHint")); locked != changed.end()) {
    if (locked->toBool()) {
      emit sessionLocked();
    } else {
      emit sessionUnlocked();
    }
  }
}

void SystemEvents::sessionLock() { emit sessionLocked(); }

void SystemEvents::sessionUnlock() { emit sessionUnlocked(); }

}  // namespace platform::system_events
