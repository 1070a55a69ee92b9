// Pets started without network, over the workspace of the test world (see
// its header) with the real network observers in a network namespace of its
// own, whose link to a second namespace the tests take down and bring up
// (the local service answers on the loopback link throughout). A pet whose
// content is in the library plays from it after an offline launch, a Start
// and a Try Again while offline; the link's return asks the service for its
// state once and downloads nothing. A pet with nothing installed waits,
// offline, and plays once the link returns. Three playing pets each ask for
// their state once, within a second of every return of the link, short cut
// or long, and also when they reach the service over HTTP/2 through a front
// across a link that went silent.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <iostream>
#include <map>
#include <regex>

#include "build_paths.h"
#include "companions.h"
#include "companions/companion_workspace_test_support.h"
#include "testing/machine_pace.h"

namespace companions {
namespace {

using namespace workspace_testing;
using namespace std::chrono_literals;
using Phase = preparation::RemoteCompanionSession::Phase;
using testing_support::atThisPace;
using testing_support::finish;
using testing_support::runUntil;
using namespace platform::network::test_support;

class OfflineStartTest : public WorkspaceTest {
 protected:
  OfflineStartTest() { realNetwork = true; }

  // A child program of a test below finds the namespace its parent made;
  // the suites below share the one the first of them prepares.
  static void SetUpTestSuite() {
    if (qEnvironmentVariableIsSet(kChildFolder)) {
      prepared_ = true;
    } else if (!far_ && qEnvironmentVariableIsSet(kNamespaceVariable)) {
      far_ = std::make_unique<FarNamespace>();
      prepared_ = prepareNetworkNamespace(far_.get());
    }
    WorkspaceTest::SetUpTestSuite();
  }

  void SetUp() override {
    if (!qEnvironmentVariableIsSet(kNamespaceVariable)) GTEST_SKIP() << kOutsideNamespace;
    ASSERT_TRUE(prepared_) << kNamespaceNotFresh;
    if (!qEnvironmentVariableIsSet(kChildFolder)) setLink(true);
    placeService();
    if (IsSkipped() || HasFatalFailure()) return;
    WorkspaceTest::SetUp();
  }

  // Where the API is reached, before the workspace is built: the service
  // itself unless a suite says otherwise.
  virtual void placeService() {}

  // Changes the link and waits until its change is seen.
  void reachability(bool online) {
    setLink(online);
    seenEverywhere(online);
  }

  // Waits until the desktop session's observer and every running pet's
  // session have seen the network come or go.
  void seenEverywhere(bool online) {
    ASSERT_TRUE(runUntil([&] {
      return realDesktopNetwork.reported(online) &&
             std::all_of(workspace->instances().begin(), workspace->instances().end(),
                         [&](const auto& pet) { return pet.second->remote().online == online; });
    })) << "the observers did not see the network "
        << (online ? "come back" : "go");
  }

  static size_t stateRequests() { return requestsTo(kStatePath); }
  // The state requests of each of `pets` so far.
  static std::map<int64_t, size_t> stateRequestsOf(const Ids& pets) {
    std::map<int64_t, size_t> counts;
    for (const int64_t id : pets) counts[id] = 0;
    const std::regex character(R"("character_id":(\d+))");
    for (const auto& request : service_->requests()) {
      std::smatch found;
      if (request.path == kStatePath && std::regex_search(request.body, found, character)) {
        const auto counted = counts.find(std::stoll(found[1]));
        if (counted != counts.end()) ++counted->second;
      }
    }
    return counts;
  }
  // Requests of anything but the service's interface: the pets' files.
  static size_t downloads() {
    const auto requests = service_->requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [](const auto& r) {
      return !r.path.starts_with("/api/");
    }));
  }

  // The pet plays in its window: its frames advance.
  bool playsInItsWindow(int64_t id) {
    if (!playing(id)) return false;
    CompanionController* controller = workspace->instance(id)->controller();
    if (!controller || !controller->pet() || !controller->desktopRenderer()) return false;
    if (!controller->pet()->window().isVisible()) return false;
    const uint64_t frames = controller->desktopRenderer()->presentedFrameCount();
    return runUntil(
        [&] { return controller->desktopRenderer()->presentedFrameCount() > frames + 2; });
  }

  // The pet's preparation ended with its content current and complete.
  bool prepared(int64_t id) {
    return pumpUntil([&] {
      if (!workspace->instance(id)) return false;
      const auto& remote = workspace->instance(id)->remote();
      return remote.phase() == Phase::active && remote.activeTarget.has_value() &&
             !remote.hasPrepareTask();
    });
  }

  // Where a pet is, for a failure's message.
  std::string describe(int64_t id) {
    CompanionInstance* pet = workspace->instance(id);
    if (!pet) return "no instance";
    return "session phase " + std::to_string(static_cast<int>(pet->remote().phase())) +
           ", pet phase " + std::to_string(static_cast<int>(pet->phase())) +
           (pet->controller() ? ", with a controller" : ", no controller");
  }
  // Where each of `pets` is, with the diagnosis below.
  std::string describeAll(const Ids& pets) {
    std::string text;
    for (const int64_t id : pets) text += std::to_string(id) + ": " + describe(id) + "; ";
    return text + diagnosis();
  }
  // What the service and the virtual clock saw, for a failure's message:
  // every delay armed so far, and each API request with its status (0 while
  // held or dropped).
  std::string diagnosis() {
    std::string text = "delays armed (ms):";
    for (const auto delay : clock.delays) {
      text += " " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
    }
    text += "; API requests:";
    for (const auto& request : service_->requests()) {
      if (!request.path.starts_with("/api/")) continue;
      text += "\n  " + request.method + " " + request.path + " " + std::to_string(request.status) +
              " " + request.body.substr(0, 40);
    }
    return text;
  }

  // Begins the account and plays `pets`, each in its window.
  void playAll(const Ids& pets) {
    beginAccount();
    for (const int64_t id : pets) desktop->play(id);
    // All awaited at once, so that a retry one of them arms while another
    // draws its frames is brought forward too.
    const auto allPlay = [&] {
      return std::all_of(pets.begin(), pets.end(), [&](int64_t id) {
        const CompanionInstance* pet = workspace->instance(id);
        return pet && pet->phase() == CompanionPhase::playing;
      });
    };
    ASSERT_TRUE(pumpUntil(allPlay)) << describeAll(pets);
    for (const int64_t id : pets) {
      ASSERT_TRUE(playsInItsWindow(id)) << id << " draws no frames; " << describeAll(pets);
    }
  }

  // Brings the link back with `restore`, then checks that each of `pets`
  // asks for its state once within a second, and not again. The second is
  // a quiet machine's: where the test shares its CPUs with other busy
  // programs, it stretches as their work does.
  void expectOneStateRequestEachAfter(const Ids& pets, const std::function<void()>& restore) {
    std::map<int64_t, size_t> expected = stateRequestsOf(pets);
    for (auto& [id, count] : expected) ++count;
    const auto aSecond = atThisPace(1s);
    restore();
    const auto back = std::chrono::steady_clock::now();
    const auto askedOnce = [&] { return stateRequestsOf(pets) == expected; };
    const bool withinASecond = runUntil(askedOnce, aSecond);
    if (!withinASecond) runUntil(askedOnce, 20s);
    EXPECT_TRUE(withinASecond) << (askedOnce() ? "each asked" : "not each asked") << " after "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - back)
                                      .count()
                               << " ms, a second being " << aSecond.count() << " ms here; "
                               << diagnosis();
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(stateRequestsOf(pets), expected) << "and once only";
  }

  // Runs one of the DISABLED_Child tests below in a child program, over the
  // files of `folder`; true when it passed.
  static bool runChild(const QTemporaryDir& folder, const char* test) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildFolder, folder.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", QString("--gtest_filter=*") + test});
    EXPECT_TRUE(child.waitForStarted());
    EXPECT_TRUE(runUntil([&] { return child.state() == QProcess::NotRunning; }, 180s));
    const QByteArray output = child.readAll();
    const bool passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                        output.contains("[  PASSED  ] 1 test");
    if (!passed) std::cout << output.toStdString();
    return passed;
  }

  static inline bool prepared_ = false;
  static inline std::unique_ptr<FarNamespace> far_;
};

// The two launches of the test below, each a child program of it.
TEST_F(OfflineStartTest, DISABLED_ChildPreparesThePetOnline) {
  beginAccount();
  desktop->play(101);
  ASSERT_TRUE(prepared(101));
  ASSERT_TRUE(playsInItsWindow(101));
  finish(workspace->shutdown());
  shutDown = true;
  ASSERT_TRUE(settingsFile->flush());
  EXPECT_EQ(storedEnabled(), Ids{101});
}

TEST_F(OfflineStartTest, DISABLED_ChildStartsOfflineAndSeesTheLinkReturn) {
  ASSERT_TRUE(runUntil([&] { return realDesktopNetwork.reported(false); }));
  beginAccount();
  ASSERT_TRUE(playsInItsWindow(101)) << "the pet plays from the library: " << describe(101);
  CompanionInstance& pet = *workspace->instance(101);
  EXPECT_EQ(pet.remote().phase(), Phase::active);
  EXPECT_FALSE(pet.remote().online);
  EXPECT_EQ(stateRequests(), 0u) << "offline, the service is not asked";
  testing::screenshot(QString(KELBO_SCREENSHOT_DIR) + "/offline-start.png");

  const size_t states = stateRequests();
  const size_t files = downloads();
  reachability(true);
  ASSERT_TRUE(pumpUntil([&] { return stateRequests() > states; }));
  ASSERT_TRUE(prepared(101)) << "the server's state is taken as current";
  EXPECT_EQ(stateRequests(), states + 1);
  EXPECT_EQ(downloads(), files) << "the library held the content";
  EXPECT_TRUE(playsInItsWindow(101));
}

TEST_F(OfflineStartTest, APetPreparedOnlinePlaysAfterALaunchWithoutNetwork) {
  QTemporaryDir folder;
  ASSERT_TRUE(runChild(folder, "ChildPreparesThePetOnline"));
  setLink(false);
  EXPECT_TRUE(runChild(folder, "ChildStartsOfflineAndSeesTheLinkReturn"));
  test_engine::makeRemovable(folder.path().toStdString());
}

// Start and Try Again while offline: an installed pet plays from the
// library at once; a pet with nothing installed says why it waits, Try
// Again keeps it waiting without asking the service, and it plays once the
// link returns.
TEST_F(OfflineStartTest, StartAndTryAgainWhileOffline) {
  beginAccount();
  desktop->play(101);
  ASSERT_TRUE(prepared(101));
  desktop->stop(101);
  ASSERT_TRUE(runUntil([&] { return !workspace->instance(101) && drained(); }));
  reachability(false);
  const size_t states = stateRequests();
  const size_t files = downloads();

  desktop->play(101);
  ASSERT_TRUE(playsInItsWindow(101)) << "Start plays the installed pet: " << describe(101);

  // Its runtime fails; Try Again restores it at once, without the back-off.
  workspace->instance(101)->controller()->showFailure("The runtime stopped");
  ASSERT_TRUE(
      runUntil([&] { return workspace->instance(101)->phase() == CompanionPhase::recovering; }));
  desktop->retry(101);
  ASSERT_TRUE(runUntil([&] {
    CompanionController* controller = workspace->instance(101)->controller();
    return controller && !controller->failureMessage() &&
           workspace->instance(101)->phase() == CompanionPhase::playing;
  })) << "Try Again restored it from the library";
  EXPECT_TRUE(playsInItsWindow(101));

  desktop->play(103);
  const auto waitsOffline = [&] {
    CompanionInstance* pet = workspace->instance(103);
    return pet && pet->remote().phase() == Phase::offline && !pet->controller() &&
           pet->phase() != CompanionPhase::playing;
  };
  ASSERT_TRUE(runUntil(waitsOffline)) << "nothing installed: it waits, offline";
  ASSERT_TRUE(runUntil([&] { return !starts.empty() && starts.back().first == 103; }));
  EXPECT_FALSE(starts.back().second);
  desktop->retry(103);
  settle();
  ASSERT_TRUE(runUntil(waitsOffline)) << "Try Again keeps saying why";
  EXPECT_EQ(stateRequests(), states) << "offline, the service is not asked";
  EXPECT_EQ(downloads(), files);

  reachability(true);
  ASSERT_TRUE(playsInItsWindow(103)) << "it plays once the link returns";
  EXPECT_GT(downloads(), files);
  EXPECT_TRUE(playsInItsWindow(101));
}

// Three pets play while the link is cut for 4 s, a minute and three
// minutes (the virtual clocks move over each cut, so the desktop's pet list
// is due again at the longer cuts' ends), and the link returns with nothing
// else happening on the screen: each pet asks the service for its state
// once, within a second.
TEST_F(OfflineStartTest, EveryPlayingPetAsksItsStateOnceAtEachLinkUp) {
  const Ids pets{101, 102, 103};
  ASSERT_NO_FATAL_FAILURE(playAll(pets));
  for (const auto cut : {4s, 60s, 180s}) {
    SCOPED_TRACE(std::to_string(cut.count()) + " s cut");
    reachability(false);
    clock.clock.advance(cut);
    settle();
    expectOneStateRequestEachAfter(pets, [] { setLink(true); });
  }
}

// The pets reach the service over HTTP/2 through a TLS front (nghttpx) at
// the far end of the link, as a real service is reached, and the cut is the
// silent kind of far_end_test_support.h. The service stays in this program:
// the front passes each request through a unix socket, which no network
// namespace divides, to a relay (a second nghttpx) beside the service, so
// that only the pets' requests cross the link (their files come from the
// service over the loopback).
class OfflineStartThroughAFrontTest : public OfflineStartTest {
 protected:
  void placeService() override {
    if (!proxyInstalled()) GTEST_SKIP() << "nghttpx is missing";
    const fs::path folder = suiteFolder();
    makeFrontCertificate(folder);
    const QString socket = QString::fromStdString((folder / "service.sock").string());
    relay_.start("", QStringList{"--frontend=unix:" + socket + ";no-tls"} +
                         toLocalService(service_->port(), service_->caPath()));
    front_.start(far_->enter(), frontArguments(folder, QStringLiteral("h2"))
                                    << "--backend=unix:" + socket);
    ASSERT_TRUE(runUntil([&] {
      QTcpSocket probe;
      probe.connectToHost(QString::fromLatin1(kFrontHost), kFrontPort);
      return fs::exists(socket.toStdString()) && probe.waitForConnected(100);
    })) << "the front does not listen";
    // A far end without its address must stay silent, whatever an earlier
    // test's link changes did to the neighbour tables.
    pinNeighbours(*far_);
    apiOrigin = QStringLiteral("https://%1:%2").arg(kFrontHost).arg(kFrontPort).toStdString();
    alsoTrusted = folder / "front.pem";
  }

  void TearDown() override {
    held_->release();
    OfflineStartTest::TearDown();
  }

  // Holds back the next state request until the test ends.
  std::shared_ptr<local_service::Gate> holdTheNextStateRequest() {
    local_service::Step held = local_service::Step::pass();
    held.gate = held_;
    service_->script(kStatePath, held);
    return held_;
  }

  std::shared_ptr<local_service::Gate> held_ = std::make_shared<local_service::Gate>();
  Proxy relay_;
  Proxy front_;
};

// Three pets play; one's state request is under way when the link goes
// silent for 4 s, so that the pet gives it up while nothing crosses the
// link and the one HTTP/2 connection to the front backs off. When the link
// returns, each pet asks for its state once, within a second, instead of
// waiting for that connection's next retransmission.
TEST_F(OfflineStartThroughAFrontTest, EveryPlayingPetAsksItsStateOnceAtLinkUpAfterASilentCut) {
  const Ids pets{101, 102, 103};
  ASSERT_NO_FATAL_FAILURE(playAll(pets));
  const auto gate = holdTheNextStateRequest();
  // The pets' next polls are due.
  clock.clock.advance(*std::max_element(clock.delays.begin(), clock.delays.end()));
  ASSERT_TRUE(runUntil([&] { return gate->waitUntilHeld(0ms); }));

  const auto cut = std::chrono::steady_clock::now();
  cutLinkSilently(*far_);
  seenEverywhere(false);
  runUntil([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     cut + 4s - std::chrono::steady_clock::now()));
  expectOneStateRequestEachAfter(pets, [&] { restoreLink(*far_); });
}

}  // namespace
}  // namespace companions
