// Runs on a session bus and a private system bus with mock services
// (with-mock-system-bus.sh): signals sent through the mocks reach the
// source and the pet activity observer built on it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <memory>
#include <string>
#include <vector>

#include "companions/companion_system_activity.h"
#include "platform/system-events/system_events.h"
#include "testing/event_loop.h"

namespace platform::system_events {
namespace {

using testing_support::runUntil;
using testing_support::settle;

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kSaver = QStringLiteral("org.freedesktop.ScreenSaver");

// Blocks until the service replies, so the mock has answered one step before the next is sent. The
// fatal assertion leaves only this helper; the calling test goes on.
void call(QDBusConnection bus, const QString& service, const QString& path,
          const QString& interface, const QString& method, const QVariantList& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
  message.setArguments(arguments);
  const QDBusMessage reply = bus.call(message);
  ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

// Has the mock `service` emit one Boolean signal.
void emitBoolean(QDBusConnection bus, const QString& service, const QString& path,
                 const QString& interface, const QString& name, bool value) {
  // The value sits in a list of its own, so that it travels as one argument holding the signal's
  // arguments, after the interface, the name and the signature "b".
  call(bus, service, path, kMock, QStringLiteral("EmitSignal"),
       {interface, name, QStringLiteral("b"),
        QVariantList{QVariant::fromValue(QDBusVariant(value))}});
}

void prepareForSleep(bool sleeping) {
  emitBoolean(QDBusConnection::systemBus(), kLogin, QStringLiteral("/org/freedesktop/login1"),
              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
              sleeping);
}

void screenSaver(bool active) {
  emitBoolean(QDBusConnection::sessionBus(), kSaver, QStringLiteral("/org/freedesktop/ScreenSaver"),
              kSaver, QStringLiteral("ActiveChanged"), active);
}

void sessionActive(bool active) {
  QVariantMap properties{{QStringLiteral("Active"), active}};
  // Goes through the mock's property update instead of a named signal; the source is expected to
  // answer false with sessionDeactivated and true with sessionActivated.
  call(QDBusConnection::systemBus(), kLogin, kSessionPath, kMock,
       QStringLiteral("UpdateProperties"),
       {QStringLiteral("org.freedesktop.login1.Session"), properties});
}

void sessionMethod(const char* method, const QVariantList& arguments = {}) {
  call(QDBusConnection::systemBus(), kLogin, kSessionPath,
       QStringLiteral("org.freedesktop.login1.Session"), QString::fromLatin1(method), arguments);
}

// A source whose session is subscribed, and the names of what it emitted.
struct Recorded {
  Recorded() {
    const std::pair<void (SystemEvents::*)(), const char*> sources[] = {
        {&SystemEvents::aboutToSleep, "aboutToSleep"}, {&SystemEvents::wokeUp, "wokeUp"},
        {&SystemEvents::screensSlept, "screensSlept"}, {&SystemEvents::screensWoke, "screensWoke"},
        {&SystemEvents::sessionDeactivated, "resign"}, {&SystemEvents::sessionActivated, "become"},
        {&SystemEvents::sessionLocked, "locked"},      {&SystemEvents::sessionUnlocked, "unlocked"},
    };
    bool ready = false;
    QObject::connect(events.get(), &SystemEvents::sessionReady, [&ready] { ready = true; });
    for (const auto& [signal, name] : sources) {
      // The slots hold this, so a Recorded must stay at its address while events lives.
      QObject::connect(events.get(), signal, [this, name = name] { names.push_back(name); });
    }
    // Runs until the session is subscribed; a change of the session sent earlier could be missed.
    EXPECT_TRUE(runUntil([&] { return ready; }));
  }
  // Counts from construction, not from the last wait, and accepts more names than asked for.
  bool waitFor(size_t count) {
    return runUntil([&] { return names.size() >= count; });
  }

  std::unique_ptr<SystemEvents> events = std::make_unique<SystemEvents>();
  std::vector<std::string> names;
};

using Names = std::vector<std::string>;

TEST(SystemEventsOnMockBuses, NotificationsFromTheServicesReachTheSource) {
  Recorded recorded;
  prepareForSleep(true);
  prepareForSleep(false);
  screenSaver(true);
  screenSaver(false);
  sessionActive(false);
  sessionActive(true);
  sessionMethod("Lock");
  sessionMethod("Unlock");
  // A locked hint of true is reported as locked just like Lock, which gives the ninth name.
  sessionMethod("SetLockedHint", {true});
  ASSERT_TRUE(recorded.waitFor(9));
  EXPECT_EQ(recorded.names, (Names{"aboutToSleep", "wokeUp", "screensSlept", "screensWoke",
                                   "resign", "become", "locked", "unlocked", "locked"}));
}

TEST(SystemEventsOnMockBuses, ASleepSignalFromAnotherConnectionIsIgnored) {
  Recorded recorded;
  // A second connection has another unique name on the bus, so the signal sent from it matches the
  // genuine one in path, interface and member but not in sender.
  const QDBusConnection impostor =
      QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("impostor"));
  QDBusMessage spoofed = QDBusMessage::createSignal(
      QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
      QStringLiteral("PrepareForSleep"));
  spoofed << true;
  ASSERT_TRUE(impostor.send(spoofed));
  // Once the bus answers the impostor it has passed the spoofed signal on,
  // so a genuine one sent now arrives after it.
  const QDBusMessage ping = impostor.call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
  ASSERT_NE(ping.type(), QDBusMessage::ErrorMessage);
  // Sends false where the spoofed signal said true, so an accepted spoof would show as
  // aboutToSleep before wokeUp.
  prepareForSleep(false);
  ASSERT_TRUE(recorded.waitFor(1));
  settle();
  EXPECT_EQ(recorded.names, Names{"wokeUp"});
  QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

TEST(SystemEventsOnMockBuses, TheActivityObserverReportsWhileAnyReasonIsInForce) {
  Recorded recorded;
  companions::CompanionSystemActivity activity(*recorded.events);
  std::vector<bool> reports;
  activity.changed = [&](bool resting) { reports.push_back(resting); };
  activity.start();
  activity.start();  // registers once
  prepareForSleep(true);
  screenSaver(true);
  prepareForSleep(false);
  screenSaver(false);
  sessionActive(false);
  sessionActive(true);
  prepareForSleep(false);  // a wake without a sleep reports again
  ASSERT_TRUE(recorded.waitFor(7));
  // One report per notification, telling whether a reason remains: sleep, then sleep and screen
  // saver, then the screen saver alone give true; its end gives false. The inactive session gives
  // true, its return false, and the lone wake false. Two registrations would have doubled the
  // list.
  EXPECT_EQ(reports, (std::vector<bool>{true, true, true, false, true, false, false}));

  activity.stop();
  reports.clear();
  prepareForSleep(true);
  // The recorder still hears the signal, so the wait proves that it arrived while the observer was
  // stopped.
  ASSERT_TRUE(recorded.waitFor(8));
  EXPECT_TRUE(reports.empty());

  activity.start();  // anew, with no reasons
  screenSaver(true);
  screenSaver(false);
  ASSERT_TRUE(recorded.waitFor(10));
  // The sleep sent while stopped was never followed by a wake; had it counted, the last report
  // would be true.
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST(SystemEventsOnMockBuses, ObserversDestroyedWithNotificationsInFlight) {
  auto recorded = std::make_unique<Recorded>();
  auto activity = std::make_unique<companions::CompanionSystemActivity>(*recorded->events);
  int reports = 0;
  activity->changed = [&reports](bool) { ++reports; };
  activity->start();
  // These calls block without running the Qt event loop, so the notifications are not yet
  // delivered when the observers are destroyed.
  prepareForSleep(true);
  screenSaver(true);
  // The activity goes first, since it was built on the source that recorded owns.
  activity.reset();
  recorded.reset();
  Recorded witness;
  screenSaver(false);
  ASSERT_TRUE(witness.waitFor(1));
  settle();
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace platform::system_events
