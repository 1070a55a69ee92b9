// The last step of the journey: faults on the way. The network goes away
// and comes back while the pets play; the access token expires meanwhile,
// so everything the program asks on the way back is rejected at once and
// must wait for one refresh; then the service revokes the session and the
// program must sign the user out cleanly.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testing/journey/fault_network.h"
#include "testing/journey/main_window_places.h"
#include "testing/journey/steps.h"

namespace journey {
namespace {

using local_service::LoggedRequest;

// Places in the main window at kMainWindowSize, from its screenshots: the
// line under the sign-in buttons that says why the user must sign in
// again, and the strip of pet thumbnails on the home page.
constexpr QRect kSignInMessage{398, 690, 304, 25};
constexpr QPoint kPetThumbnails[] = {{572, 498}, {643, 498}};
// The page list's texts and icons; the sign-in page has none there.
constexpr int kSidebarDrawnPixels = 200;
// A line of text is drawn there.
constexpr int kMessagePixels = 200;

// Pets are watched over this many shots while the network is away.
constexpr int kPlaybackShots = 8;
// What the program may take to answer a change it sees at once.
constexpr auto kReaction = 20s;
// Long enough for requests already on their way to arrive.
constexpr auto kSettle = 1500ms;
// The program gives up on an answer that shows no progress for 10 s: the
// refresh is held well within that.
constexpr auto kLongestHold = 5s;

constexpr const char* kRefreshPath = "/api/v1/desktop/auth/refresh";
constexpr const char* kStatePath = "/api/v1/desktop/companion/state/get";
constexpr const char* kSettingsUpdatePath = "/api/v1/desktop/settings/update";
constexpr int kRejected = 401;

QRect inMainWindow(Journey& journey, const QRect& area) {
  return area.translated(journey.mainWindow().topLeft());
}

bool showsSignedIn(Journey& journey, const QImage& shot) {
  return pixelsUnlike(shot, inMainWindow(journey, kSidebarPages), kSignInBackground) >
         kSidebarDrawnPixels;
}

bool showsSignInPage(Journey& journey, const QImage& shot) {
  const QRect button = inMainWindow(journey, kAppleButton);
  const int area = button.width() * button.height();
  return !showsSignedIn(journey, shot) &&
         area - pixelsUnlike(shot, button, kAppleButtonColour) > area / 2;
}

// The credentials item in the session's secret store; empty when none.
QJsonObject storedCredentials() {
  QProcess tool;
  tool.start("secret-tool", {"lookup", "account", "credentials"});
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return {};
  return QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
}

std::vector<LoggedRequest> requestsSince(Journey& journey, size_t mark) {
  auto all = journey.service().requests();
  all.erase(all.begin(), all.begin() + std::min(mark, all.size()));
  return all;
}

std::string bearer(const LoggedRequest& request) {
  return request.header("authorization").value_or("");
}

size_t countOf(const std::vector<LoggedRequest>& requests, const std::string& path, int status) {
  return std::count_if(requests.begin(), requests.end(), [&](const LoggedRequest& request) {
    return request.path == path && request.status == status;
  });
}

std::string describe(const std::vector<LoggedRequest>& requests) {
  std::string text;
  for (const auto& request : requests) {
    text += request.method + " " + request.path + " " + std::to_string(request.status) + " " +
            bearer(request).substr(0, 20) + "\n";
  }
  return text;
}

// The user picks two pets in turn on the home page: whichever was
// selected, the choice changes, and the program saves it on the service.
void choosePets(Journey& journey) {
  journey.clickInMainWindow(kHomeItem);
  for (const auto& thumbnail : kPetThumbnails) {
    journey.waitUntil([] { return false; }, 300ms);
    journey.clickInMainWindow(thumbnail);
  }
}

// Holds the service's answer to the next refresh until released, and
// leaves nothing scripted behind however the step ends.
class HeldRefresh {
 public:
  explicit HeldRefresh(local_service::Service& service)
      : service_(service), gate_(std::make_shared<local_service::Gate>()) {
    auto step = local_service::Step::pass();
    step.gate = gate_;
    service_.script(kRefreshPath, step);
  }
  ~HeldRefresh() {
    gate_->release();
    service_.clearScript();
  }
  HeldRefresh(const HeldRefresh&) = delete;
  HeldRefresh& operator=(const HeldRefresh&) = delete;

  // Waits until the program's refresh is held; from then on the program
  // gives up on it after 10 s.
  bool waitUntilHeld(std::chrono::milliseconds timeout) {
    if (!gate_->waitUntilHeld(timeout)) return false;
    heldAt_ = std::chrono::steady_clock::now();
    return true;
  }
  std::chrono::milliseconds left() const {
    const auto end = heldAt_ + kLongestHold;
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  }
  // Milliseconds since the refresh was held, for failure messages.
  long long heldFor() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 heldAt_)
        .count();
  }
  void release() { gate_->release(); }

 private:
  local_service::Service& service_;
  std::shared_ptr<local_service::Gate> gate_;
  std::chrono::steady_clock::time_point heldAt_;
};

// The network goes away: the pets go on from what is on the disk and the
// user stays signed in.
void loseTheNetwork(Journey& journey, FaultNetwork& network, const QList<QRect>& pets) {
  ASSERT_EQ(network.takeAway(), "");
  const auto changes = watchPets(journey, pets, kPlaybackShots);
  for (int i = 0; i < pets.size(); ++i) {
    EXPECT_GE(changes[i], kPlaybackShots / 2)
        << "offline, the pet at " << pets[i].x() << "," << pets[i].y() << " stood still";
  }
  journey.saveScreenshot("09-offline");
  EXPECT_EQ(journey.windows("Desktop Pet").size(), pets.size());
  EXPECT_TRUE(showsSignedIn(journey, journey.screenshot())) << "offline, the user was signed out";
  EXPECT_FALSE(storedCredentials().isEmpty()) << "offline, the credentials were dropped";
}

// The network comes back after the access token expired: the playing pets
// check their state at once (their preparation goes on from there), the
// user picks a pet meanwhile; every request is rejected and waits for the
// one refresh, then goes again with the new token and is answered.
void comeBackWithAnExpiredToken(Journey& journey, FaultNetwork* network) {
  local_service::Service& service = journey.service();
  const size_t mark = service.requests().size();
  HeldRefresh refresh(service);
  service.expireAccessTokens();

  if (network != nullptr) {
    ASSERT_EQ(network->giveBack(), "");
    ASSERT_TRUE(journey.waitUntil(
        [&] { return countOf(requestsSince(journey, mark), kStatePath, kRejected) > 0; },
        kReaction))
        << "the pets did not check their state when the network came back:\n"
        << describe(requestsSince(journey, mark));
    ASSERT_TRUE(refresh.waitUntilHeld(kReaction)) << "no refresh was asked for:\n"
                                                  << describe(requestsSince(journey, mark));
  }
  choosePets(journey);
  // Without a network to give back, the choice is the first request.
  if (network == nullptr) {
    ASSERT_TRUE(refresh.waitUntilHeld(kReaction)) << "no refresh was asked for:\n"
                                                  << describe(requestsSince(journey, mark));
  }
  // The choice is saved a moment later; it joins the waiting requests when
  // it comes before the held refresh must be answered, or else goes with
  // the new token.
  journey.waitUntil(
      [&] { return countOf(requestsSince(journey, mark), kSettingsUpdatePath, kRejected) > 0; },
      refresh.left());

  // All of them wait for the one refresh, held by the service until now.
  journey.waitUntil([] { return false; },
                    std::min<std::chrono::milliseconds>(kSettle, refresh.left()));
  auto sent = requestsSince(journey, mark);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const LoggedRequest& r) { return r.path == kRefreshPath; }),
            1)
      << "after " << refresh.heldFor() << " ms of the refresh held:\n"
      << describe(sent);
  std::map<std::string, size_t> rejected;
  std::set<std::string> expiredTokens;
  for (const auto& request : sent) {
    if (request.status != kRejected) continue;
    ++rejected[request.path];
    expiredTokens.insert(bearer(request));
  }
  EXPECT_EQ(expiredTokens.size(), 1u) << describe(sent);
  refresh.release();
  rejected.try_emplace(kSettingsUpdatePath, 1);

  // Each goes again with the new token and is answered.
  const auto answeredWithNewToken = [&](const std::vector<LoggedRequest>& requests,
                                        const std::string& path) {
    return std::count_if(requests.begin(), requests.end(), [&](const LoggedRequest& r) {
      return r.path == path && r.status == 200 && !expiredTokens.count(bearer(r));
    });
  };
  EXPECT_TRUE(journey.waitUntil(
      [&] {
        const auto now = requestsSince(journey, mark);
        return std::all_of(rejected.begin(), rejected.end(), [&](const auto& path) {
          return size_t(answeredWithNewToken(now, path.first)) >= path.second;
        });
      },
      kReaction))
      << "the waiting requests were not sent again:\n"
      << describe(requestsSince(journey, mark));
  journey.waitUntil([] { return false; }, kSettle);
  sent = requestsSince(journey, mark);
  std::set<std::string> newTokens;
  int refreshes = 0;
  for (const auto& request : sent) {
    if (request.path == kRefreshPath) {
      ++refreshes;
      EXPECT_EQ(request.status, 200);
    }
    const std::string token = bearer(request);
    if (token.empty() || expiredTokens.count(token)) continue;
    newTokens.insert(token);
    EXPECT_NE(request.status, kRejected) << request.path << " was rejected with the new token";
  }
  EXPECT_EQ(refreshes, 1) << describe(sent);
  ASSERT_EQ(newTokens.size(), 1u) << describe(sent);
  EXPECT_EQ("Bearer " + storedCredentials()["access_token"].toString().toStdString(),
            *newTokens.begin())
      << "the refreshed credentials were not stored";
}

// The service revokes the session; the next request the user causes signs
// them out: the sign-in page, no pet, nothing in the secret store.
void signOutOnRevocation(Journey& journey) {
  local_service::Service& service = journey.service();
  const size_t mark = service.requests().size();
  service.revokeSessions();
  choosePets(journey);

  ASSERT_TRUE(
      journey.waitUntil([&] { return showsSignInPage(journey, journey.screenshot()); }, kReaction))
      << "the sign-in page did not show:\n"
      << describe(requestsSince(journey, mark));
  journey.saveScreenshot("09-signed-out");
  EXPECT_GT(
      pixelsUnlike(journey.screenshot(), inMainWindow(journey, kSignInMessage), kSignInBackground),
      kMessagePixels)
      << "the sign-in page does not say that the session ended";
  EXPECT_TRUE(
      journey.waitUntil([&] { return journey.windows("Desktop Pet").isEmpty(); }, kReaction))
      << journey.windows("Desktop Pet").size() << " pet windows stayed";
  EXPECT_TRUE(journey.waitUntil([] { return storedCredentials().isEmpty(); }, kReaction))
      << "the secret store still holds the credentials";

  // One refresh was tried and refused; nothing signed was sent after the
  // sign-out.
  const size_t signedOutAt = service.requests().size();
  journey.waitUntil([] { return false; }, kSettle);
  const auto sent = requestsSince(journey, mark);
  EXPECT_EQ(countOf(sent, kRefreshPath, kRejected), 1u) << describe(sent);
  EXPECT_EQ(countOf(sent, kRefreshPath, 200), 0u) << describe(sent);
  for (const auto& request : requestsSince(journey, signedOutAt)) {
    EXPECT_EQ(bearer(request), "") << request.path << " was sent signed after the sign-out";
  }
}

}  // namespace

void weatherTheFaults(Journey& journey) {
  ASSERT_TRUE(journey.programRunning()) << "the program does not run";
  ASSERT_EQ(journey.mainWindow().size(), kMainWindowSize) << "the main window's places moved";
  const QList<QRect> pets = journey.windows("Desktop Pet");
  ASSERT_FALSE(pets.isEmpty()) << "no pet plays";
  ASSERT_TRUE(showsSignedIn(journey, journey.screenshot())) << "not signed in";
  ASSERT_FALSE(storedCredentials().isEmpty()) << "no credentials in the secret store";

  QString why;
  auto network = FaultNetwork::fromEnvironment(journey.service().port(), why);
  if (network) {
    loseTheNetwork(journey, *network, pets);
    if (testing::Test::HasFatalFailure()) return;
  } else {
    std::cout << "[   NOTE   ] the network stays: " << why.toStdString() << "\n";
  }
  comeBackWithAnExpiredToken(journey, network ? &*network : nullptr);
  if (testing::Test::HasFatalFailure()) return;
  signOutOnRevocation(journey);
  if (testing::Test::HasFatalFailure()) return;

  EXPECT_EQ(journey.endProgram(), 0) << journey.programLog().toStdString();
}

}  // namespace journey
