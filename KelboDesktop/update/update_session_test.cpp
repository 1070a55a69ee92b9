/*
 * Checks the session's phase gates, its reports and their order against a scripted provider. The
 * fixture's callbacks, signals and provider calls append to one shared log, so a single comparison
 * proves both what happened and in which order. Tests drive the session through its public
 * operations, or the provider through report, and then compare the log and the resulting state.
 * One test uses the real restart store to show that a failed save refuses the restart.
 */
#include "update/update_session.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "update/scripted_update_provider.h"
#include "update/update_restart_store.h"

namespace update {
namespace {

using testing::ScriptedUpdateProvider;

// Its build is what ends the action lines in the log, as in "action.download:200".
const UpdateRelease kRelease{"2.0", "200", "Faster pets"};

// Passing {} for the release gives an empty optional, not a release with empty strings; leaving it
// out gives kRelease.
UpdateState stateIn(UpdatePhase phase, std::optional<UpdateRelease> release = kRelease) {
  return {phase, std::move(release), {}, {}, false};
}

// A session over a scripted provider whose callbacks, signals and provider
// calls all write into one log, so tests can read their order.
struct SessionFixture {
  // The session is declared last and so destroyed first, while the provider and the log still
  // exist. The callbacks below capture `this`, so a fixture must stay where it was built.
  explicit SessionFixture(UpdateState initial)
      : provider(std::make_shared<ScriptedUpdateProvider>(std::move(initial))),
        log(provider->sharedLog()),
        session(std::make_unique<UpdateSession>(provider)) {
    session->setOnAction([this](UpdateAction action, const std::optional<QString>& build) {
      log->push_back("action." + std::string(app_base::rawValue(action)) + ":" +
                     build.value_or("none").toStdString());
    });
    session->setOnPhase([this](const UpdateState& state) {
      log->push_back("phase." + std::string(app_base::rawValue(state.phase)));
    });
    QObject::connect(session.get(), &UpdateSession::stateChanged,
                     [this] { log->push_back("state"); });
    QObject::connect(session.get(), &UpdateSession::showingDetailsChanged, [this] {
      // The signal carries no value. The session assigns before it emits, so reading the property
      // here gives the new one.
      log->push_back(session->showingDetails() ? "details.open" : "details.closed");
    });
  }

  std::shared_ptr<ScriptedUpdateProvider> provider;
  std::shared_ptr<std::vector<std::string>> log;
  std::unique_ptr<UpdateSession> session;
};

using Log = std::vector<std::string>;

TEST(UpdateSessionTest, StartsWithTheProvidersStateAndStartsItOnlyWhenAsked) {
  SessionFixture f(stateIn(UpdatePhase::available));
  EXPECT_EQ(f.session->state(), stateIn(UpdatePhase::available));
  EXPECT_FALSE(f.session->showingDetails());
  // Building the session and installing its handler neither starts the provider nor emits a
  // signal.
  EXPECT_EQ(*f.log, Log{});
  f.session->start();
  EXPECT_EQ(*f.log, Log{"provider.start"});
}

TEST(UpdateSessionTest, GatesEachActionByPhase) {
  struct Case {
    const char* name;
    UpdateState state;
    std::function<void(UpdateSession&)> act;
    Log expected;
  };
  auto check = [](UpdateSession& s) { s.check(false); };
  auto download = [](UpdateSession& s) { s.download(); };
  auto cancel = [](UpdateSession& s) { s.cancel(); };
  // An allowed action is logged before the provider's call, and an empty list means that neither
  // happened. Cancel differs: in phases current, idle and disabled it is not reported but still
  // reaches the provider.
  const std::vector<Case> cases{
      {"check idle",
       stateIn(UpdatePhase::idle, {}),
       check,
       {"action.check:none", "provider.check"}},
      {"check current",
       stateIn(UpdatePhase::current, {}),
       check,
       {"action.check:none", "provider.check"}},
      {"check failed keeps the release's build",
       stateIn(UpdatePhase::failed),
       check,
       {"action.check:200", "provider.check"}},
      {"check while checking", stateIn(UpdatePhase::checking), check, {}},
      {"check while downloading", stateIn(UpdatePhase::downloading), check, {}},
      {"check disabled", stateIn(UpdatePhase::disabled, {}), check, {}},
      {"check ready", stateIn(UpdatePhase::ready), check, {}},
      {"download available",
       stateIn(UpdatePhase::available),
       download,
       {"action.download:200", "provider.download"}},
      {"download failed", stateIn(UpdatePhase::failed), download, {}},
      {"download ready", stateIn(UpdatePhase::ready), download, {}},
      {"cancel downloading",
       stateIn(UpdatePhase::downloading),
       cancel,
       {"action.cancel:200", "provider.cancel"}},
      {"cancel available reports though nothing runs",
       stateIn(UpdatePhase::available),
       cancel,
       {"action.cancel:200", "provider.cancel"}},
      {"cancel checking without release",
       stateIn(UpdatePhase::checking, {}),
       cancel,
       {"action.cancel:none", "provider.cancel"}},
      {"cancel current", stateIn(UpdatePhase::current, {}), cancel, {"provider.cancel"}},
      {"cancel idle", stateIn(UpdatePhase::idle, {}), cancel, {"provider.cancel"}},
      {"cancel disabled", stateIn(UpdatePhase::disabled, {}), cancel, {"provider.cancel"}},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the log and state of one from leaking into the next.
    SessionFixture f(c.state);
    c.act(*f.session);
    EXPECT_EQ(*f.log, c.expected) << c.name;
  }
}

TEST(UpdateSessionTest, PresentingOpensTheDetailsInAnyPhase) {
  SessionFixture downloading(stateIn(UpdatePhase::downloading));
  // The details open before the phase is looked at, so the request shows them even though no
  // second check is started.
  downloading.session->check(true);
  EXPECT_TRUE(downloading.session->showingDetails());
  EXPECT_EQ(*downloading.log, Log{"details.open"});

  SessionFixture idle(stateIn(UpdatePhase::idle, {}));
  idle.session->check(true);
  EXPECT_EQ(*idle.log, (Log{"details.open", "action.check:none", "provider.check"}));
}

TEST(UpdateSessionTest, DisabledProviderKeepsEverythingQuietButStillPresents) {
  auto provider = std::make_shared<DisabledUpdateProvider>();
  UpdateSession session(provider);
  int actions = 0;
  session.setOnAction([&](UpdateAction, const std::optional<QString>&) { ++actions; });
  session.start();
  session.check(true);
  session.download();
  session.cancel();
  session.restart();
  // A default UpdateState has phase disabled, which is also what the inert provider holds for
  // good.
  EXPECT_EQ(session.state(), UpdateState());
  EXPECT_TRUE(session.showingDetails());
  EXPECT_EQ(actions, 0);
}

TEST(UpdateSessionTest, ReportsPhaseOnlyForPhaseBuildOrFailureChangesButAlwaysPublishes) {
  // All fields but the failure start with a value, so each case below can alter one part and show
  // whether it counts as a change.
  const UpdateState base{UpdatePhase::downloading, kRelease, 0.1, std::nullopt, true};
  struct Case {
    const char* name;
    UpdateState next;
    Log expected;
  };
  auto edited = [&](auto edit) {
    UpdateState state = base;
    edit(state);
    return state;
  };
  const std::vector<Case> cases{
      {"identical", base, {"state"}},
      {"progress only", edited([](UpdateState& s) { s.progress = 0.6; }), {"state"}},
      {"canCancel only", edited([](UpdateState& s) { s.canCancel = false; }), {"state"}},
      {"notes and version only",
       edited([](UpdateState& s) {
         // The build is still 200, and only the build of a release is compared, so a new version
         // text and new notes signal the views without calling the phase handler.
         s.release = UpdateRelease{"2.0.1", "200", "new notes"};
       }),
       {"state"}},
      {"phase",
       edited([](UpdateState& s) { s.phase = UpdatePhase::preparing; }),
       {"state", "phase.preparing"}},
      {"failure from absent",
       edited([](UpdateState& s) { s.failure = UpdateFailure::network; }),
       {"state", "phase.downloading"}},
      {"build",
       edited([](UpdateState& s) { s.release->build = "201"; }),
       {"state", "phase.downloading"}},
      {"release gone",
       edited([](UpdateState& s) { s.release.reset(); }),
       {"state", "phase.downloading"}},
  };
  for (const Case& c : cases) {
    SessionFixture f(base);
    // The phase line comes after the state line, because the handler runs once the new state is
    // stored and signalled. For a failure or build change it names the unchanged phase,
    // downloading.
    f.provider->report(c.next);
    EXPECT_EQ(*f.log, c.expected) << c.name;
    EXPECT_EQ(f.session->state(), c.next) << c.name;
  }
}

TEST(UpdateSessionTest, StatesReportedInsideACallArriveBeforeItReturns) {
  SessionFixture f(stateIn(UpdatePhase::idle, {}));
  // Makes the provider report checking from within its check call, so the session is re-entered
  // before its own check returns.
  f.provider->onCall("check", stateIn(UpdatePhase::checking, {}));
  f.session->check(false);
  EXPECT_EQ(*f.log, (Log{"action.check:none", "provider.check", "state", "phase.checking"}));
  EXPECT_EQ(f.session->state().phase, UpdatePhase::checking);
}

TEST(UpdateSessionTest, RestartClosesDetailsThenReportsThenInstalls) {
  SessionFixture f(stateIn(UpdatePhase::ready));
  std::optional<UpdateRelease> asked;
  // The hook writes into the same log, which shows that it is asked before anything else happens.
  f.session->setBeforeRestart([&](const UpdateRelease& release) {
    asked = release;
    f.log->push_back("hook");
    return true;
  });
  f.session->setShowingDetails(true);
  // Drops the line that opening the details has just added, so the log covers the restart alone.
  f.log->clear();
  f.provider->onCall("install", stateIn(UpdatePhase::restarting));
  f.session->restart();
  EXPECT_EQ(asked, kRelease);
  // Closing the details and reporting the action come before install, which goes on to relaunch
  // the program.
  EXPECT_EQ(*f.log, (Log{"hook", "details.closed", "action.restart:200", "provider.install",
                         "state", "phase.restarting"}));
}

TEST(UpdateSessionTest, RefusedOrMissingHookGivesStorageFailureInPhaseReady) {
  // Without a hook nobody can vouch that the intent was saved, so a missing hook counts as a
  // refusal.
  for (const bool withHook : {false, true}) {
    SessionFixture f(stateIn(UpdatePhase::ready));
    if (withHook) f.session->setBeforeRestart([](const UpdateRelease&) { return false; });
    f.session->setShowingDetails(true);
    f.log->clear();
    f.session->restart();
    // A single state line: the refusal is published without the phase handler, an action report or
    // a call to the provider.
    EXPECT_EQ(*f.log, Log{"state"}) << withHook;
    EXPECT_EQ(f.session->state().phase, UpdatePhase::ready);
    EXPECT_EQ(f.session->state().failure, UpdateFailure::storage);
    EXPECT_EQ(f.session->state().release, kRelease);
    EXPECT_TRUE(f.session->showingDetails());
    // The provider's own state is untouched; its next report replaces the failure.
    EXPECT_EQ(f.provider->state().failure, std::nullopt);
    // The phase is the same, but the failure goes from storage to none, and that difference alone
    // makes the session call the phase handler.
    f.provider->report(stateIn(UpdatePhase::ready));
    EXPECT_EQ(f.session->state().failure, std::nullopt);
    EXPECT_EQ(f.log->back(), "phase.ready");
  }
}

TEST(UpdateSessionTest, HookWhoseSaveFailsKeepsTheProgramAndShowsStorage) {
  QTemporaryDir dir;
  // The library's place is taken by a plain file, so the intent cannot be saved.
  const std::filesystem::path blocked = std::filesystem::path(dir.path().toStdString()) / "library";
  std::ofstream(blocked) << "not a folder";
  // The store's path leads through a plain file, so save cannot create its folder and throws.
  const UpdateRestartStore store(blocked / UpdateRestartStore::kFileName);

  SessionFixture f(stateIn(UpdatePhase::ready));
  f.session->setBeforeRestart([&](const UpdateRelease& release) {
    try {
      // Only the build and the time are filled in, which is enough here because the save fails on
      // the path.
      UpdateRestartIntent intent;
      intent.targetBuild = release.build.toStdString();
      intent.createdAt = referenceSeconds(std::chrono::system_clock::now());
      store.save(intent);
      return true;
    } catch (const UpdateRestartStore::SaveError&) {
      // The exception is turned into a refusal inside the hook; the session has no handler for it
      // and would let it pass to the caller of restart.
      return false;
    }
  });
  f.session->restart();
  EXPECT_EQ(f.session->state().phase, UpdatePhase::ready);
  EXPECT_EQ(f.session->state().failure, UpdateFailure::storage);
  EXPECT_EQ(*f.log, Log{"state"});
}

TEST(UpdateSessionTest, RestartOutsideReadyOrWithoutReleaseDoesNothing) {
  // These are phase ready without a release, then two other phases with one, so each half of the
  // gate is tested by itself.
  for (const UpdateState& state : {stateIn(UpdatePhase::ready, {}), stateIn(UpdatePhase::available),
                                   stateIn(UpdatePhase::restarting)}) {
    SessionFixture f(state);
    bool asked = false;
    // The hook would agree and leave a mark, so only the session's gate can keep `asked` false and
    // the log empty.
    f.session->setBeforeRestart([&](const UpdateRelease&) { return asked = true; });
    f.session->restart();
    EXPECT_FALSE(asked);
    EXPECT_EQ(*f.log, Log{});
    EXPECT_EQ(f.session->state(), state);
  }
}

TEST(UpdateSessionTest, ShowingDetailsSignalsOnEveryAssignment) {
  SessionFixture f(stateIn(UpdatePhase::idle, {}));
  // The value is already false, yet the signal is sent, since the setter does not compare.
  f.session->setShowingDetails(false);
  f.session->setShowingDetails(true);
  f.session->setShowingDetails(true);
  EXPECT_EQ(*f.log, (Log{"details.closed", "details.open", "details.open"}));
}

TEST(UpdateSessionTest, ReportsAfterTheSessionIsGoneDoNothing) {
  SessionFixture f(stateIn(UpdatePhase::idle, {}));
  bool phaseCalled = false;
  // Replaces the fixture's handler with one that touches only a local flag.
  f.session->setOnPhase([&](const UpdateState&) { phaseCalled = true; });
  // The provider lives on and still holds the function the session installed, so the report below
  // does reach that function.
  f.session.reset();
  f.provider->report(stateIn(UpdatePhase::checking));
  EXPECT_FALSE(phaseCalled);
  // Only the fixture's own pointer is left: the session gave up its share, and the installed
  // function never held one.
  EXPECT_EQ(f.provider.use_count(), 1);
}

}  // namespace
}  // namespace update
