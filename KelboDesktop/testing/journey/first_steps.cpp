// The first steps of the journey: the first start on the sign-in page, the
// sign-in through the browser as the demo account, and three pets started
// from the home page.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/journey/main_window_places.h"
#include "testing/journey/steps.h"

namespace journey {
namespace {

namespace fs = std::filesystem;

// Places in the main window at kMainWindowSize, from its screenshots.
constexpr const char* kLoginPath = "/api/v1/desktop/auth/login";

// The home page: the strip of pet thumbnails under the carousel, in the
// world's order, and the selected pet's Start button in the panel below.
struct HomePet {
  const char* id;
  QPoint thumbnail;
};
constexpr HomePet kHomePets[] = {{"101", {572, 498}}, {"102", {643, 498}}, {"103", {712, 498}}};
constexpr QRect kStartArea{811, 607, 86, 30};
constexpr QRect kPanelName{380, 600, 200, 40};
// Pixels of a button's label and face at least; an empty panel has none.
constexpr int kDrawnButtonPixels = 100;
// Playing is watched over this many shots this far apart: the clips last a
// second, so the pets pass from clip to clip several times meanwhile, and
// a clip that fails to play leaves its pet still or gone.
constexpr int kPlaybackShots = 12;
// Distinct clips each pet has fetched once it plays: its first loop and a
// way out of it. Later clips come as the service finishes them, on the
// program's back-off, too late for a step to wait for.
constexpr size_t kFirstClips = 2;
// Louder than the null sink's silence and dithering.
constexpr int kAudibleSample = 300;

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every file under `folder` (and the extra files) holding one of `secrets`.
std::vector<fs::path> filesHolding(const fs::path& folder, const std::vector<std::string>& secrets,
                                   const std::vector<fs::path>& extra = {}) {
  std::vector<fs::path> files = extra;
  for (const auto& entry :
       fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::vector<fs::path> holding;
  for (const auto& file : files) {
    const std::string text = readFile(file);
    for (const auto& secret : secrets) {
      if (text.find(secret) != std::string::npos) {
        holding.push_back(file);
        break;
      }
    }
  }
  return holding;
}

// The credentials item the program keeps in the session's secret store.
QJsonObject storedCredentials() {
  QProcess tool;
  tool.start("secret-tool", {"lookup", "account", "credentials"});
  if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return {};
  return QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
}

// The clips of `pet` whose video the program fetched, with how many times
// each was fetched and the worst status it got.
struct ClipFetches {
  std::map<std::string, int> count;
  int worstStatus = 200;
};
ClipFetches clipFetches(Journey& journey, const std::string& pet) {
  ClipFetches fetches;
  const std::regex video("/media/companions/" + pet + "/([^/]+)/video\\.mp4");
  for (const auto& request : journey.service().requests()) {
    std::smatch clip;
    if (!std::regex_match(request.path, clip, video)) continue;
    ++fetches.count[clip[1]];
    if (request.status != 200) fetches.worstStatus = request.status;
  }
  return fetches;
}

}  // namespace

void firstStart(Journey& journey) {
  journey.startProgram();
  ASSERT_TRUE(journey.programRunning());
  const QImage shot = journey.screenshot();
  journey.saveScreenshot("01-sign-in-page");

  const QRect window = journey.mainWindow();
  EXPECT_GT(pixelsUnlike(shot, window, kSignInBackground), 5000) << "the main window is not drawn";
  // The two sign-in buttons: a light one with its label, a dark one.
  EXPECT_GT(pixelsUnlike(shot, kGoogleButton, kSignInBackground), 300);
  EXPECT_GT(kAppleButton.width() * kAppleButton.height() -
                pixelsUnlike(shot, kAppleButton, kAppleButtonColour),
            kAppleButton.width() * kAppleButton.height() / 2);
  EXPECT_LT(pixelsUnlike(shot, kSidebarPages, kSignInBackground), 20) << "a sidebar is shown";
  EXPECT_TRUE(journey.windows("Desktop Pet").isEmpty());

  for (const auto& request : journey.service().requests()) {
    EXPECT_FALSE(request.header("authorization")) << request.method << " " << request.path;
    EXPECT_EQ(request.query.find("token"), std::string::npos) << request.path;
  }
}

void signInThroughTheBrowser(Journey& journey) {
  const QImage before = journey.screenshot().copy(kAccountRow);
  journey.click(journey.mainWindow().topLeft() + kGoogleButton.center());

  // The browser opens the service's sign-in page, chooses the demo account
  // and hands the callback to the program, which logs in.
  ASSERT_TRUE(journey.service().waitForRequests(1, kLoginPath, 30s))
      << "no login; the browser's log:\n"
      << readFile(journey.browserLog());
  const std::string browserLog = readFile(journey.browserLog());
  EXPECT_NE(browserLog.find("open " + journey.service().origin() + "/signin/google?state="),
            std::string::npos)
      << browserLog;
  EXPECT_NE(browserLog.find("xdg-open 0"), std::string::npos) << browserLog;

  // The sidebar's account row shows the demo account.
  EXPECT_TRUE(journey.waitUntil(
      [&] {
        const QImage row = journey.screenshot().copy(kAccountRow);
        return differ(before, row, 200) && pixelsUnlike(row, row.rect(), kPageBackground) > 300;
      },
      30s))
      << "the account row did not show";
  journey.saveScreenshot("02-signed-in");

  int logins = 0;
  for (const auto& request : journey.service().requests()) {
    if (request.path == kLoginPath) {
      ++logins;
      EXPECT_EQ(request.status, 200);
    }
  }
  EXPECT_EQ(logins, 1);

  // The secret store holds the credentials the program uses.
  const QJsonObject credentials = storedCredentials();
  const std::string accessToken = credentials["access_token"].toString().toStdString();
  const std::string refreshToken = credentials["refresh_token"].toString().toStdString();
  ASSERT_FALSE(accessToken.empty()) << "no credentials in the secret store";
  ASSERT_FALSE(refreshToken.empty());
  ASSERT_TRUE(journey.waitUntil(
      [&] {
        for (const auto& request : journey.service().requests()) {
          if (request.header("authorization") == "Bearer " + accessToken) return true;
        }
        return false;
      },
      30s))
      << "no request carries the stored access token";

  // Nothing the program wrote, nor its log, holds them in plain text.
  const auto holding = filesHolding(journey.home(), {accessToken, refreshToken},
                                    {journey.artifacts() / "program.log"});
  for (const auto& file : holding) ADD_FAILURE() << file << " holds a token in plain text";
}

void startThreePets(Journey& journey) {
  journey.loudestSampleSinceLastCall();
  // The account row shows before the sign-in page gives way to the home
  // page; a click before the first pet's Start button shows is lost, and
  // the page coming in would pass for the start.
  ASSERT_TRUE(journey.waitUntil(
      [&] {
        const QImage area = journey.screenshot().copy(kStartArea);
        return pixelsUnlike(area, area.rect(), area.pixel(0, 0)) > kDrawnButtonPixels;
      },
      60s))
      << "the home page did not show the first pet's Start button";
  // The first pet is selected when the home page opens; the others are
  // selected from the strip, which shows their names in the panel. Started,
  // a pet's Start button gives way to its controls.
  for (const auto& pet : kHomePets) {
    const QImage before = journey.screenshot().copy(kPanelName);
    journey.click(pet.thumbnail);
    if (&pet != &kHomePets[0]) {
      ASSERT_TRUE(journey.waitUntil(
          [&] { return differ(before, journey.screenshot().copy(kPanelName), 100); }, 15s))
          << "pet " << pet.id << " was not selected";
    }
    const QImage idle = journey.screenshot().copy(kStartArea);
    journey.click(kStartArea.center());
    ASSERT_TRUE(journey.waitUntil(
        [&] { return differ(idle, journey.screenshot().copy(kStartArea), 100); }, 15s))
        << "pet " << pet.id << " was not started";
  }

  // Three pet windows with their pets drawn.
  QList<QRect> pets;
  ASSERT_TRUE(journey.waitUntil(
      [&] {
        pets = journey.windows("Desktop Pet");
        if (pets.size() != 3) return false;
        const QImage shot = journey.screenshot();
        return std::all_of(pets.begin(), pets.end(), [&](const QRect& pet) {
          return pixelsUnlike(shot, pet, qRgb(0, 0, 0)) > kDrawnPetPixels;
        });
      },
      90s))
      << pets.size() << " pet windows drawn";
  journey.saveScreenshot("03-three-pets");

  // Each keeps playing: most successive shots of its window differ, and
  // every one shows it drawn.
  int loudest = 0;
  const std::vector<int> changes = watchPets(journey, pets, kPlaybackShots, [&] {
    loudest = std::max(loudest, journey.loudestSampleSinceLastCall());
  });
  for (int i = 0; i < pets.size(); ++i) {
    EXPECT_GE(changes[i], kPlaybackShots / 2)
        << "the pet at " << pets[i].x() << "," << pets[i].y() << " is still";
  }
  EXPECT_EQ(journey.windows("Desktop Pet").size(), 3);

  // The audible pet's sound clips reach the sink.
  EXPECT_TRUE(journey.waitUntil(
      [&] {
        loudest = std::max(loudest, journey.loudestSampleSinceLastCall());
        return loudest > kAudibleSample;
      },
      30s))
      << "the sink heard nothing louder than " << loudest;

  // No playback failed: every start succeeded, each pet's clips were
  // fetched once each and whole (a clip that failed to decode is prepared
  // again), and the program reported no failure. The collector hears of
  // the starts when the program's outbox sends them.
  for (const auto& pet : kHomePets) {
    EXPECT_TRUE(journey.waitUntil(
        [&] { return journey.collected("desktop_companion_start_result", pet.id); }, 60s))
        << "no start result for pet " << pet.id;
  }
  for (const auto& event : journey.collectedEvents()) {
    if (event.name == "desktop_companion_start_result") {
      EXPECT_EQ(event.parameters["result_type"].toString(), "success")
          << "pet " << event.parameters["character_id"].toString().toStdString();
    }
  }
  for (const auto& pet : kHomePets) {
    EXPECT_TRUE(journey.waitUntil(
        [&] { return clipFetches(journey, pet.id).count.size() >= kFirstClips; }, 30s))
        << "pet " << pet.id << " fetched too few clips";
    const auto fetches = clipFetches(journey, pet.id);
    EXPECT_EQ(fetches.worstStatus, 200) << "pet " << pet.id;
    for (const auto& [clip, times] : fetches.count) {
      EXPECT_EQ(times, 1) << "pet " << pet.id << "'s clip " << clip << " was fetched again";
    }
  }
  const QString log = journey.programLog();
  EXPECT_FALSE(log.contains("fail", Qt::CaseInsensitive)) << log.toStdString();
}

}  // namespace journey
