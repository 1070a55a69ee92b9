// The process's one source of system notifications, read from D-Bus:
// - will sleep / did wake: logind's PrepareForSleep(true/false) on the
//   system bus (DBUS_SYSTEM_BUS_ADDRESS, when set, names that bus);
// - screens did sleep / did wake: ActiveChanged(true/false) of the
//   freedesktop screen saver, and of GNOME's where present, on the session
//   bus;
// - session resigned / became active, locked / unlocked: the Active and
//   LockedHint properties and the Lock and Unlock signals of this process's
//   logind session (XDG_SESSION_ID, else the session of this process).
// Signals count only when they come from the owner of the service's name.
// A missing bus or service means its notifications never come (one log
// line). No sleep inhibitor is taken.
//
// Lives on the GUI thread and emits there; shared() makes it on first use.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace platform::system_events {

class SystemEvents final : public QObject {
  Q_OBJECT

 public:
  // The process-wide source, made on first use; GUI thread.
  static SystemEvents& shared();

  // A source of its own (for tests); subscribes at once. The session's
  // object is looked up asynchronously: its notifications count once
  // sessionReady() was emitted.
  explicit SystemEvents(QObject* parent = nullptr);
  ~SystemEvents() override;

 signals:
  void aboutToSleep();
  void wokeUp();
  void screensSlept();
  void screensWoke();
  void sessionDeactivated();
  void sessionActivated();
  void sessionLocked();
  void sessionUnlocked();
  // The session's notifications are subscribed (or none can be).
  void sessionReady();

 private slots:
  void prepareForSleep(bool sleeping);
  void screenSaverActiveChanged(bool active);
  void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                const QStringList& invalidated);
  void sessionLock();
  void sessionUnlock();

 private:
  void subscribeSystemBus();
  void subscribeSessionBus();
  void subscribeSession(const QString& path);
};

}  // namespace platform::system_events
