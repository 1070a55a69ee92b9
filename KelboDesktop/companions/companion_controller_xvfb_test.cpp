// A pet controller on the real engine and the offline seed, in real windows
// on a private Xvfb display, inside a D-Bus session whose logind and screen
// saver are mocks (see module-controller.cmake).
#include "companions/companion_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "app-base/desktop_error.h"
#include "build_paths.h"
#include "companions/companion_controller_test_support.h"
#include "companions/pet_size_editor.h"
#include "pet-settings/desktop_pet_size.h"
#include "presentation/dock_frame_renderer.h"
#include "presentation/window_position.h"
#include "testing/window_manager.h"

namespace companions {
namespace {

using engine_bridge::RuntimeMessage;
using testing::ControllerWorld;
using testing::playsAgain;
using testing::presentedFirstFrame;
using testing::Reports;
using testing::sentFlags;
using testing::shutDown;
using testing_support::runUntil;
using testing_support::settle;
using testing_support::WindowManager;

// Sets only the generation and type; every other field keeps its default, which lets a case show
// how the controller treats a message that lacks an epoch, a result or a snapshot.
RuntimeMessage message(uint64_t generation, std::string type) {
  RuntimeMessage m;
  m.generation = generation;
  m.type = std::move(type);
  return m;
}

// The controller belongs to the test body, so it is destroyed before the world, preferences and
// reports it was wired to. make() replaces the preferences, so a controller from an earlier call
// must be gone before the next one.
class ControllerTest : public ::testing::Test {
 protected:
  // A controller over the seed, started; `saved` is its pet's record.
  std::unique_ptr<CompanionController> make(SavedPreferences saved = {}) {
    // The controller gets a raw pointer to this object, so the fixture has to keep it alive for as
    // long as the controller exists.
    preferences = std::make_unique<CompanionPreferences>(saved);
    auto controller = std::make_unique<CompanionController>(world.options(), preferences.get(),
                                                            world.environment);
    world.prepare(*controller);
    // The name that ends the log lines expected below, as in "attempt=0 pet=101".
    controller->logName = "101";
    // Attached before start(), so that the first callbacks of the start are recorded too.
    reports.attach(*controller);
    return controller;
  }
  std::unique_ptr<CompanionController> started(SavedPreferences saved = {}) {
    auto controller = make(saved);
    controller->start();
    return controller;
  }

  // Members are destroyed in reverse order, so as the first one this goes last, after the reports,
  // the preferences and the world.
  testing_support::SettleOnExit settleOnExit;
  ControllerWorld world;
  std::unique_ptr<CompanionPreferences> preferences;
  Reports reports;
};

// Returns the fraction of the area's pixels that `keep` accepts, from 0 to 1. QRect's bottom() and
// right() are inclusive, hence the <= in both loops. The area must not be empty, as its size is
// the divisor.
double share(const QImage& image, QRect area, const std::function<bool(QColor)>& keep) {
  int kept = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) kept += keep(image.pixelColor(x, y));
  }
  return static_cast<double>(kept) / (area.width() * area.height());
}

TEST_F(ControllerTest, PlaysTheSeedShowsItOnScreenCleansAndShutsDownInOrder) {
  auto controller = started();
  ASSERT_TRUE(presentedFirstFrame(*controller)) << controller->failureMessage().value_or("");
  settle();
  EXPECT_EQ(reports.prepared, std::vector<bool>{true});
  EXPECT_EQ(reports.placements, 1);
  EXPECT_EQ(preferences->phase(), CompanionPhase::playing);
  // The deadline that guards the preparation must be gone once the pet plays, or it could fail a
  // healthy pet later.
  EXPECT_FALSE(controller->stageDeadlineArmed());
  EXPECT_EQ(controller->content()->clips.size(), 6u);
  // Several frames, not just the first, show that the animation runs on.
  ASSERT_TRUE(runUntil([&] { return controller->desktopRenderer()->presentedFrameCount() > 12; },
                       std::chrono::seconds(30)));

  const QImage root = testing::screenshot(QString(KELBO_SCREENSHOT_DIR) + "/controller-pet.png");
  const QRect pet = controller->petView()->geometry();
  // value() runs from 0 to 255, so a pixel above 40 counts as lit. One lit pixel in twenty is
  // enough, since the pet need not fill its window.
  EXPECT_GT(share(root, pet, [](QColor c) { return c.value() > 40; }), 0.05)
      << "the pet's pixels stand where its window is";
  // The control for the check above: a 200 by 100 patch near the screen's corner has no lit pixel
  // at all, so the background cannot be what was counted.
  EXPECT_EQ(share(root, QRect(10, 10, 200, 100), [](QColor c) { return c.value() > 40; }), 0.0);

  // The command goes straight to the runtime here, so the flag is raised by hand; the runtime's
  // answer has to lower it again and leave the notice.
  preferences->setCleaning(true);
  controller->core()->send("collect", 0, false, 0);
  ASSERT_TRUE(runUntil([&] { return preferences->storageNotice().has_value(); }));
  EXPECT_EQ(preferences->storageNotice(), StorageNotice::cleanedUp);
  EXPECT_FALSE(preferences->cleaning());

  // A weak pointer does not keep the runtime alive, so expired() at the end proves that the last
  // owner has let go.
  std::weak_ptr<engine_bridge::RuntimeBridge> runtime = controller->core();
  std::vector<std::string> order;
  // The checks inside the completion fix the order: by the time it runs, the runtime is destroyed
  // and the pet window is gone. Checking after the wait would not show which came first.
  controller->shutdown([&] {
    order.push_back("first");
    EXPECT_EQ(testing::runtimeDestroys(), 1u) << "the runtime closed before the completion";
    EXPECT_EQ(controller->pet(), nullptr);
  });
  // A second call while the first is under way joins it: its completion runs after the first one,
  // and still only one "stop" is sent.
  controller->shutdown([&] { order.push_back("second"); });
  EXPECT_TRUE(controller->shuttingDown());
  // These hold as soon as shutdown() returns, with no event loop turn between: playback has ended
  // and the view is hidden, though the view itself still exists.
  EXPECT_EQ(controller->playback(), nullptr);
  EXPECT_FALSE(controller->petView()->isVisible());
  EXPECT_EQ(sentFlags("stop").size(), 1u);
  ASSERT_TRUE(runUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(runtime.expired()) << "no lease kept the runtime";
  // Once the shutdown is complete, a further call runs its completion before it returns, which is
  // why the next line checks without waiting.
  controller->shutdown([&] { order.push_back("late"); });
  EXPECT_EQ(order.back(), "late");
  // Gives a completion that is wrongly run twice the time to show up in the count.
  settle();
  EXPECT_EQ(order.size(), 3u);
}

// Messages the runtime is made to send first, and what the controller does.
struct FailureCase {
  // JSON members spliced in after "type", without braces. Empty adds neither members nor a comma,
  // so the message has no code and no text.
  std::string json;
  // The code as the log line shows it, which can differ from the code sent.
  std::string stage;
  std::string text;
};

TEST_F(ControllerTest, ARuntimeFailureLogsItsCodeAndFailsThePet) {
  // The second case decodes to a code with a line feed and a bell character; both are dropped, so
  // "bad", "code" become "badcode" and cannot split the log line. Without a message the text is
  // the general one, and without a code the stage is "runtime".
  const FailureCase cases[] = {
      {R"("code":"lease_lost","message":"Lease gone")", "lease_lost", "Lease gone"},
      {R"("code":"bad\ncode\u0007")", "badcode", "Unknown runtime error"},
      {"", "runtime", "Unknown runtime error"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.json);
    // The engine script and the reports outlive a turn of the loop. Left as they were, a failure
    // count of 1 from the case before would end the wait below at once.
    engine_bridge::test_engine::reset();
    reports = {};
    testing::RecoveryLines log;
    auto controller = make();
    // The message has to be in the script before start(), hence make() and not started().
    engine_bridge::test_engine::with([&](engine_bridge::test_engine::Script& s) {
      // Generation 1 is the first one a new controller uses; under another number the message
      // would be ignored. The first case yields
      // {"generation":1,"catalog":"","type":"failure","code":"lease_lost","message":"Lease gone"}.
      s.injected.push_back(R"({"generation":1,"catalog":"","type":"failure")" +
                           (c.json.empty() ? "" : "," + c.json) + "}");
    });
    controller->start();
    ASSERT_TRUE(runUntil([&] { return reports.failures == 1; }));
    EXPECT_EQ(controller->failureMessage(), c.text);
    // The failure itself is the owner's to log, with the phase the pet went to.
    EXPECT_EQ(log.lines, std::vector<std::string>{"stage=" + c.stage + " attempt=0 pet=101"});
    EXPECT_EQ(reports.prepared, std::vector<bool>{false});
    EXPECT_EQ(reports.activity.back(), false);
    EXPECT_EQ(preferences->phase(), CompanionPhase::failed);
    EXPECT_FALSE(controller->stageDeadlineArmed());
    ASSERT_TRUE(shutDown(*controller));
  }
}

TEST_F(ControllerTest, ASessionThatNeverLoadsTimesOutAfterThirtySeconds) {
  world.generationOffset = 1000;  // its messages belong to no generation of the controller
  testing::RecoveryLines log;
  auto controller = started();
  ASSERT_TRUE(controller->stageDeadlineArmed());
  // The clock is the world's own, so no real time passes. At 29 seconds nothing may have failed,
  // and one more second reaches the limit of 30.
  world.clock.advance(std::chrono::seconds(29));
  settle();
  EXPECT_EQ(reports.failures, 0);
  world.clock.advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(controller->failureMessage(), "Local companion preparation timed out");
  EXPECT_EQ(log.lines, std::vector<std::string>{"stage=runtime_stage_timeout attempt=0 pet=101"});
  EXPECT_EQ(reports.prepared, std::vector<bool>{false});

  // A deadline of a new generation that passes after shut-down began does
  // nothing.
  controller->retry();
  ASSERT_TRUE(controller->stageDeadlineArmed());
  bool done = false;
  controller->shutdown([&] { done = true; });
  // Twice the limit, so the deadline armed by retry() is well past. The failure count and the log
  // still hold only the first timeout.
  world.clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(30)));
  EXPECT_EQ(reports.failures, 1);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(ControllerTest, DispatchesSwitchesOfTheRealRuntimeUnderTheirEpochs) {
  // Installed before the controller starts, so that both catalogs are there when the runtime is
  // asked to switch.
  const std::string second = world.installSecondCatalog();
  ASSERT_FALSE(second.empty());
  auto controller = started();
  ASSERT_TRUE(presentedFirstFrame(*controller));
  const std::string seed = controller->content()->id;
  ASSERT_NE(seed, second);
  // The point on the screen where the pet stands: the window's origin plus the canvas anchor
  // inside it. Two catalogs may need windows of different size, so this sum is compared after the
  // switch and not the frame.
  const presentation::Point standing = [&] {
    const auto frame = controller->pet()->frame();
    const auto anchor = controller->petView()->canvasAnchor();
    return presentation::Point{frame.x + anchor.x, frame.y + anchor.y};
  }();

  // Waits for the answer with this epoch. The epochs 7 and 8 differ, so the answer to the first
  // switch cannot pass for that to the second.
  const auto answered = [&](uint64_t epoch) {
    return runUntil(
        [&] { return !reports.catalogs.empty() && reports.catalogs.back().first == epoch; },
        std::chrono::seconds(30));
  };
  controller->core()->switchCatalog(second, 7);
  ASSERT_TRUE(answered(7));
  EXPECT_TRUE(reports.catalogs.back().second);
  EXPECT_EQ(controller->content()->id, second);
  EXPECT_EQ(controller->remoteInitialCatalog, second);
  const auto frame = controller->pet()->frame();
  const auto anchor = controller->petView()->canvasAnchor();
  // One point of tolerance leaves room for rounding the window to whole pixels.
  EXPECT_NEAR(frame.x + anchor.x, standing.x, 1);
  EXPECT_NEAR(frame.y + anchor.y, standing.y, 1);

  // This id names no catalog installed here. The switch is reported as refused under its own
  // epoch, while the content in use stays and the pet does not fail.
  controller->core()->switchCatalog(std::string(64, 'b'), 8);
  ASSERT_TRUE(answered(8));
  EXPECT_FALSE(reports.catalogs.back().second);
  EXPECT_EQ(controller->content()->id, second);
  EXPECT_EQ(controller->failureMessage(), std::nullopt);
  ASSERT_TRUE(shutDown(*controller));
}

TEST_F(ControllerTest, HandlesEachMessageTypeOfItsGenerationAndNothingOfAnother) {
  auto controller = started();
  ASSERT_TRUE(presentedFirstFrame(*controller));
  const uint64_t current = controller->generation();
  const auto stats = [] {
    engine_bridge::StorageStats s;
    s.usedBytes = 42;
    return s;
  }();

  // One message and the state expected after it. `cleaning` starts as true for each case, so true
  // means the message left it alone; `catalogs` lists the epoch and result pairs that must be
  // reported.
  struct Case {
    std::string name;
    RuntimeMessage message;
    std::optional<StorageNotice> notice;
    bool cleaning;
    std::vector<std::pair<uint64_t, bool>> catalogs;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, RuntimeMessage m, std::optional<StorageNotice> notice,
                 bool cleaning, std::vector<std::pair<uint64_t, bool>> catalogs = {}) {
    // The message is stored by value, so `collected` can be altered and added again below without
    // changing the earlier cases.
    cases.push_back({std::move(name), std::move(m), notice, cleaning, std::move(catalogs)});
  };
  RuntimeMessage collected = message(current, "maintenanceResult");
  collected.operation = "collect";
  collected.success = true;
  add("collect succeeded", collected, StorageNotice::cleanedUp, false);
  // An absent result counts as a failed cleanup, not as a success, and still ends the cleaning
  // state.
  collected.success.reset();
  add("collect without success", collected, StorageNotice::cleanupFailed, false);
  // Only the answer to "collect" ends the cleaning; the answer to another operation leaves flag
  // and notice untouched.
  collected.operation = "stats";
  add("another operation", collected, std::nullopt, true);
  // Without an epoch the report carries 0, so whoever asked still gets an answer.
  add("switchFailed without epoch", message(current, "switchFailed"), std::nullopt, true,
      {{0, false}});
  add("switched without snapshot", message(current, "switched"), std::nullopt, true, {{0, true}});
  add("notice", message(current, "notice"), std::nullopt, true);
  add("an unknown type", message(current, "wobble"), std::nullopt, true);
  // Messages of the generation before. They carry an operation and stats on purpose: if one were
  // handled, the cleaning flag, the notice or the stats would change and give it away.
  for (const char* type : {"failure", "loaded", "switched", "maintenanceResult", "storage"}) {
    RuntimeMessage late = message(current - 1, type);
    late.operation = "collect";
    late.stats = stats;
    add(std::string("late ") + type, late, std::nullopt, true);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same state, with the cleaning flag raised, so that both a change
    // and the lack of one can be seen.
    reports.catalogs.clear();
    preferences->setStorageNotice(std::nullopt);
    preferences->setCleaning(true);
    preferences->setStats(std::nullopt);
    controller->receive(c.message);
    EXPECT_EQ(preferences->storageNotice(), c.notice);
    EXPECT_EQ(preferences->cleaning(), c.cleaning);
    EXPECT_EQ(reports.catalogs, c.catalogs);
    EXPECT_EQ(controller->failureMessage(), std::nullopt);
    EXPECT_EQ(preferences->stats(), std::nullopt);
  }
  RuntimeMessage storage = message(current, "storage");
  storage.stats = stats;
  controller->receive(storage);
  EXPECT_EQ(preferences->stats(), stats);
  // A storage message without stats clears the old ones, so no outdated numbers stay on show.
  controller->receive(message(current, "storage"));
  EXPECT_EQ(preferences->stats(), std::nullopt);

  // "loaded" without a snapshot only disarms the deadline.
  controller->retry();
  // retry() begins a new generation whose runtime opens later, so the generation number is read
  // afresh for the message below.
  ASSERT_TRUE(runUntil([&] { return controller->core() != nullptr; }, std::chrono::seconds(30)));
  controller->receive(message(controller->generation(), "loaded"));
  EXPECT_FALSE(controller->stageDeadlineArmed());
  ASSERT_TRUE(shutDown(*controller));
}

TEST_F(ControllerTest, TwoQuickRoutesOpenTheLastOnceAfterTheOldRuntimeClosed) {
  auto controller = started();
  ASSERT_TRUE(presentedFirstFrame(*controller));
  EXPECT_EQ(world.opens, 1);
  // Retires the running runtime: it is kept aside until it has closed, and core() is null in the
  // meantime.
  controller->startRoute("");
  EXPECT_NE(controller->retiringRuntime(), nullptr);
  EXPECT_EQ(controller->core(), nullptr);
  EXPECT_EQ(preferences->phase(), CompanionPhase::preparing);
  // Comes while the first route still waits for the old runtime. It replaces that route and does
  // not queue behind it, so there are 2 opens and generation 2, not 3 of each.
  controller->startRoute("");
  ASSERT_TRUE(runUntil([&] { return controller->core() != nullptr; }, std::chrono::seconds(30)));
  EXPECT_EQ(world.opens, 2);
  EXPECT_EQ(controller->generation(), 2u);
  EXPECT_EQ(testing::runtimeDestroys(), 1u);
  ASSERT_TRUE(presentedFirstFrame(*controller));
  // Lets a leftover route open a third runtime, if there is one, before the count is checked
  // again.
  settle();
  EXPECT_EQ(world.opens, 2);
  ASSERT_TRUE(shutDown(*controller));
}

// One row of the visibility table: how the pet is set, and what follows.
struct VisibilityCase {
  const char* name;
  std::function<void(CompanionController&)> set;
  // Takes the reason away again; empty where there is nothing to undo.
  std::function<void(CompanionController&)> reset;
  bool mapped;
  bool paused;
  // The last value reported through the suspension callback. It is not the same as `paused`: a
  // failed pet has its playback paused but is not reported as suspended.
  bool suspended;
  CompanionPhase phase;
};

TEST_F(ControllerTest, VisibilityFollowsEveryReasonToPauseOrHide) {
  auto controller = started();
  ASSERT_TRUE(presentedFirstFrame(*controller));
  // The group flags are plain fields, so applyVisibility() has to be called after a change.
  // Flipping twice restores the flag, so the same function serves as `set` and `reset`.
  const auto flip = [](bool CompanionController::*flag) {
    return [flag](CompanionController& c) {
      c.*flag = !(c.*flag);
      c.applyVisibility();
    };
  };
  const auto reason = [](bool on) {
    return [on](CompanionController& c) { c.setSystemPause(CompanionController::kSleep, on); };
  };
  const auto toggle = [](void (CompanionController::*slot)()) {
    return [slot](CompanionController& c) { (c.*slot)(); };
  };
  // The rows share one controller, so each must be undone before the next. The failed row has no
  // reset and therefore has to stay last.
  const VisibilityCase cases[] = {
      {"nothing", [](CompanionController& c) { c.applyVisibility(); }, [](CompanionController&) {},
       true, false, false, CompanionPhase::playing},
      {"paused by the user", toggle(&CompanionController::togglePause),
       toggle(&CompanionController::togglePause), true, true, true, CompanionPhase::paused},
      {"paused by the group", flip(&CompanionController::groupPaused),
       flip(&CompanionController::groupPaused), true, true, true, CompanionPhase::paused},
      {"hidden by the user", toggle(&CompanionController::toggleHidden),
       toggle(&CompanionController::toggleHidden), false, true, true, CompanionPhase::hidden},
      {"hidden by the group", flip(&CompanionController::groupHidden),
       flip(&CompanionController::groupHidden), false, true, true, CompanionPhase::hidden},
      {"asleep", reason(true), reason(false), true, true, true, CompanionPhase::resting},
      {"failed", [](CompanionController& c) { c.showFailure("broken"); },
       [](CompanionController&) {}, true, true, false, CompanionPhase::failed},
  };
  for (const VisibilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row, so that the last "pause" flag read below was sent by this row. Even
    // the row that changes nothing has to send one.
    engine_bridge::test_engine::with([](engine_bridge::test_engine::Script& s) { s.sent.clear(); });
    c.set(*controller);
    EXPECT_EQ(controller->pet()->isVisible(), c.mapped);
    EXPECT_EQ(controller->playback()->isPaused(), c.paused);
    // The failed row is left out, as no pause command is expected of it. The name is a char
    // pointer, so one side is made a std::string to compare the text and not the addresses.
    if (c.name != std::string("failed")) {
      EXPECT_EQ(sentFlags("pause").back(), c.paused);
    }
    EXPECT_EQ(reports.suspended.back(), c.suspended);
    EXPECT_EQ(preferences->phase(), c.phase);
    EXPECT_EQ(controller->activelyPresenting(), !c.paused);
    if (!c.paused) {
      // Being unpaused is not enough: at least three more frames have to be presented.
      const uint64_t frames = controller->desktopRenderer()->presentedFrameCount();
      EXPECT_TRUE(runUntil(
          [&] { return controller->desktopRenderer()->presentedFrameCount() > frames + 2; }));
    }
    c.reset(*controller);
    // A failed pet stays failed, so only the rows that were really undone are expected to play
    // again.
    if (c.paused && !controller->failureMessage()) {
      // Back to playing once the window is on screen again.
      ASSERT_TRUE(runUntil([&] { return controller->activelyPresenting(); }));
      EXPECT_TRUE(playsAgain(*controller));
      const uint64_t frames = controller->desktopRenderer()->presentedFrameCount();
      EXPECT_TRUE(runUntil(
          [&] { return controller->desktopRenderer()->presentedFrameCount() > frames + 2; }));
    }
  }
  // Each user toggle was used in pairs, so the saved flags must be back at false.
  EXPECT_TRUE(preferences->saved().userPaused == false && preferences->saved().hidden == false);
  ASSERT_TRUE(shutDown(*controller));
}

TEST_F(ControllerTest, APetPausedBeforeItsFirstFrameShowsThatFrameThenStandsStill) {
  SavedPreferences saved;
  saved.userPaused = true;
  auto controller = make(saved);
  // Each report with whether the first frame had been shown. A loaded machine can
  // report the window hidden from view before it is mapped; what matters is
  // that the last word before the first frame is "not suspended".
  std::vector<std::pair<bool, bool>> seen;
  // Set before start(), so that the list also has the reports made before the first frame; the
  // test depends on the last of those.
  controller->onSuspended = [&](bool suspended) {
    seen.emplace_back(suspended, controller->hasPresented());
  };
  controller->start();
  EXPECT_EQ(preferences->phase(), CompanionPhase::preparing);
  ASSERT_TRUE(presentedFirstFrame(*controller));
  const auto firstShown = std::ranges::find_if(seen, [](auto& s) { return s.second; });
  // Both checks protect the std::prev below: there must be a report after the first frame and at
  // least one before it.
  ASSERT_NE(firstShown, seen.end());
  ASSERT_NE(firstShown, seen.begin());
  EXPECT_FALSE(std::prev(firstShown)->first) << "the pause waits for the first frame";
  EXPECT_TRUE(seen.back().first);
  EXPECT_TRUE(controller->playback()->isPaused());
  EXPECT_EQ(sentFlags("pause").back(), true);
  EXPECT_EQ(preferences->phase(), CompanionPhase::paused);
  EXPECT_GE(controller->desktopRenderer()->presentedFrameCount(), 1u);
  ASSERT_TRUE(shutDown(*controller));
}

// Has the mock logind send one signal or change the session.
void logind(const QString& path, const QString& interface, const QString& method,
            const QVariantList& arguments) {
  // The call waits for the reply, so the mock has handled the request when this returns. The
  // ASSERT leaves only this helper on an error; the calling test is marked as failed but runs on.
  QDBusMessage call =
      QDBusMessage::createMethodCall("org.freedesktop.login1", path, interface, method);
  call.setArguments(arguments);
  const QDBusMessage reply = QDBusConnection::systemBus().call(call);
  ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

// True stands for the announcement before sleep and false for the one after waking, as in logind's
// own signal.
void prepareForSleep(bool sleeping) {
  // The mock's EmitSignal takes the interface, the signal name, the D-Bus signature ("b" for one
  // boolean) and the arguments, each wrapped in a variant.
  logind("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
         {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
          QStringLiteral("b"), QVariantList{QVariant::fromValue(QDBusVariant(sleeping))}});
}

void session(const char* method) {
  logind("/org/freedesktop/login1/session/c7", "org.freedesktop.login1.Session", method, {});
}

TEST_F(ControllerTest, SleepLockAndWakeKeepThePetPausedUntilTheUnlock) {
  bool ready = false;
  // Connected before the controller starts and awaited before the first signal is sent: a signal
  // emitted before anyone listens on the bus is lost.
  QObject::connect(&world.systemEvents, &platform::system_events::SystemEvents::sessionReady,
                   [&] { ready = true; });
  auto controller = started();
  ASSERT_TRUE(presentedFirstFrame(*controller));
  ASSERT_TRUE(runUntil([&] { return ready; }));
  const auto reasons = [&] { return controller->systemPauseReasons(); };
  using Reasons = std::set<std::string>;

  prepareForSleep(true);
  ASSERT_TRUE(runUntil([&] { return reasons() == Reasons{"sleep"}; }));
  session("Lock");
  ASSERT_TRUE(runUntil([&] { return reasons() == Reasons{"lock", "sleep"}; }));
  // Three things follow: sleep set again, which reports nothing, and sleep taken away, which
  // reports once, so the count must grow by exactly 1. The lock then still keeps the pet paused.
  const size_t reports_before = reports.suspended.size();
  prepareForSleep(true);  // the same reason twice changes nothing
  prepareForSleep(false);
  ASSERT_TRUE(runUntil([&] { return reasons() == Reasons{"lock"}; }));
  EXPECT_EQ(reports.suspended.size(), reports_before + 1);
  EXPECT_TRUE(controller->playback()->isPaused());
  EXPECT_EQ(preferences->phase(), CompanionPhase::resting);
  session("Unlock");
  ASSERT_TRUE(runUntil([&] { return reasons().empty(); }));
  EXPECT_TRUE(playsAgain(*controller));
  EXPECT_EQ(preferences->phase(), CompanionPhase::playing);
  EXPECT_EQ(reports.suspended.back(), false);
  ASSERT_TRUE(shutDown(*controller));
}

TEST_F(ControllerTest, AWindowCoveringThePetPausesItButNotInTheDock) {
  // Declared before the controller, and so destroyed after it, since the controller's environment
  // holds a pointer to it.
  presentation::DockTile tile;
  world.environment.dockTile = &tile;
  auto controller = started();
  ASSERT_TRUE(presentedFirstFrame(*controller));
  // 20 pixels larger on each side, so that the window covers the pet entirely.
  const QRect area = controller->petView()->geometry().adjusted(-20, -20, 20, 20);
  auto cover = [&] {
    auto widget = std::make_unique<QWidget>();
    widget->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    widget->setGeometry(area);
    widget->show();
    return widget;
  };
  {
    // The covering window lives only in this block; its destruction at the end uncovers the pet,
    // and the reason must go away by itself.
    auto widget = cover();
    ASSERT_TRUE(runUntil([&] { return controller->systemPauseReasons().contains("occluded"); }));
    EXPECT_TRUE(controller->playback()->isPaused());
    EXPECT_EQ(preferences->phase(), CompanionPhase::resting);
  }
  ASSERT_TRUE(runUntil([&] { return controller->systemPauseReasons().empty(); }));
  EXPECT_TRUE(playsAgain(*controller));

  ASSERT_TRUE(controller->setPresentation(app_base::PresentationTarget::dock));
  auto widget = cover();
  // Gives the controller an occasion to look at the windows again while one lies over the pet's
  // old place.
  world.desktopEvents.workspaceChanged();
  settle();
  EXPECT_TRUE(controller->systemPauseReasons().empty()) << "a pet in the Dock is never occluded";
  widget.reset();
  ASSERT_TRUE(shutDown(*controller));
}

TEST_F(ControllerTest, ResizesAroundThePointItStandsOn) {
  auto controller = make();
  // Has no effect: the size is still 300 once the pet is shown.
  controller->setSize(360);  // before any catalog
  controller->start();
  ASSERT_TRUE(presentedFirstFrame(*controller));
  EXPECT_EQ(preferences->saved().size, 300);
  const auto standing = [&] {
    const auto frame = controller->pet()->frame();
    const auto anchor = controller->petView()->canvasAnchor();
    return presentation::Point{frame.x + anchor.x, frame.y + anchor.y};
  };
  // Values outside 180 to 480 are dropped, not clamped. The range is checked before rounding:
  // 179.9 would round to 180 and 480.3 to 480, yet both are refused. NaN and infinity are refused
  // as well.
  for (const double ignored : {500.0, 179.9, 480.3, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
    controller->setSize(ignored);
    EXPECT_EQ(controller->pendingSize(), std::nullopt) << ignored;
    EXPECT_FALSE(controller->sizeAnchor().has_value()) << ignored;
  }
  EXPECT_EQ(preferences->saved().size, 300);

  // Playing: the window changes with the next drawn frame.
  const presentation::Point before = standing();
  const auto frame = controller->pet()->frame();
  // Rounded to whole points, 360.5 becomes 361. The size is saved at once, but the window keeps
  // its frame until the next picture is drawn, so that window and picture change together.
  controller->setSize(360.5);
  EXPECT_EQ(preferences->saved().size, 361);
  EXPECT_EQ(controller->pendingSize(), 361);
  EXPECT_EQ(controller->pet()->frame(), frame);
  ASSERT_TRUE(runUntil([&] { return !controller->pendingSize(); }));
  EXPECT_GT(controller->pet()->frame().height, frame.height);
  EXPECT_NEAR(standing().x, before.x, 1);
  EXPECT_NEAR(standing().y, before.y, 1);
  // Ends the edit: the point held during the resize is let go and the new placement is saved.
  controller->finishSize();
  EXPECT_FALSE(controller->sizeAnchor().has_value());
  EXPECT_TRUE(preferences->saved().placement.has_value());

  // Paused: at once.
  controller->togglePause();
  // A paused pet has no next frame to wait for, so the window has to shrink within the call.
  controller->setSize(200);
  EXPECT_EQ(controller->pendingSize(), std::nullopt);
  EXPECT_LT(controller->pet()->frame().height, frame.height);
  controller->finishSize();

  // At the screen's edge the frame is kept inside the visible frame.
  QScreen* screen = controller->pet()->screen();
  const presentation::Rect visible = presentation::WindowPosition::visibleFrame(*screen);
  auto corner = controller->pet()->frame();
  // Origins are at the bottom left with y pointing up, so this puts the window in the bottom right
  // corner of the visible frame. Growing from 200 to 480 there would carry it over the edge.
  controller->pet()->setOrigin({visible.maxX() - corner.width, visible.minY()});
  controller->setSize(480);
  const auto grown = controller->pet()->frame();
  EXPECT_LE(grown.maxX(), visible.maxX() + 0.5);
  EXPECT_GE(grown.minY(), visible.minY() - 0.5);
  controller->finishSize();
  ASSERT_TRUE(shutDown(*controller));
}

// A paused pet whose size the user changes and brings back, each change
// one resize, under openbox and under i3: Alt+wheel notches, the size
// panel's slider dragged away and back, Reset Size, also with the pet at
// the screen's foot, where a larger size is pushed up. Her feet stay on
// their row and she stays on her columns.
class ControllerOnADesktop : public ControllerTest,
                             public ::testing::WithParamInterface<WindowManager::Kind> {
 protected:
  // Without a running window manager the test is skipped before the controller is made, which is
  // why TearDown() has to allow for a null controller.
  void SetUp() override {
    if (!windowManager_.running()) GTEST_SKIP() << windowManager_.failure();
    SavedPreferences saved;
    saved.userPaused = true;
    controller = make(saved);
    // As the pet's instance hands the sizes on.
    editor = std::make_unique<PetSizeEditor>(*preferences);
    // All size changes take one path. The slider calls the editor directly, while a wheel gesture
    // reaches it through the controller's two hooks; the editor's signals then call setSize() and
    // finishSize().
    QObject::connect(editor.get(), &PetSizeEditor::previewed,
                     [this](double size) { controller->setSize(size); });
    QObject::connect(editor.get(), &PetSizeEditor::ending, [this] { controller->finishSize(); });
    controller->onSizePreview = [this](double size) { editor->preview(size); };
    controller->onSizeEnd = [this] { editor->commit(); };
    controller->start();
    ASSERT_TRUE(presentedFirstFrame(*controller));
  }
  void TearDown() override {
    if (controller) EXPECT_TRUE(shutDown(*controller));
  }

  // Where the pet's pixels are on the screen, around its window.
  QRect petPixels() {
    // Clipped to the screen, since at the screen's foot the margin of 8 pixels would reach beyond
    // it.
    const QRect around = controller->petView()->geometry().adjusted(-8, -8, 8, 8) &
                         QGuiApplication::primaryScreen()->geometry();
    QImage grab;
    // The still picture of the last size, once it is drawn.
    runUntil([&] {
      settle();
      QImage next = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(around);
      return std::exchange(grab, std::move(next)) == grab;
    });
    QRect pixels;
    for (int y = 0; y < grab.height(); ++y) {
      for (int x = 0; x < grab.width(); ++x) {
        // Grows the rectangle by each pixel that differs from the desktop's plain colour, which
        // gives the tight box around the pet whatever the size of its window.
        if (grab.pixelColor(x, y) != kDesktop) pixels |= QRect(x, y, 1, 1);
      }
    }
    // From the grab's coordinates back to the screen's, so that results taken with different
    // window frames can be compared.
    return pixels.translated(around.topLeft());
  }

  // Waits until the window has the last size asked for.
  void settled() {
    // Two things can be outstanding: the size that the controller waits to apply, and the one that
    // the view has yet to take on.
    EXPECT_TRUE(runUntil(
        [&] { return !controller->pendingSize() && !controller->petView()->sizePending(); }));
  }

  // One Alt+wheel notch over the pet, its gesture ended as its timer ends
  // it.
  void notch(int angle) {
    presentation::PetView& view = *controller->petView();
    const QPointF at(view.width() / 2.0, view.height() / 2.0);
    // The angle is vertical and in eighths of a degree, so 120 is one usual wheel notch of 15
    // degrees.
    QWheelEvent event(at, view.mapToGlobal(at), {}, {0, angle}, {}, Qt::AltModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &event);
    view.finishScaling();
    settled();
  }

  // The slider dragged to `size`, 6 points a move, and released.
  void drag(double size) {
    const double from = preferences->saved().size;
    const double step = size > from ? 6 : -6;
    // From 300 to 360 this previews 306, 312 and so on up to 354, then stops as only 6 are left;
    // the exact size follows below. If the size is already right, the loop does not run.
    for (double at = from; std::abs(size - at) > 6;) editor->preview(at += step);
    editor->preview(size);
    editor->commit();
    settled();
  }

  void resetSize() {
    // One jump to the standard size without steps between, committed at once.
    editor->preview(pet_settings::DesktopPetSize::standard);
    editor->commit();
    settled();
  }

  // Declared before the desktop colour below, which is initialised from it; members are
  // initialised in the order of their declaration.
  const QColor kDesktop{0x3b, 0x6e, 0x8f};
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can be used in
  // this initialiser.
  WindowManager windowManager_{GetParam()};
  testing_support::x11::DesktopColour desktop_{kDesktop.name()};
  std::unique_ptr<CompanionController> controller;
  std::unique_ptr<PetSizeEditor> editor;
};

TEST_P(ControllerOnADesktop, APetStaysWhereItStandsThroughAnyNumberOfSizeChanges) {
  const presentation::Rect visible =
      presentation::WindowPosition::visibleFrame(*controller->pet()->screen());
  struct Case {
    const char* name;
    // Where the window's bottom left is put, at the standard size.
    presentation::Point origin;
    // The size each cycle starts from and comes back to.
    double size;
    int cycles;
    std::function<void()> away;
    std::function<void()> back;
  };
  const auto smaller = [&] { notch(-120); };
  const auto larger = [&] { notch(120); };
  // The size is copied into the returned function, which outlives this call and its parameter.
  const auto dragTo = [&](double size) { return [&, size] { drag(size); }; };
  const auto reset = [&] { resetSize(); };
  // Sizes are in points, with 300 as the standard, so 480 is 160 %. In the last row the enlarged
  // pet is pushed up from the screen's foot and has to come down again to the same row.
  const Case cases[] = {
      {"Alt+wheel", {420, 160}, 300, 20, smaller, larger},
      {"Alt+wheel at 160 %", {420, 160}, 480, 20, smaller, larger},
      {"slider", {420, 160}, 300, 10, dragTo(360), dragTo(300)},
      {"Reset Size", {420, 160}, 300, 10, dragTo(480), reset},
      {"Reset Size at the foot", {420, visible.minY()}, 300, 10, dragTo(480), reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The origin is meant for the standard size, and the case before may have left another, so the
    // size is reset first and only then is the window moved.
    resetSize();
    controller->pet()->setOrigin(c.origin);
    settled();
    drag(c.size);
    const QRect before = petPixels();
    ASSERT_FALSE(before.isEmpty());
    // Repetition makes a small drift visible: one pixel lost per cycle adds up to 20 pixels after
    // 20 cycles.
    for (int i = 0; i < c.cycles; ++i) {
      c.away();
      c.back();
    }
    const QRect after = petPixels();
    // The whole boxes are compared last; these two checks come first to say in which direction the
    // pet has moved.
    EXPECT_EQ(after.bottom(), before.bottom()) << "the feet's row";
    EXPECT_EQ(after.left(), before.left()) << "the pet's column";
    EXPECT_EQ(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(UnderEachWindowManager, ControllerOnADesktop,
                         ::testing::Values(WindowManager::Kind::openbox, WindowManager::Kind::i3),
                         [](const auto& info) {
                           // Becomes the end of each test's name, so that a failure shows which
                           // window manager it happened under.
                           return info.param == WindowManager::Kind::openbox ? "openbox" : "i3";
                         });

TEST_F(ControllerTest, MovesToTheDockTileAndBack) {
  presentation::DockTile tile;
  // The tile has to be on screen, as the test later looks for its pixels in a screenshot.
  tile.show();
  world.environment.dockTile = &tile;
  auto controller = started();
  // Asking for the place where the pet already is succeeds.
  EXPECT_TRUE(controller->setPresentation(app_base::PresentationTarget::desktop));
  ASSERT_TRUE(presentedFirstFrame(*controller));

  ASSERT_TRUE(controller->setPresentation(app_base::PresentationTarget::dock));
  EXPECT_FALSE(controller->pet()->isVisible());
  auto* view = tile.contentView();
  ASSERT_NE(view, nullptr);
  const auto showsPixels = [](const QImage& image, QRect area) {
    return share(image, area, [](QColor c) { return c.value() > 40; }) > 0.05;
  };
  // First the tile is rendered by itself, which shows that the pet was drawn into it; the
  // screenshot below then shows that it also arrived on the screen.
  ASSERT_TRUE(runUntil([&] {
    return showsPixels(tile.grab().toImage(), QRect(0, 0, tile.width(), tile.height()));
  }));
  const QImage root = testing::screenshot(QString(KELBO_SCREENSHOT_DIR) + "/controller-dock.png");
  const QRect tileArea = tile.geometry();
  EXPECT_TRUE(showsPixels(root, tileArea)) << "the tile shows the pet on screen";

  // A size edit in the Dock applies at once.
  controller->setSize(400);
  EXPECT_EQ(controller->pendingSize(), std::nullopt);
  controller->finishSize();

  ASSERT_TRUE(controller->setPresentation(app_base::PresentationTarget::desktop));
  EXPECT_TRUE(controller->pet()->isVisible());
  // The stay in the Dock must leave no reason to pause behind, or the pet would come back standing
  // still.
  EXPECT_TRUE(controller->systemPauseReasons().empty());
  ASSERT_TRUE(shutDown(*controller));
}

TEST_F(ControllerTest, ADockThatCannotBeMadeRefusesTheSwitchAndFailsAPetSavedInIt) {
  // Stands in for a system on which the Dock renderer cannot be created; the controller meets the
  // exception when it tries to make one.
  world.environment.makeDock = [](presentation::RunMetrics&,
                                  std::shared_ptr<presentation::LastFrameCache>)
      -> std::shared_ptr<presentation::FrameRenderer> {
    throw app_base::DesktopError::invalid("Dock OpenGL context or shader unavailable");
  };
  {
    auto controller = started();
    ASSERT_TRUE(presentedFirstFrame(*controller));
    // A pet that already runs on the desktop has somewhere to stay, so the error becomes a plain
    // refusal and the pet remains visible.
    EXPECT_FALSE(controller->setPresentation(app_base::PresentationTarget::dock));
    EXPECT_EQ(controller->presentation(), app_base::PresentationTarget::desktop);
    EXPECT_TRUE(controller->pet()->isVisible());
    EXPECT_TRUE(controller->setPresentation(app_base::PresentationTarget::desktop));
    ASSERT_TRUE(shutDown(*controller));
  }
  // A pet saved in the Dock has no desktop view to stay in, so the same error fails its start, and
  // the exception's text becomes the failure message.
  SavedPreferences saved;
  saved.presentation = app_base::PresentationTarget::dock;
  // The first controller has reported a successful preparation, which would spoil the comparison
  // with a single false below.
  reports = {};
  auto controller = started(saved);
  ASSERT_TRUE(runUntil([&] { return reports.failures == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(controller->failureMessage(), "Dock OpenGL context or shader unavailable");
  EXPECT_EQ(reports.prepared, std::vector<bool>{false});
  ASSERT_TRUE(shutDown(*controller));
}

TEST_F(ControllerTest, UserCommandsPersistAndQuitAsksOnceToTerminate) {
  int persisted = 0;
  auto controller = started();
  // Set after started(), so saves made within start() itself are not counted.
  preferences->onPersist = [&] { ++persisted; };
  ASSERT_TRUE(presentedFirstFrame(*controller));
  QAction item;
  item.setCheckable(true);
  controller->togglePassThrough(&item);
  EXPECT_TRUE(controller->pet()->ignoresMouseEvents());
  EXPECT_TRUE(preferences->saved().passThrough);
  EXPECT_TRUE(item.isChecked());

  controller->toggleHidden();
  EXPECT_FALSE(controller->pet()->isVisible());
  // Also shows a hidden pet again, since a position that cannot be seen would be of no use; both
  // the hidden flag and the placement are part of what is saved.
  controller->resetPosition();
  EXPECT_TRUE(controller->pet()->isVisible());
  EXPECT_FALSE(preferences->saved().hidden);
  EXPECT_TRUE(preferences->saved().placement.has_value());
  EXPECT_EQ(persisted, 4);

  int requests = 0;
  QObject::connect(controller.get(), &CompanionController::terminationRequested,
                   [&] { ++requests; });
  // Called by name through Qt's meta-object system. The controller lives in this thread, so the
  // call is direct and the count can be checked right after it.
  QMetaObject::invokeMethod(controller.get(), "quit");
  EXPECT_EQ(requests, 1);
  ASSERT_TRUE(shutDown(*controller));
}

// Destroyed with work pending: a deadline armed, messages and leases in
// flight, a shutdown waiting for its runtime. Nothing may reach it after.
TEST_F(ControllerTest, DestroyedWithWorkPendingNothingReachesIt) {
  // The number of event loop turns decides how far the start has come when the controller is
  // destroyed: not at all, barely, or well under way.
  for (int settleTurns : {0, 1, 40}) {
    SCOPED_TRACE(settleTurns);
    auto controller = started();
    for (int i = 0; i < settleTurns; ++i) QCoreApplication::processEvents();
    controller.reset();
    // Past the 30 second limit, so a deadline that outlived its controller would fire now.
    world.clock.advance(std::chrono::seconds(31));
    settle();
  }
  auto controller = started();
  ASSERT_TRUE(presentedFirstFrame(*controller));
  controller->setSize(400);
  // The controller is destroyed before its runtime has closed, and the completion must then never
  // run.
  controller->shutdown([] { ADD_FAILURE() << "a destroyed controller completed"; });
  controller.reset();
  // Three runtimes from the loop and one from here: each is closed even though its controller is
  // gone.
  ASSERT_TRUE(runUntil([&] { return testing::runtimeDestroys() == 4; }, std::chrono::seconds(30)));
  settle();
}

}  // namespace
}  // namespace companions
