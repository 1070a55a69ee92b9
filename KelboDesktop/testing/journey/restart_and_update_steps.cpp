// The end and the return: the program quits through its staged
// termination, from the menu and on SIGTERM, leaves its state whole and
// comes back signed in with its pets where they were; then it takes the
// newer build the local service's feed offers, from the settings page to
// the relaunch from the same install. Every place clicked is an offset in
// the main window at kMainWindowSize, read from the journey's screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.h"
#include "testing/journey/main_window_places.h"
#include "testing/journey/restart_and_update_program.h"
#include "testing/journey/restart_and_update_state.h"
#include "testing/journey/steps.h"

namespace journey {
namespace {

namespace fs = std::filesystem;

// The first title of the menu bar: the application's menu, whose last item
// is Quit.
constexpr QPoint kApplicationMenu{20, 8};
constexpr QRect kApplicationMenuItems{10, 30, 160, 120};
// The settings page's about row (name and version) and its update button.
constexpr QRect kAboutRow{330, 742, 640, 32};
constexpr QPoint kCheckForUpdates{643, 786};
constexpr int kDrawnAboutRow = 200;
// The version's text changes in a few digits only.
constexpr int kChangedVersion = 20;

// The staged termination ends within seconds; a start restores the
// session, the pets' layout and their first clips.
constexpr auto kQuitTime = 30s;
constexpr auto kComeBackTime = 45s;
// Download, signature check, unpacking and the relaunch of a small build.
constexpr auto kUpdateTime = 90s;

// The archive the world publishes is named after the build it holds.
const QRegularExpression kArchiveName("^kelbo-(\\d+)\\.tar\\.xz$");
constexpr const char* kFeedPath = "/updates/feed";
// The intent a relaunch after an update takes once, and what it reports.
constexpr const char* kRestartIntent = "update-restart.json";
constexpr const char* kUpdateResult = "desktop_update_result";
constexpr auto kReportTime = 20s;
// What the staged termination logs about a stage it waits for long.
constexpr const char* kTerminationWaiting = "Kelbo termination: still waiting";

QRect inMainWindow(Journey& journey, const QRect& rect) {
  return rect.translated(journey.mainWindow().topLeft());
}

QImage area(Journey& journey, const QRect& rect) { return journey.screenshot().copy(rect); }

void settle(Journey& journey, std::chrono::milliseconds time = 700ms) {
  journey.waitUntil([] { return false; }, time);
}

// What a user sees of the program before it goes: which pets are out, and
// how many times a browser was opened for it.
struct Before {
  QList<QRect> pets;
  int browserOpens = 0;
};

Before lookBeforeLeaving(Journey& journey, const char* when) {
  Before before{petWindows(journey), browserOpens(journey)};
  EXPECT_FALSE(before.pets.isEmpty()) << "no pet plays " << when;
  return before;
}

// Opens the application menu and takes its last item, once the menu is
// drawn over the page below its title.
void quitThroughTheMenu(Journey& journey) {
  const QRect menu = inMainWindow(journey, kApplicationMenuItems);
  const QImage page = area(journey, menu);
  journey.clickInMainWindow(kApplicationMenu);
  EXPECT_TRUE(journey.waitUntil([&] { return differ(page, area(journey, menu)); }, 10s))
      << "the application menu did not open";
  journey.key("Up");
  journey.key("Return");
}

// The staged termination ended the program with status 0 and left its
// state whole; its log shows no stage it waited for.
void expectQuitCleanly(Journey& journey, std::optional<int> status, const char* how) {
  EXPECT_EQ(status, 0) << "the program quit " << how << " with another status; its log:\n"
                       << journey.programLog().toStdString();
  EXPECT_FALSE(journey.programLog().contains(kTerminationWaiting));
  expectStateWholeAfterQuit(journey);
}

// Signed in without the browser, the same pets back where they were.
void expectComeBack(Journey& journey, const Before& before) {
  EXPECT_TRUE(journey.waitUntil([&] { return signedInShown(journey); }, kComeBackTime))
      << "the program did not come back signed in";
  EXPECT_EQ(browserOpens(journey), before.browserOpens) << "the browser was opened to sign in";
  EXPECT_TRUE(journey.waitUntil(
      [&] {
        const QList<QRect> pets = petWindows(journey);
        return samePetsInPlace(before.pets, pets) && petsDrawn(journey.screenshot(), pets);
      },
      kComeBackTime))
      << "the pets were at " << describe(before.pets) << ", now at "
      << describe(petWindows(journey));
}

constexpr const char* kSessionEnd = "desktop_session_end";

int eventsNamed(Journey& journey, const QString& name) {
  const auto events = journey.collectedEvents();
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [&](const auto& event) { return event.name == name; }));
}

// The sessions whose end the collector heard of, but not as the last event
// the program recorded in them.
std::vector<std::string> sessionsGoingOnAfterTheirEnd(Journey& journey) {
  const auto events = journey.collectedEvents();
  std::vector<std::string> late;
  for (const auto& end : events) {
    if (end.name != kSessionEnd) continue;
    const QJsonValue session = end.parameters.value("session_id");
    const bool after = std::any_of(events.begin(), events.end(), [&](const auto& event) {
      return event.parameters.value("session_id") == session && event.recordedAt > end.recordedAt;
    });
    if (after) late.push_back(session.toString().toStdString());
  }
  return late;
}

void quitAndStartAgain(Journey& journey, const char* how,
                       const std::function<std::optional<int>()>& quit) {
  const Before before = lookBeforeLeaving(journey, how);
  expectQuitCleanly(journey, quit(), how);
  journey.startProgram();
  if (!journey.programRunning()) return;
  expectComeBack(journey, before);
  journey.saveScreenshot(QString("07-back-after-") + how);
}

// The build the world's feed offers, from its archive's name; none when
// the world publishes no update.
std::optional<QString> offeredBuild() {
  const QDir updates(QString(KELBO_JOURNEY_WORLD) + "/updates");
  for (const QString& name : updates.entryList(QDir::Files)) {
    const auto match = kArchiveName.match(name);
    if (match.hasMatch()) return match.captured(1);
  }
  return std::nullopt;
}

// The about row, once the settings page has drawn it.
QImage aboutRow(Journey& journey) {
  journey.clickInMainWindow(kSettingsItem);
  const QRect row = inMainWindow(journey, kAboutRow);
  EXPECT_TRUE(journey.waitUntil(
      [&] { return pixelsUnlike(journey.screenshot(), row, kPageBackground) > kDrawnAboutRow; },
      10s))
      << "the settings page shows no about row";
  settle(journey);
  return area(journey, row);
}

// Waits for the update card's primary button other than `other`.
std::optional<QRect> nextCardButton(Journey& journey, std::optional<QRect> other,
                                    std::chrono::milliseconds timeout) {
  std::optional<QRect> found;
  journey.waitUntil(
      [&] {
        found = updateCardButton(journey, journey.screenshot());
        return found && found != other;
      },
      timeout);
  return found != other ? found : std::nullopt;
}

// Check, download, restart: each a click on the card the settings page's
// button opened. The restart ends the program, which the installer
// relaunches from the same path; returns the new process.
std::optional<pid_t> takeTheUpdate(Journey& journey, const QString& build) {
  const auto running = installedProgram(journey);
  if (!running) {
    ADD_FAILURE() << "no installed program runs";
    return std::nullopt;
  }
  journey.clickInMainWindow(kCheckForUpdates);
  const auto download = nextCardButton(journey, std::nullopt, 15s);
  if (!download) {
    ADD_FAILURE() << "the update card offers no download";
    return std::nullopt;
  }
  journey.saveScreenshot("08-update-found");
  journey.click(download->center());

  // Staged beside the install once downloaded, checked and unpacked.
  const fs::path ready = journey.install().parent_path() / ".kelbo.ready";
  if (!journey.waitUntil([&] { return fs::exists(ready); }, kUpdateTime)) {
    ADD_FAILURE() << "build " << build.toStdString() << " was not staged at " << ready;
    return std::nullopt;
  }
  // The card's next button restarts into the update; until it is drawn a
  // click may miss, so it is tried again while the program still runs.
  std::optional<pid_t> relaunched;
  journey.waitUntil(
      [&] {
        relaunched = installedProgram(journey, *running);
        if (relaunched || !runsInstalled(journey, *running)) return relaunched.has_value();
        if (const auto restart = nextCardButton(journey, download, 2s)) {
          journey.saveScreenshot("08-update-ready");
          journey.click(restart->center());
          journey.waitUntil([&] { return !runsInstalled(journey, *running); }, 5s);
        }
        return false;
      },
      kUpdateTime);
  if (!relaunched) ADD_FAILURE() << "no program was relaunched from " << journey.install();
  return relaunched;
}

bool served(Journey& journey, const std::string& path) {
  for (const auto& request : journey.service().requests()) {
    if (request.method == "GET" && request.path == path && request.status == 200) return true;
  }
  return false;
}

// The relaunch took the intent the restart left and reported the update
// installed.
bool reportedInstalled(const Journey& journey, const QString& build) {
  for (const auto& event : journey.collectedEvents()) {
    if (event.name == kUpdateResult && event.parameters.value("update_phase") == "installed" &&
        event.parameters.value("target_build") == build) {
      return true;
    }
  }
  return false;
}

fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions(); }

}  // namespace

void quitAndComeBack(Journey& journey) {
  ASSERT_TRUE(journey.programRunning()) << "the program does not run";
  const int sessionEnds = eventsNamed(journey, kSessionEnd);
  // Signal 0 sends nothing: the program ends by its own Quit.
  quitAndStartAgain(journey, "from-the-menu", [&] {
    quitThroughTheMenu(journey);
    return journey.endProgram(0, kQuitTime);
  });
  if (::testing::Test::HasFatalFailure()) return;
  // By now the size the settings page changed has reached the collector.
  const auto sizes = journey.collectedEvents();
  EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](const Journey::CollectedEvent& event) {
    return event.name == "desktop_size_change" &&
           event.parameters.value("size_points").toVariant().toInt() == 360;
  })) << "the collector has no size change to 360 points";
  quitAndStartAgain(journey, "on-SIGTERM", [&] { return journey.endProgram(SIGTERM, kQuitTime); });
  // Each quit kept its session's end in the analytics' outbox, which the
  // run after it sends: neither is lost.
  EXPECT_TRUE(journey.waitUntil(
      [&] { return eventsNamed(journey, kSessionEnd) == sessionEnds + 2; }, kReportTime))
      << "the collector heard of " << eventsNamed(journey, kSessionEnd) - sessionEnds
      << " of the two sessions' ends";
  EXPECT_EQ(sessionsGoingOnAfterTheirEnd(journey), std::vector<std::string>{})
      << "events were recorded in a session after its end";
}

void updateToTheNewerBuild(Journey& journey) {
  const auto build = offeredBuild();
  ASSERT_TRUE(build) << "the local service's world publishes no update: build the target "
                        "update_build_ahead of the development build first";
  const QString current = configuredBuild(journey);
  ASSERT_LT(current.toInt(), build->toInt())
      << "the install already holds build " << build->toStdString();
  ASSERT_TRUE(journey.programRunning()) << "the program does not run";

  const Before before = lookBeforeLeaving(journey, "before the update");
  const fs::perms installMode = modeOf(journey.install());
  const QImage aboutBefore = aboutRow(journey);
  const auto relaunched = takeTheUpdate(journey, *build);
  ASSERT_TRUE(relaunched);

  // The main window was shown when the update restarted the program.
  ASSERT_TRUE(journey.waitUntil([&] { return journey.mainWindow().isValid(); }, kComeBackTime))
      << "the relaunched program shows no main window; its log:\n"
      << journey.programLog().toStdString();
  placeMainWindow(journey);
  expectComeBack(journey, before);
  journey.saveScreenshot("08-relaunched");

  EXPECT_EQ(configuredBuild(journey).toStdString(), build->toStdString());
  EXPECT_EQ(bundleVersion(journey).toStdString(), build->toStdString());
  EXPECT_EQ(modeOf(journey.install()), installMode) << "the update changed who may run it";
  EXPECT_TRUE(served(journey, kFeedPath));
  EXPECT_TRUE(served(journey, "/updates/kelbo-" + build->toStdString() + ".tar.xz"));
  EXPECT_TRUE(journey.waitUntil([&] { return reportedInstalled(journey, *build); }, kReportTime))
      << "the relaunch did not report the update installed";
  EXPECT_FALSE(fs::exists(dataFolder(journey) / kRestartIntent))
      << "the relaunch did not take its restart intent";
  EXPECT_TRUE(differ(aboutBefore, aboutRow(journey), kChangedVersion))
      << "the about row does not show build " << build->toStdString();
  journey.saveScreenshot("08-about-newer-build");
  journey.clickInMainWindow(kHomeItem);
  settle(journey);
}

}  // namespace journey
