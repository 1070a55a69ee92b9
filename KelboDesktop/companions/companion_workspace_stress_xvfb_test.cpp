// A seeded random walk over everything that moves the workspace: starts,
// plays past the three pets that may run at once (the world has five),
// stops, selections, the group toggles, Dock switches (some refused),
// locate, sign-out and sign-in with the session key kept or changed, the
// network going and coming back, event-loop turns and virtual-clock
// advances, checking the workspace's invariants after every step and that
// everything ended at the end. The seed is printed; KELBO_STRESS_SEED
// replays one, KELBO_STRESS_STEPS sets the length (200 steps).
//
// The walk runs twice: with scripted network observers, and with the real
// ones in a network namespace of its own, where the network goes by taking
// a veth link down and comes back by bringing it up with its default route
// (the second one runs only where KELBO_NETWORK_NAMESPACE says the program
// was started in such a namespace).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <iostream>
#include <random>
#include <set>

#include "companions/companion_workspace_test_support.h"
#include "platform/network/namespace_test_support.h"

namespace companions {
namespace {

using namespace workspace_testing;
using namespace std::chrono_literals;
using testing_support::finish;
using testing_support::runUntil;
using testing_support::settle;

uint64_t environmentNumber(const char* name, uint64_t fallback) {
  const QByteArray text = qgetenv(name);
  return text.isEmpty() ? fallback : text.toULongLong();
}

class WorkspaceStressTest : public WorkspaceTest {
 protected:
  WorkspaceStressTest() { accountPets = 5; }

  // The network comes and goes for the desktop session and every live pet,
  // reported from another thread as the observers report.
  virtual void reachability(bool online) {
    desktopNetwork.report(online);
    for (const auto& [pet, network] : networks) {
      if (pet) network->report(online);
    }
  }

  // The invariants that hold between any two steps.
  void checkInvariants(const std::string& step) {
    SCOPED_TRACE(step);
    for (const auto& [id, pet] : workspace->instances()) {
      EXPECT_FALSE(workspace->starting().count(id)) << id << " both starting and running";
    }
    EXPECT_LE(workspace->instances().size() + workspace->starting().size(), 3u)
        << "more pets running or starting than may run at once";
    int inDock = 0;
    for (CompanionInstance* pet : workspace->ordered()) {
      const CompanionController* controller = pet->controller();
      inDock += controller && controller->presentation() == app_base::PresentationTarget::dock;
    }
    EXPECT_LE(inDock, 1);
    if (const auto layout = stored()) {
      EXPECT_LE(layout->enabled.size(), 3u);
    }
    std::set<QWindow*> live;
    for (const auto& [id, pet] : made) {
      if (pet && pet->controller() && pet->controller()->pet()) {
        live.insert(&pet->controller()->pet()->window());
      }
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (window->isVisible() && window->title() == "KELBO") {
        EXPECT_TRUE(live.count(window)) << "a pet window without a live controller";
      }
    }
  }

  // Whether the desktop session would refuse to play `pet`: every place of
  // its roster is taken, by other pets.
  bool playRefused(int64_t pet) const {
    const auto& snapshot = desktop->snapshot();
    if (!snapshot || !snapshot->capacityReached()) return false;
    return std::none_of(snapshot->companions.begin(), snapshot->companions.end(),
                        [pet](const auto& slot) { return slot.character_id == pet; });
  }

  void walk();
};

void WorkspaceStressTest::walk() {
  const uint64_t seed = environmentNumber("KELBO_STRESS_SEED", std::random_device()());
  const uint64_t steps = environmentNumber("KELBO_STRESS_STEPS", 200);
  std::cout << "seed " << seed << std::endl;
  std::mt19937_64 random(seed);
  const auto pick = [&](uint64_t count) {
    return std::uniform_int_distribution<uint64_t>(0, count - 1)(random);
  };
  const Ids pets = {101, 102, 103, 104, 105};
  const auto anyPet = [&] { return pets[pick(pets.size())]; };

  // Every completion the desktop session handed out, and its answers.
  int asked = 0;
  int answered = 0;
  int refused = 0;
  desktop->onPrepare = [&](int64_t pet, std::function<void(bool)> prepared) {
    ++asked;
    workspace->start(pet, [&answered, prepared](bool started) {
      ++answered;
      prepared(started);
    });
  };
  desktop->onStopPet = [&](int64_t pet, std::function<void()> stopped) {
    ++asked;
    workspace->stop(pet, [&answered, stopped] {
      ++answered;
      stopped();
    });
  };

  bool online = true;
  beginAccount();
  for (uint64_t step = 0; step < steps; ++step) {
    const int64_t pet = anyPet();
    std::string name;
    switch (pick(13)) {
      case 0:
      case 1:
      case 11: {
        const bool full = playRefused(pet);
        name = (full ? "play at capacity " : "play ") + std::to_string(pet);
        desktop->play(pet);
        refused += full;
        EXPECT_FALSE(full && (workspace->starting().count(pet) || workspace->instance(pet)))
            << step << ": " << name << " started it";
        break;
      }
      case 2:
        name = "stop " + std::to_string(pet);
        desktop->stop(pet);
        break;
      case 3:
        name = "select " + std::to_string(pet);
        desktop->select(pet);
        break;
      case 4:
        name = "toggle pause";
        workspace->toggleAllPaused();
        break;
      case 5:
        name = "toggle hide";
        workspace->toggleAllHidden();
        break;
      case 6: {
        dockBroken = pick(4) == 0;
        const bool none = pick(3) == 0;
        name = none ? "dock none" : "dock " + std::to_string(pet);
        workspace->setDock(none ? std::nullopt : std::optional(pet));
        break;
      }
      case 7:
        name = "locate " + std::to_string(pet);
        workspace->locate(pet);
        break;
      case 8: {
        const bool sameKey = pick(2) == 0;
        name = sameKey ? "sign in again" : "sign in anew";
        desktop->end();
        const auto account = signIn(sameKey ? kSessionKey : kOtherSessionKey);
        desktop->begin(account);
        workspace->begin(account, std::nullopt);
        break;
      }
      case 9:
        name = "advance the clock";
        clock.clock.advance(std::chrono::seconds(1 + pick(30)));
        break;
      case 10:
        online = !online;
        name = online ? "network up" : "network down";
        reachability(online);
        break;
      default:
        name = "run";
        runUntil([] { return false; }, std::chrono::milliseconds(pick(200)));
        break;
    }
    checkInvariants(std::to_string(step) + ": " + name);
  }

  reachability(true);
  desktop->end();
  ASSERT_TRUE(runUntil([&] { return workspace->drainsInFlight() == 0 && asked == answered; }, 60s))
      << asked << " asked, " << answered << " answered";
  finish(workspace->shutdown());
  shutDown = true;
  settle();
  EXPECT_EQ(asked, answered);
  std::cout << made.size() << " instances built, " << asked << " effects answered, " << refused
            << " plays refused at capacity" << std::endl;
  for (const auto& [id, pet] : made) EXPECT_FALSE(pet) << id << " outlived the shutdown";
  EXPECT_EQ(testing::runtimeDestroys(), size_t(world.opens));
}

TEST_F(WorkspaceStressTest, RandomStepsKeepTheInvariantsAndEndClean) { walk(); }

// The walk over the real network observers. The namespace must be a fresh
// one, with the loopback link alone, so that nothing but the test's own
// links is ever changed; the loopback is brought up before the local
// service listens on it.
class WorkspaceNetworkNamespaceStressTest : public WorkspaceStressTest {
 protected:
  WorkspaceNetworkNamespaceStressTest() { realNetwork = true; }

  static void SetUpTestSuite() {
    prepared_ = prepareNetworkNamespace();
    WorkspaceStressTest::SetUpTestSuite();
  }

  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kNamespaceVariable)) GTEST_SKIP() << kOutsideNamespace;
    ASSERT_TRUE(prepared_) << kNamespaceNotFresh;
    WorkspaceStressTest::SetUp();
  }
  void TearDown() override {
    if (!workspace) return;
    std::cout << flaps << " link changes seen by the desktop session, " << petSightings
              << " by running pets" << std::endl;
    WorkspaceStressTest::TearDown();
  }

  // Takes the link down, or brings it up with its default route, and waits
  // until the desktop session's observer and every running pet's session
  // have seen it.
  void reachability(bool online) override {
    setLink(online);
    EXPECT_TRUE(runUntil([&] { return seen(online); }))
        << "the observers did not see the network " << (online ? "come back" : "go");
    settle();
    ++flaps;
    petSightings += workspace->instances().size();
  }
  bool seen(bool online) const {
    if (!realDesktopNetwork.reported(online)) return false;
    return std::all_of(
        workspace->instances().begin(), workspace->instances().end(),
        [&](const auto& running) { return running.second->remote().online == online; });
  }

  static inline bool prepared_ = false;
  size_t flaps = 0;
  size_t petSightings = 0;
};

TEST_F(WorkspaceNetworkNamespaceStressTest, RandomStepsOverRealNetworkFlaps) { walk(); }

}  // namespace
}  // namespace companions
