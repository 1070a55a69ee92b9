// The workspace over the real desktop session and real instances against
// the local service (see the test world's header), its edge cases, the first
// end-to-end run of three pets on the desktop, and a run killed and
// relaunched.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <iostream>

#include "build_paths.h"
#include "companions.h"
#include "companions/companion_workspace_test_support.h"

namespace companions {
namespace {

using namespace workspace_testing;
using namespace std::chrono_literals;
using app_base::PresentationTarget;
using testing_support::finish;
using testing_support::runUntil;

// The X server's view of a window: its properties and map state.
QString runTool(const QString& program, const QStringList& arguments) {
  // The result is whatever the tool wrote to standard output by the time the wait ends. Error text
  // goes to a separate channel and is not returned, so a tool that complains about a missing
  // window gives a string without the words a caller looks for.
  QProcess process;
  process.start(program, arguments);
  // The ASSERT macros of gtest return void, so a helper with a result has to use EXPECT and carry
  // on.
  EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
  runUntil([&] { return process.state() == QProcess::NotRunning; });
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The mean colour of the pixels of `area` that are not black (transparent
// pixels read black without a compositor), and how many there are.
std::pair<QColor, int> paintedColour(const QImage& shot, const QRect& area) {
  // The sums are 64 bits wide: at 255 a pixel, a 32-bit sum would overflow after about 8.4 million
  // bright pixels.
  int64_t red = 0, green = 0, blue = 0;
  int count = 0;
  // QRect's bottom() and right() are the last row and column inside the rectangle, hence the <=.
  // The clamps keep pixelColor() within the image when a window hangs over a screen edge: a top of
  // -10 with a height of 100 reads rows 0 to 89.
  for (int y = std::max(area.top(), 0); y <= area.bottom() && y < shot.height(); ++y) {
    for (int x = std::max(area.left(), 0); x <= area.right() && x < shot.width(); ++x) {
      const QColor pixel = shot.pixelColor(x, y);
      // The three channels are added up, so (16, 16, 16) with a sum of 48 counts as painted and
      // (15, 16, 16) with 47 is skipped.
      if (pixel.red() + pixel.green() + pixel.blue() < 48) continue;
      red += pixel.red();
      green += pixel.green();
      blue += pixel.blue();
      ++count;
    }
  }
  // Without painted pixels the mean would divide by zero. The count of 0 is a result of its own,
  // by which the hidden windows are checked.
  if (count == 0) return {QColor(Qt::black), 0};
  return {QColor(int(red / count), int(green / count), int(blue / count)), count};
}

// The sum of the channel differences, from 0 to 765. For (200, 100, 50) and (180, 130, 50) it is
// 20 + 30 + 0 = 50.
int colourDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// How long the pets play in the end-to-end run: a few seconds in CI,
// longer when KELBO_WORKSPACE_PLAY_SECONDS asks.
std::chrono::milliseconds playTime() {
  // An unset variable and an empty one both read as empty and give the 3 seconds; "10" gives 10000
  // ms.
  const QByteArray asked = qgetenv("KELBO_WORKSPACE_PLAY_SECONDS");
  return asked.isEmpty() ? 3000ms : std::chrono::milliseconds(asked.toLongLong() * 1000);
}

// The cases sit on the edges of the range: INT64_MAX is taken and one more is refused instead of
// wrapping or being capped. The sign "+", leading space and trailing text are refused although the
// C library's strtoll would read a number from each of them.
TEST(WorkspaceIds, AreDecimal64BitIntegersOrNothing) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"1001", 1001},
      {"9223372036854775807", INT64_MAX},
      {"-3", -3},
      {"", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"+5", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"0x10", std::nullopt}};
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(CompanionWorkspace::decimalNumber(text), number) << text;
  }
}

// The plays and the first stop go in through the desktop session, and the outcome is read from the
// workspace, from the stored layout and from the start results the session was given, so a step
// that updates just one of them shows up.
TEST_F(WorkspaceTest, ThePetsPlayedThroughTheDesktopSessionRunAndAreSavedAsTheRunningSet) {
  beginAccount();
  desktop->play(101);
  desktop->play(102);
  ASSERT_TRUE(playingAll({101, 102}));
  EXPECT_EQ(running(), (Ids{101, 102}));
  EXPECT_EQ(storedEnabled(), (Ids{101, 102}));
  EXPECT_EQ(workspace->settingsID(), 101);
  ASSERT_TRUE(runUntil([&] { return starts.size() == 2; }));
  // The two starts may end in either order, so the results are sorted by pet before they are
  // compared.
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::pair<int64_t, bool>>{{101, true}, {102, true}}));
  // Two separate windows, not on top of each other.
  auto* first = workspace->instance(101)->controller()->pet();
  auto* second = workspace->instance(102)->controller()->pet();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(overlap(first->frame(), second->frame()));
  EXPECT_TRUE(workspace->instance(101)->preferences().saved().placement);

  // Stopping one moves the settings page to the other and saves the rest.
  bool stopped = false;
  // The instance leaves the workspace first and is destroyed by a drain that goes on after that.
  // The entry in `made` stays and its pointer tests false once the pet is gone, which is why it is
  // checked after drained().
  desktop->stop(101);
  ASSERT_TRUE(runUntil([&] { return !workspace->instance(101); }));
  EXPECT_EQ(workspace->settingsID(), 102);
  EXPECT_EQ(storedEnabled(), (Ids{102}));
  EXPECT_TRUE(stored()->pets.count("101")) << "a stopped pet keeps its record";
  ASSERT_TRUE(drained());
  EXPECT_TRUE(std::none_of(made.begin(), made.end(),
                           [](const auto& pet) { return pet.first == 101 && pet.second; }));
  // There is no wait between this call and the check, so the callback has to run before stop()
  // returns.
  workspace->stop(101, [&] { stopped = true; });
  EXPECT_TRUE(stopped) << "stopping a pet that does not run completes at once";
}

// The layout is stored under one session key and the account then begins with that key or another.
// With the other key the running set and the group pause are dropped, while the pets' own records
// and the Dock choice stay.
TEST_F(WorkspaceTest, TheRunningSetIsReplayedOnlyIntoItsOwnSignInSession) {
  struct Case {
    const char* sessionKey;
    Ids replayed;
    bool paused;
  };
  const Case cases[] = {{kSessionKey, {101, 102}, true}, {kOtherSessionKey, {}, false}};
  SavedPreferences small;
  small.size = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sessionKey);
    // Stored anew in each round, because the end of the round before saved an empty running set.
    // Pet 103 has a record and the Dock but is not in the running set, so it must not be started.
    storeLayout(kSessionKey, {101, 102, 777}, {{"103", small}}, 103, true);
    beginAccount(c.sessionKey);
    EXPECT_TRUE(workspace->restorePending().empty());
    // A replayed pet may still be starting or may run already, so the two sets are joined before
    // the comparison. A pet listed in both would appear twice and fail it.
    Ids replayed(workspace->starting().begin(), workspace->starting().end());
    for (const int64_t id : running()) replayed.push_back(id);
    std::sort(replayed.begin(), replayed.end());
    EXPECT_EQ(replayed, c.replayed) << "777 is not playable and drops out";
    EXPECT_EQ(workspace->layout().enabled, c.replayed);
    EXPECT_EQ(workspace->allPaused(), c.paused);
    // Sizes and the Dock choice carry over either way.
    EXPECT_EQ(workspace->dockID(), 103);
    EXPECT_EQ(stored()->pets.at("103").size, 200);
    EXPECT_TRUE(runUntil([&] { return running() == c.replayed; }));
    for (CompanionInstance* pet : workspace->ordered()) EXPECT_EQ(pet->groupPaused(), c.paused);
    desktop->end();
    ASSERT_TRUE(drained());
    EXPECT_EQ(storedEnabled(), Ids{});
  }
}

// The pets that a sign-in session brings back and that will play are
// announced as it begins, before the account's pets are in, so that their
// first states can be asked meanwhile.
TEST_F(WorkspaceTest, ThePetsBroughtBackThatWillPlayAreAnnouncedAsTheAccountBegins) {
  struct Case {
    const char* name;
    const char* sessionKey;
    bool paused;
    Ids announced;
  };
  // Pet 102 is in the stored running set but hidden, so only 101 and 103 are announced. With the
  // whole group paused, or in another sign-in session, the callback must not be called at all, not
  // even with an empty list.
  const Case cases[] = {{"brought back", kSessionKey, false, {101, 103}},
                        {"all paused", kSessionKey, true, {}},
                        {"another sign-in session", kOtherSessionKey, false, {}}};
  SavedPreferences hidden;
  hidden.hidden = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeLayout(kSessionKey, {101, 102, 103}, {{"102", hidden}}, std::nullopt, c.paused);
    std::vector<std::pair<int64_t, Ids>> announced;
    workspace->onRestoring = [&](int64_t account, const Ids& pets) {
      announced.emplace_back(account, pets);
      EXPECT_TRUE(desktop->loading()) << "announced before the account's pets are in";
    };
    const auto account = signIn(c.sessionKey);
    // The session begins before the workspace, so it is already loading when workspace->begin()
    // makes the announcement. No events are run between here and the comparison, so the call has
    // to come from within begin().
    desktop->begin(account);
    workspace->begin(account, std::nullopt);
    const auto expected = c.announced.empty()
                              ? std::vector<std::pair<int64_t, Ids>>{}
                              : std::vector<std::pair<int64_t, Ids>>{{1001, c.announced}};
    EXPECT_EQ(announced, expected);
    // The callback refers to this round's `announced`, so it is taken off before that variable
    // goes out of scope.
    workspace->onRestoring = nullptr;
    desktop->end();
    ASSERT_TRUE(drained());
  }
}

// No pet runs while the list is loading, so a save that wrote only the running pets would store an
// empty set and lose the replay.
TEST_F(WorkspaceTest, AReplayWaitsForTheAccountsPetsAndSurvivesASaveBeforeThem) {
  storeLayout(kSessionKey, {101, 103});
  const auto account = signIn();
  desktop->begin(account);
  workspace->begin(account, std::nullopt);
  ASSERT_TRUE(desktop->loading());
  settle();
  EXPECT_EQ(workspace->restorePending(), (Ids{101, 103})) << "the pet list is loading";
  // A save while the replay is pending keeps it.
  workspace->toggleAllPaused();
  EXPECT_EQ(storedEnabled(), (Ids{101, 103}));

  ASSERT_TRUE(runUntil([&] { return workspace->restorePending().empty(); }));
  // The pause toggled during the wait was not in the stored layout, and the replay must not put
  // the old value back.
  EXPECT_TRUE(workspace->allPaused());
  EXPECT_TRUE(runUntil([&] { return running() == Ids{101, 103}; }));
  EXPECT_EQ(storedEnabled(), (Ids{101, 103}));
}

TEST_F(WorkspaceTest, QuittingDuringTheFirstLoadKeepsTheReplay) {
  storeLayout(kSessionKey, {102});
  // Only the workspace begins here, not the desktop session, so the account's pets never arrive
  // and the replay is still pending at the shutdown.
  workspace->begin(signIn(), std::nullopt);
  finish(workspace->shutdown());
  // Tells the fixture that the test has run the shutdown itself.
  shutDown = true;
  EXPECT_EQ(storedEnabled(), Ids{102});
  EXPECT_EQ(resources->closes, 1);
}

// Each case is a round with an account of its own. `starts` holds the results of plays made
// through the desktop session and `direct` those of calls made straight to workspace->start(), so
// the two ways in can be told apart.
TEST_F(WorkspaceTest, StartsAreRefusedInTheirOrder) {
  enum class Race {
    secondStart,
    stopWhileStarting,
    startAgainAfterAStop,
    noSlot,
    noAccount,
    endWhileDraining
  };
  struct Case {
    Race race;
    const char* name;
  };
  const Case cases[] = {
      {Race::secondStart, "a second start of a starting pet"},
      {Race::stopWhileStarting, "a stop while starting"},
      {Race::startAgainAfterAStop, "a stop and a play again before the first start ran"},
      {Race::noSlot, "a pet without a preparing roster slot"},
      {Race::noAccount, "no account"},
      {Race::endWhileDraining, "an end while the start waits on a drain"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Results of earlier rounds would otherwise upset the checks on front() and size().
    starts.clear();
    beginAccount();
    std::vector<bool> direct;
    const auto note = [&](bool ok) { direct.push_back(ok); };
    switch (c.race) {
      case Race::secondStart:
        desktop->play(101);
        workspace->start(101, note);
        // Nothing has run since the call, so the refusal must have come from within start()
        // itself.
        EXPECT_EQ(direct, std::vector<bool>{false}) << "at once";
        EXPECT_TRUE(playing(101)) << "the first start keeps going";
        break;
      case Race::stopWhileStarting: {
        desktop->play(101);
        bool stopped = false;
        // The stop comes before the start has had a chance to run. Its own callback is called at
        // once, while the start still owes its result and reports false later.
        workspace->stop(101, [&] { stopped = true; });
        EXPECT_TRUE(stopped);
        ASSERT_TRUE(runUntil([&] { return !starts.empty(); }));
        EXPECT_EQ(starts.front(), std::make_pair(int64_t{101}, false));
        break;
      }
      case Race::startAgainAfterAStop: {
        // Through the desktop session, as the user's stop and play come.
        desktop->play(101);
        desktop->stop(101);
        desktop->play(101);
        ASSERT_TRUE(playing(101));
        // The first start ends as refused after the second play has taken its slot. That late
        // result must not remove the slot, so the session's snapshot is checked as well as the
        // playing pet.
        const auto& snapshot = desktop->snapshot();
        ASSERT_TRUE(snapshot);
        EXPECT_TRUE(std::any_of(snapshot->companions.begin(), snapshot->companions.end(),
                                [](const auto& slot) { return slot.character_id == 101; }))
            << "the session does not count the playing pet";
        break;
      }
      case Race::noSlot:
        // The call goes past the desktop session, which therefore holds no slot for 102. This
        // refusal comes later and not from within start(), so it is waited for.
        workspace->start(102, note);
        ASSERT_TRUE(runUntil([&] { return !direct.empty(); }));
        EXPECT_EQ(direct, std::vector<bool>{false});
        break;
      case Race::noAccount:
        desktop->end();
        workspace->start(102, note);
        EXPECT_EQ(direct, std::vector<bool>{false});
        break;
      case Race::endWhileDraining:
        desktop->play(101);
        ASSERT_TRUE(playing(101));
        desktop->stop(101);
        ASSERT_EQ(workspace->drainsInFlight(), 1u);
        // The start of 102 waits for the drain of 101 that the stop has just begun. The end then
        // has to answer it, or its caller would never hear back.
        desktop->play(102);
        ASSERT_TRUE(workspace->starting().count(102));
        workspace->end();
        // The two results are the success of 101 from before the stop and the refusal of 102.
        ASSERT_TRUE(runUntil([&] { return starts.size() == 2; }, 30s));
        EXPECT_EQ(starts.back(), std::make_pair(int64_t{102}, false));
        break;
    }
    // No case may leave a pet behind in starting(), since a start of a pet that is listed there is
    // refused. Nor may a pet be starting and have an instance at once.
    EXPECT_TRUE(workspace->starting().empty());
    ASSERT_TRUE(drained());
    for (const auto& [id, pet] : workspace->instances())
      EXPECT_FALSE(workspace->starting().count(id));
    desktop->end();
    ASSERT_TRUE(drained());
  }
}

// The second start reports success without building anything: the pointer is the same and `made`
// has not grown.
TEST_F(WorkspaceTest, AStartOfARunningPetGoesToItsInstance) {
  beginAccount();
  desktop->play(101);
  ASSERT_TRUE(playing(101));
  CompanionInstance* first = workspace->instance(101);
  std::vector<bool> again;
  workspace->start(101, [&](bool ok) { again.push_back(ok); });
  ASSERT_TRUE(runUntil([&] { return !again.empty(); }, 30s));
  EXPECT_EQ(again, std::vector<bool>{true});
  EXPECT_EQ(workspace->instance(101), first);
  EXPECT_EQ(made.size(), 1u);
}

TEST_F(WorkspaceTest, ANewPetTakesTheAppWideSizeAndTheDockChoiceDecidesItsPresentation) {
  // Pet 101 has no record and takes the 420 of the app-wide preferences. Pet 102 has a record in
  // which no size was set, so it gets that record's own 300 and not 420. Its record also asks for
  // the Dock, but the layout gives the Dock to 103, which has no record at all.
  SavedPreferences app = appDefaults->saved();
  app.size = 420;
  app.passThrough = true;
  appDefaults->setSaved(app);
  SavedPreferences docked;
  docked.presentation = PresentationTarget::dock;
  storeLayout(kSessionKey, {}, {{"102", docked}}, 103);
  beginAccount();
  desktop->play(101);
  desktop->play(102);
  desktop->play(103);
  // `builtWith` holds the preferences each pet was built with, so there is no need to wait until
  // they play.
  ASSERT_TRUE(runUntil([&] { return builtWith.size() == 3; }));
  EXPECT_EQ(builtWith.at(101).size, 420);
  EXPECT_TRUE(builtWith.at(101).passThrough);
  EXPECT_EQ(builtWith.at(102).presentation, PresentationTarget::desktop)
      << "the Dock belongs to another pet";
  EXPECT_EQ(builtWith.at(102).size, 300) << "its own record's size";
  EXPECT_EQ(builtWith.at(103).presentation, PresentationTarget::dock);
}

TEST_F(WorkspaceTest, DockSwitchesKeepAtMostOnePetInTheDock) {
  beginAccount();
  desktop->play(101);
  desktop->play(102);
  ASSERT_TRUE(playingAll({101, 102}));
  const auto presentationOf = [&](int64_t id) {
    return workspace->instance(id)->preferences().saved().presentation;
  };

  workspace->setDock(101);
  EXPECT_EQ(workspace->dockID(), 101);
  EXPECT_EQ(presentationOf(101), PresentationTarget::dock);
  EXPECT_EQ(stored()->dockID, 101);
  // One entry per reported change: true when a pet is in the Dock, false when none is.
  EXPECT_EQ(dockChanges, std::vector<bool>{true});

  // The new pet refuses: the old one goes back, with the notice.
  dockBroken = true;
  workspace->setDock(102);
  EXPECT_EQ(workspace->dockID(), 101);
  EXPECT_EQ(presentationOf(101), PresentationTarget::dock);
  EXPECT_EQ(presentationOf(102), PresentationTarget::desktop);
  EXPECT_EQ(workspace->presentationNotice(), PresentationNotice::dockSwitchFailed);

  // The current pet, or one that does not run, changes nothing, the notice
  // included.
  for (const int64_t id : {101, 103}) {
    workspace->setDock(id);
    EXPECT_EQ(workspace->presentationNotice(), PresentationNotice::dockSwitchFailed);
  }
  EXPECT_EQ(dockChanges, std::vector<bool>{true});

  dockBroken = false;
  workspace->setDock(102);
  EXPECT_EQ(workspace->dockID(), 102);
  EXPECT_EQ(workspace->presentationNotice(), std::nullopt);
  EXPECT_EQ(presentationOf(101), PresentationTarget::desktop);

  // Stopping the Dock pet brings it back to the desktop and empties the Dock.
  desktop->stop(102);
  EXPECT_EQ(workspace->dockID(), std::nullopt);
  EXPECT_EQ(stored()->pets.at("102").presentation, PresentationTarget::desktop);
  workspace->setDock(std::nullopt);
  EXPECT_EQ(dockChanges, (std::vector<bool>{true, true})) << "false when none is in the dock";
}

// The Dock choice comes from the stored layout and no instance stands behind it. Clearing it has
// no pet to move to the desktop, yet it must still be saved and reported.
TEST_F(WorkspaceTest, ClearingADockPetThatDoesNotRunSavesAndReportsNone) {
  storeLayout(kSessionKey, {}, {}, 103);
  beginAccount();
  EXPECT_EQ(workspace->dockID(), 103);
  workspace->setDock(std::nullopt);
  EXPECT_EQ(workspace->dockID(), std::nullopt);
  EXPECT_EQ(stored()->dockID, std::nullopt);
  EXPECT_EQ(dockChanges, std::vector<bool>{false});
}

TEST_F(WorkspaceTest, AFullLayoutLosesTheIdlePetsWithTheSmallestKeysInTextOrder) {
  std::map<std::string, SavedPreferences> pets;
  // The ids begin at 2 because "1" would sort before "10". 101 is left out so that the layout is
  // exactly full without it and playing it needs one record more than fits.
  for (int64_t id = 2; pets.size() < CompanionWorkspace::kMaxLayoutPets; ++id) {
    if (id != 101) pets[std::to_string(id)] = SavedPreferences();
  }
  storeLayout(kSessionKey, {}, pets);
  beginAccount();
  desktop->play(101);
  ASSERT_TRUE(runUntil([&] { return workspace->instance(101) != nullptr; }, 30s));
  const auto layout = stored();
  ASSERT_TRUE(layout);
  // One record went to make room for 101. In text order "10" comes before "101" and both before
  // "2", so 10 goes while 2, the smallest number, stays.
  EXPECT_EQ(layout->pets.size(), CompanionWorkspace::kMaxLayoutPets);
  EXPECT_TRUE(layout->pets.count("101"));
  EXPECT_FALSE(layout->pets.count("10")) << "\"10\" comes first in text order";
  EXPECT_TRUE(layout->pets.count("2"));
  EXPECT_TRUE(layout->pets.count("9"));
}

TEST_F(WorkspaceTest, GroupTogglesAndLocateApplyToEveryPetAndAreSaved) {
  beginAccount();
  desktop->play(101);
  desktop->play(102);
  ASSERT_TRUE(playingAll({101, 102}));
  workspace->toggleAllPaused();
  workspace->toggleAllHidden();
  for (CompanionInstance* pet : workspace->ordered()) {
    EXPECT_TRUE(pet->groupPaused());
    EXPECT_TRUE(pet->groupHidden());
  }
  EXPECT_TRUE(stored()->allPaused);
  EXPECT_TRUE(stored()->allHidden);
  // Locating lifts the group hide and saves that, but leaves the group pause alone.
  workspace->locate(102);
  EXPECT_FALSE(workspace->allHidden()) << "locating unhides the whole group";
  EXPECT_FALSE(workspace->instance(101)->groupHidden());
  EXPECT_FALSE(stored()->allHidden);
  EXPECT_TRUE(workspace->allPaused());
}

// The service answers the pet's first state check with 403. The pet has been built by then, so the
// workspace has to let it go through the desktop session, which drops the slot, reports the start
// as failed and takes the pet out of the running set.
TEST_F(WorkspaceTest, ARevokedPetIsStoppedThroughTheDesktopSession) {
  beginAccount();
  service_->script(kStatePath, local_service::Step::reply(403, R"({"code":403})"));
  desktop->play(103);
  // The pet has no instance before it is built either, so the build is awaited first.
  ASSERT_TRUE(runUntil([&] { return !made.empty(); }, 30s));
  ASSERT_TRUE(runUntil([&] { return !workspace->instance(103) && !starts.empty(); }, 30s));
  EXPECT_EQ(starts, (std::vector<std::pair<int64_t, bool>>{{103, false}}));
  ASSERT_TRUE(drained());
  ASSERT_TRUE(desktop->snapshot());
  EXPECT_TRUE(desktop->snapshot()->companions.empty()) << "the reducer let the pet go";
  EXPECT_EQ(storedEnabled(), Ids{});
}

// A pet whose content the service does not offer yet ends its start as
// failed, so that the desktop session's retry starts it again and asks the
// service at once; once the content is offered the session's next poll
// plays the pet without a retry.
TEST_F(WorkspaceTest, AnUnavailablePetIsRetriedAtOnceAndPlaysOnceItsContentIsOffered) {
  using Slot = engine_bridge::DesktopSnapshot::CompanionSlot;
  beginAccount();
  service_->companions().editState(103, {{"available", false}});
  // Offers the content again even when an ASSERT leaves the test early, so the edit does not
  // outlast it.
  struct Restore {
    ~Restore() { service_->companions().editState(103, {{"available", true}}); }
  } restore;
  // Unlike a revoked pet, an unavailable one keeps its instance. The exact count ties the check to
  // one start, so the failure of the first cannot pass for that of the second.
  const auto failedAfter = [&](size_t count) {
    return starts.size() == count && desktop->snapshot()->holds(103, Slot::Phase::failed) &&
           workspace->instance(103) && workspace->instance(103)->phase() == CompanionPhase::failed;
  };
  desktop->play(103);
  ASSERT_TRUE(runUntil([&] { return failedAfter(1); }, 30s));
  EXPECT_EQ(starts, (std::vector<std::pair<int64_t, bool>>{{103, false}}));

  // Both counts are taken before the retry, so neither an earlier request nor an earlier timer can
  // satisfy the waits below.
  const auto checks = requestsTo(kStatePath);
  const size_t armed = clock.delays.size();
  desktop->retry(103);
  EXPECT_TRUE(desktop->snapshot()->holds(103, Slot::Phase::preparing));
  ASSERT_TRUE(runUntil([&] { return requestsTo(kStatePath) > checks && failedAfter(2); }, 30s))
      << "the retry asked the service";
  EXPECT_EQ(starts.back(), std::make_pair(int64_t{103}, false));

  // The poll the retry's check armed (minutes long) finds the content.
  ASSERT_TRUE(runUntil([&] { return clock.delays.size() > armed && clock.delays.back() >= 192s; }));
  // The content has to be offered before the clock moves. The clock is virtual, and advancing it
  // by the delay armed last makes the poll due without a real wait; the other way round the poll
  // could find the content still unavailable.
  service_->companions().editState(103, {{"available", true}});
  clock.clock.advance(clock.delays.back());
  ASSERT_TRUE(playing(103));
  EXPECT_EQ(starts.size(), 2u);
}

// A pet whose first state check failed waits for its back-off; the desktop
// session's retry starts it again at once.
TEST_F(WorkspaceTest, AFailedFirstStartIsStartedAgainByTheRetryAtOnce) {
  using Slot = engine_bridge::DesktopSnapshot::CompanionSlot;
  beginAccount();
  service_->script(kStatePath, local_service::Step::reply(500, "{}"));
  desktop->play(103);
  ASSERT_TRUE(runUntil(
      [&] {
        // The two sides differ here: the session's slot has failed because the start ended as
        // false, while the pet itself is recovering and would ask again after its back-off.
        CompanionInstance* pet = workspace->instance(103);
        return starts.size() == 1 && desktop->snapshot()->holds(103, Slot::Phase::failed) && pet &&
               pet->phase() == CompanionPhase::recovering;
      },
      30s));
  EXPECT_EQ(starts, (std::vector<std::pair<int64_t, bool>>{{103, false}}));
  const auto checks = requestsTo(kStatePath);
  desktop->retry(103);
  // The test does not advance the virtual clock, so the new request cannot come from the back-off.
  ASSERT_TRUE(runUntil([&] { return requestsTo(kStatePath) > checks; }, 30s))
      << "the retry asked the service before the back-off's virtual delay passed";
  ASSERT_TRUE(playing(103));
  EXPECT_TRUE(desktop->snapshot()->holds(103, Slot::Phase::active));
  EXPECT_EQ(starts.back(), std::make_pair(int64_t{103}, true));
}

TEST_F(WorkspaceTest, AnAccountsResourcesAreForgottenOnlyAfterEveryEarlierDrain) {
  beginAccount();
  desktop->play(101);
  desktop->play(102);
  ASSERT_TRUE(playingAll({101, 102}));
  // Leaves one drain in flight when the account ends, to which the end adds that of 102. The
  // account, instances and settings page are gone at once, but the resources are forgotten a
  // single time, after both drains.
  desktop->stop(101);
  ASSERT_EQ(workspace->drainsInFlight(), 1u);
  desktop->end();
  EXPECT_EQ(workspace->account(), std::nullopt);
  EXPECT_TRUE(workspace->instances().empty());
  EXPECT_EQ(workspace->settingsID(), std::nullopt);
  ASSERT_TRUE(drained());
  ASSERT_EQ(resources->forgets.size(), 1u);
  EXPECT_EQ(resources->forgets[0], std::make_pair(kDemo, Ids{}));
  EXPECT_EQ(storedEnabled(), Ids{});

  // An end without an account saves and forgets nothing.
  workspace->end();
  ASSERT_TRUE(drained());
  EXPECT_EQ(resources->forgets.size(), 1u);
}

// An end of the account empties the stored running set, but a shutdown must keep it for the next
// launch. Committing the size saves the layout while the pets are being closed, and that save must
// not write a shrunken set.
TEST_F(WorkspaceTest, ASizeEditCommittedWhileShuttingDownKeepsTheRunningSet) {
  beginAccount();
  desktop->play(101);
  desktop->play(102);
  ASSERT_TRUE(playingAll({101, 102}));
  // An edit in the size panel, which its closing at shutdown commits.
  const auto english = testing::shippedStrings("en");
  CompanionInstance& edited = *workspace->instance(101);
  edited.showSizePanel(*english);
  ASSERT_TRUE(edited.sizePanel());
  // A preview is not yet a commit; it leaves an open edit for the shutdown to deal with.
  edited.sizeEditor().preview(240);
  finish(workspace->shutdown());
  shutDown = true;
  EXPECT_EQ(storedEnabled(), (Ids{101, 102}));
  EXPECT_EQ(resources->closes, 1);
  for (const auto& [id, pet] : made) EXPECT_FALSE(pet) << id;
  // As many runtimes were destroyed as pets were made, so none is left over.
  EXPECT_EQ(testing::runtimeDestroys(), made.size());
}

TEST_F(WorkspaceTest, ThreePetsPlayOnTheDesktopInWindowsOfTheirOwn) {
  testing::RecoveryLines recovery;
  beginAccount();
  for (const int64_t id : {101, 102, 103}) desktop->play(id);
  ASSERT_TRUE(playingAll({101, 102, 103}));
  ASSERT_TRUE(runUntil([&] { return starts.size() == 3; }));

  // Taken once while all three play. `frame` serves the overlap check and `pixels` the
  // screenshots. After a pet is stopped its controller must not be used any more, but the window's
  // id is kept as text and can still be asked about.
  struct Shown {
    int64_t id;
    CompanionController* controller;
    presentation::Rect frame;
    QString window;
    // In the screen's pixels, top-left origin.
    QRect pixels;
  };
  std::vector<Shown> shown;
  for (CompanionInstance* pet : workspace->ordered()) {
    CompanionController* controller = pet->controller();
    ASSERT_TRUE(controller && controller->pet() && controller->desktopRenderer());
    shown.push_back({pet->id(), controller, controller->pet()->frame(),
                     QString::number(controller->pet()->window().winId()),
                     controller->pet()->window().geometry()});
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(shown[i].id);
    const QString properties = runTool("xprop", {"-id", shown[i].window});
    // These are read from the X server, because the flags set on a Qt window do not show what the
    // server ended up with.
    for (const char* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}) {
      EXPECT_TRUE(properties.contains(state)) << state;
    }
    // This input hint asks the window manager not to give the pet the keyboard focus.
    EXPECT_TRUE(properties.contains("Client accepts input or input focus: False"));
    EXPECT_TRUE(runTool("xwininfo", {"-id", shown[i].window}).contains("IsViewable"));
    // Starting at i + 1 compares each pair once: 0 with 1, 0 with 2 and 1 with 2.
    for (size_t j = i + 1; j < shown.size(); ++j) {
      EXPECT_FALSE(overlap(shown[i].frame, shown[j].frame)) << "beside " << shown[j].id;
    }
  }

  // They play: every pet's frames advance, in its own colour.
  const auto frames = [&] {
    std::vector<uint64_t> counts;
    for (const Shown& pet : shown) {
      counts.push_back(pet.controller->desktopRenderer()->presentedFrameCount());
    }
    return counts;
  };
  const std::vector<uint64_t> before = frames();
  // The condition never holds, so this simply runs for the whole play time. Its result says
  // nothing and is dropped.
  runUntil([] { return false; }, playTime());
  const std::vector<uint64_t> after = frames();
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_GT(after[i], before[i]) << shown[i].id;
    EXPECT_EQ(shown[i].controller->failureMessage(), std::nullopt) << shown[i].id;
  }
  // The failure message is read once, at the end of the play time, so the recorded lines are
  // searched for a session that failed on the way.
  for (const std::string& line : recovery.lines) {
    EXPECT_EQ(line.find("session_failed"), std::string::npos) << line;
  }
  const QImage playingShot =
      testing::screenshot(QString(KELBO_SCREENSHOT_DIR) + "/workspace-three-pets.png");
  std::vector<QColor> colours;
  for (const Shown& pet : shown) {
    const auto [colour, painted] = paintedColour(playingShot, pet.pixels);
    // More than a fiftieth of the window must be painted: a window of 300 by 300 has 90000 pixels
    // and needs over 1800.
    EXPECT_GT(painted, pet.pixels.width() * pet.pixels.height() / 50) << pet.id << " shows";
    colours.push_back(colour);
  }
  EXPECT_GT(colourDistance(colours[0], colours[1]), 40);
  EXPECT_GT(colourDistance(colours[1], colours[2]), 40);
  EXPECT_GT(colourDistance(colours[0], colours[2]), 40);

  // The group pause stops the frames.
  workspace->toggleAllPaused();
  // Frames already under way may still arrive just after the pause, so the count is taken 300 ms
  // later. In the full second after that not one may be added.
  runUntil([] { return false; }, 300ms);
  const std::vector<uint64_t> paused = frames();
  runUntil([] { return false; }, 1000ms);
  EXPECT_EQ(frames(), paused);
  workspace->toggleAllPaused();

  // The group hide takes every window off the screen; locate brings them back.
  workspace->toggleAllHidden();
  ASSERT_TRUE(runUntil([&] {
    return std::none_of(shown.begin(), shown.end(), [](const Shown& pet) {
      return pet.controller->pet()->window().isVisible();
    });
  }));
  // The loop above asks Qt; this asks the X server whether the windows are really unmapped.
  for (const Shown& pet : shown) {
    EXPECT_TRUE(runTool("xwininfo", {"-id", pet.window}).contains("IsUnMapped")) << pet.id;
  }
  runUntil([] { return false; }, 200ms);
  const QImage hiddenShot =
      testing::screenshot(QString(KELBO_SCREENSHOT_DIR) + "/workspace-hidden.png");
  for (const Shown& pet : shown) {
    // The windows' old rectangles must hold no painted pixel at all, which relies on a black
    // desktop behind them.
    EXPECT_EQ(paintedColour(hiddenShot, pet.pixels).second, 0) << pet.id;
  }
  workspace->locate(102);
  EXPECT_FALSE(workspace->allHidden());
  // Index 1 is pet 102, and index 2 below is 103: the checks rely on ordered() giving the pets as
  // 101, 102, 103.
  ASSERT_TRUE(runUntil([&] { return shown[1].controller->pet()->window().isVisible(); }));

  // Stopping one closes its window and keeps the other two as the running set.
  desktop->stop(103);
  EXPECT_EQ(storedEnabled(), (Ids{101, 102}));
  ASSERT_TRUE(drained());
  // This holds for a window that is unmapped and for one that no longer exists, for which the tool
  // prints no map state.
  EXPECT_FALSE(runTool("xwininfo", {"-id", shown[2].window}).contains("IsViewable"));

  // The shutdown returns with every pet and the repository closed.
  finish(workspace->shutdown());
  shutDown = true;
  for (const auto& [id, pet] : made) EXPECT_FALSE(pet) << id;
  EXPECT_EQ(testing::runtimeDestroys(), size_t(world.opens));
  EXPECT_EQ(resources->closes, 1);
  EXPECT_EQ(storedEnabled(), (Ids{101, 102}));
  // A second library on the same folder shows whether the workspace's shutdown released the first.
  engine_bridge::ContentLibrary again(world.data() / "root", test_engine::api());
  auto token = finish(again.open());
  EXPECT_TRUE(token) << "the library's handle was let go";
  // The token is given up before the library that handed it out is closed.
  token.reset();
  finish(again.close());
}

// The two runs of the relaunch test below, each a child program of it.
TEST_F(WorkspaceTest, DISABLED_ChildPlaysTwoPetsUntilKilled) {
  // The DISABLED_ prefix keeps this out of an ordinary run; the parent test asks for it by name
  // and passes the folder to work in through the environment.
  beginAccount();
  desktop->play(101);
  desktop->play(102);
  ASSERT_TRUE(playingAll({101, 102}));
  // The layout must be on disk before the parent hears the word below, because the kill leaves no
  // chance to write it later.
  ASSERT_TRUE(settingsFile->flush());
  // The parent reads this through a pipe, where output is buffered, so the flush by std::endl is
  // needed for it to arrive.
  std::cout << "PLAYING" << std::endl;
  // A bound, so that the child ends by itself if the parent never kills it.
  runUntil([] { return false; }, 60s);
}

TEST_F(WorkspaceTest, DISABLED_ChildReplaysThePetsOfTheKilledRun) {
  // Nothing is played here: the pets can come only from the layout that the killed run left in the
  // folder.
  beginAccount();
  EXPECT_TRUE(playingAll({101, 102}));
  EXPECT_EQ(running(), (Ids{101, 102}));
}

TEST_F(WorkspaceTest, AKilledRunsPetsAreReplayedByTheNextLaunch) {
  // Both children use this folder, which is how the second finds what the first had saved.
  QTemporaryDir folder;
  const auto run = [&](const char* test) {
    auto child = std::make_unique<QProcess>();
    // The child starts from the parent's environment, since it needs the same display and session.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildFolder, folder.path());
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::MergedChannels);
    // The test program runs itself. The leading * in the filter stands for the suite's name and
    // the DISABLED_ prefix.
    child->start(QCoreApplication::applicationFilePath(),
                 {"--gtest_also_run_disabled_tests", QString("--gtest_filter=*") + test});
    EXPECT_TRUE(child->waitForStarted());
    return child;
  };
  QByteArray output;
  const auto first = run("ChildPlaysTwoPetsUntilKilled");
  ASSERT_TRUE(runUntil(
      [&] {
        // readAll() empties the buffer, so the pieces are gathered. The wait also ends when the
        // child exits early, and the check after it tells the two outcomes apart.
        output += first->readAll();
        return output.contains("PLAYING") || first->state() == QProcess::NotRunning;
      },
      120s))
      << output.toStdString();
  ASSERT_TRUE(output.contains("PLAYING")) << output.toStdString();
  // On Unix this is SIGKILL, so none of the child's shutdown code runs. CrashExit confirms that it
  // was killed and did not finish by itself.
  first->kill();
  ASSERT_TRUE(first->waitForFinished());
  EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);

  const auto second = run("ChildReplaysThePetsOfTheKilledRun");
  ASSERT_TRUE(runUntil([&] { return second->state() == QProcess::NotRunning; }, 120s));
  const QByteArray replay = second->readAll();
  EXPECT_EQ(second->exitCode(), 0) << replay.toStdString();
  // gtest also exits with 0 when the filter matches no test, so the summary has to show that one
  // ran and passed.
  EXPECT_TRUE(replay.contains("[  PASSED  ] 1 test")) << replay.toStdString();
  // Done last, when both children are gone and just before QTemporaryDir removes the folder.
  test_engine::makeRemovable(folder.path().toStdString());
}

}  // namespace
}  // namespace companions
