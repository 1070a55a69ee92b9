// The middle of the journey: the running pets controlled from the home page
// and the settings page (pause, hide, locate, size, the dock tile, stop),
// the settings' language and sound, and the works page with an image and a
// movie. Every place clicked is an offset in the main window at
// kMainWindowSize, read from the journey's screenshots.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <optional>
#include <string>

#include "testing/journey/main_window_places.h"
#include "testing/journey/steps.h"

namespace journey {
namespace {

namespace fs = std::filesystem;

// The sidebar's pages.
constexpr QRect kSidebarLabels{50, 105, 150, 120};
// The menu bar's titles.
constexpr QRect kMenuBar{0, 0, 300, 18};

// The home page: the thumbnails of Pebble and Rosie under the carousel,
// and the controls of the selected running pet.
constexpr QPoint kPebbleThumbnail{643, 498};
constexpr QPoint kRosieThumbnail{712, 498};
constexpr QPoint kShowOnDesktop{666, 622};
constexpr QPoint kPauseOrResume{811, 622};
constexpr QPoint kActionsMenu{885, 622};
// Items of the actions menu, below its button, and where they show.
constexpr QPoint kHideItem{915, 644};
constexpr QPoint kStopItem{915, 666};
constexpr QRect kActionItems{895, 634, 100, 44};
// The selected pet's row: its name and its controls.
constexpr QRect kSelectedPetRow{370, 605, 560, 35};

// The settings page.
constexpr QPoint kMuteButton{345, 142};
// The volume slider's handle at the first start's 30 % and at 100 %.
constexpr QPoint kVolumeAtDefault{531, 142};
constexpr QPoint kVolumeAtFull{897, 142};
constexpr QPoint kLanguageMenu{470, 228};
// The size slider's handle at the standard size.
constexpr QPoint kSizeAtStandard{582, 375};
constexpr QPoint kDockMenu{916, 535};
// Rows of the language menu and the dock menu, counted from the first.
constexpr int kSpanishRow = 6;
constexpr int kMochiDockRow = 1;

// The works page: its sections, and cards of the creations' grid and the
// posts' grid.
constexpr QPoint kMyCreations{557, 121};
constexpr QPoint kMyPosts{727, 121};
constexpr QRect kFirstCreationImage{352, 217, 260, 260};
constexpr QPoint kStillCreation{483, 347};
constexpr QPoint kMovieCreation{483, 690};
constexpr QRect kSecondPostImage{553, 168, 160, 160};
constexpr QPoint kMoviePost{837, 250};
constexpr QRect kPostMovie{341, 154, 600, 300};
constexpr QPoint kBackToPosts{383, 46};

constexpr QSize kDockTileSize{128, 128};
// A size change of the settings' page step, twice: from 300 to 360 points.
constexpr double kStandardSize = 300;
constexpr double kEditedSize = 360;
constexpr const char* kMochi = "101";
// Long enough for the pets to have played a clip with sound, most times.
constexpr std::chrono::milliseconds kMutedListening = 12s;

constexpr const char* kCreationsPath = "/api/v1/desktop/profile/creations/list";
constexpr const char* kPostsPath = "/api/v1/desktop/posts/mine/list";
constexpr const char* kPostPath = "/api/v1/desktop/posts/get";
// The movie of the post "Watch this." in the service's default world.
constexpr const char* kPostMovieFile = "/files/works/movie-720p.mp4";

// Lets the program act on input (a page's fade, a menu opening) when
// nothing on the screen tells when it is done.
void idle(Journey& journey, std::chrono::milliseconds time) {
  journey.waitUntil([] { return false; }, time);
}

void clickAndSettle(Journey& journey, QPoint offset) {
  journey.clickInMainWindow(offset);
  idle(journey, 800ms);
}

QImage area(Journey& journey, const QRect& rect) { return journey.screenshot().copy(rect); }

QRect inMainWindow(Journey& journey, const QRect& rect) {
  return rect.translated(journey.mainWindow().topLeft());
}

// Clicks at `offset` and waits until `rect` of the main window shows the
// click's effect, as a user waits for a busy program; false if it never does.
bool clickUntilChanged(Journey& journey, QPoint offset, const QRect& rect) {
  const QRect shown = inMainWindow(journey, rect);
  const QImage before = area(journey, shown);
  journey.clickInMainWindow(offset);
  return journey.waitUntil([&] { return differ(before, area(journey, shown), 40); }, 15s);
}

// Opens the selected pet's actions menu and chooses `item`.
void chooseAction(Journey& journey, QPoint item) {
  ASSERT_TRUE(clickUntilChanged(journey, kActionsMenu, kActionItems))
      << "the actions menu did not open";
  idle(journey, 300ms);
  journey.clickInMainWindow(item);
}

// Chooses row `row` of the combo box at `offset`: opens its list, goes to
// the first row and down from there.
void chooseRow(Journey& journey, QPoint offset, int row) {
  clickAndSettle(journey, offset);
  journey.key("Home");
  for (int i = 0; i < row; ++i) journey.key("Down");
  journey.key("Return");
  idle(journey, 800ms);
}

QList<QRect> petWindows(Journey& journey) { return journey.windows("Desktop Pet"); }

// The tile's title is only in its UTF-8 name, so it is found among the
// windows without a plain name too.
std::optional<QRect> dockTile(Journey& journey) {
  for (const QRect& window : journey.windows("KelboDesktop") + journey.windows("")) {
    if (window.size() == kDockTileSize) return window;
  }
  return std::nullopt;
}

// A pet window keeps the middle of its bottom edge where it stands, while
// its clips and its size change its frame.
QPoint standing(const QRect& window) { return {window.center().x(), window.bottom()}; }

std::optional<QRect> windowStandingAt(const QList<QRect>& windows, QPoint place) {
  for (const QRect& window : windows) {
    if ((standing(window) - place).manhattanLength() < 40) return window;
  }
  return std::nullopt;
}

// Whether the window's pixels change within `timeout`: a playing pet, or a
// movie.
bool changes(Journey& journey, const QRect& window, std::chrono::milliseconds timeout = 8s) {
  QImage before = area(journey, window);
  return journey.waitUntil(
      [&] {
        idle(journey, 300ms);
        const QImage now = area(journey, window);
        const bool changed = differ(before, now);
        before = now;
        return changed;
      },
      timeout);
}

// The windows among `windows` whose pixels stay the same: watched for two
// seconds, and longer (up to eight) while a pet in a quiet clip has not
// moved yet, until at most one stands still.
QList<QRect> stillWindows(Journey& journey, const QList<QRect>& windows) {
  constexpr int kLeastRounds = 8;
  constexpr int kMostRounds = 32;
  QList<QImage> first;
  for (const QRect& window : windows) first.append(area(journey, window));
  QList<QRect> still = windows;
  for (int round = 1; round <= kMostRounds && (round <= kLeastRounds || still.size() > 1);
       ++round) {
    idle(journey, 250ms);
    const QImage shot = journey.screenshot();
    still.clear();
    for (qsizetype i = 0; i < windows.size(); ++i) {
      if (!first[i].isNull() && !differ(first[i], shot.copy(windows[i]))) {
        still.append(windows[i]);
      } else {
        first[i] = QImage();
      }
    }
  }
  return still;
}

// The size the program stored for `pet` in the layout of the signed-in
// account, from its preferences file.
std::optional<double> storedSize(Journey& journey, const char* pet) {
  const fs::path file = journey.home() / ".config" / "app.kelbo.desktop.ini";
  QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
  for (const QString& key : settings.allKeys()) {
    if (!key.startsWith("companion.layout.v1.")) continue;
    const QJsonObject layout = QJsonDocument::fromJson(settings.value(key).toByteArray()).object();
    const QJsonValue size = layout["pets"].toObject()[pet].toObject()["size"];
    if (size.isDouble()) return size.toDouble();
  }
  return std::nullopt;
}

size_t requestsTo(Journey& journey, const std::string& path) {
  const auto requests = journey.service().requests();
  return size_t(std::count_if(requests.begin(), requests.end(),
                              [&](const auto& request) { return request.path == path; }));
}

bool drawn(Journey& journey, const QRect& rect, int pixels) {
  return pixelsUnlike(journey.screenshot(), rect, kPageBackground) > pixels;
}

// Waits for a sound at least `loudness` loud on the sink, started after
// this call. The pets' clips with sound come at random, at times more than
// half a minute apart.
int nextSound(Journey& journey, int loudness, std::chrono::milliseconds timeout = 75s) {
  idle(journey, 1s);
  journey.loudestSampleSinceLastCall();
  int loudest = 0;
  journey.waitUntil(
      [&] {
        loudest = std::max(loudest, journey.loudestSampleSinceLastCall());
        return loudest >= loudness;
      },
      timeout);
  return loudest;
}

void pauseHideAndLocate(Journey& journey) {
  clickAndSettle(journey, kRosieThumbnail);
  ASSERT_EQ(petWindows(journey).size(), 3) << "three pets should be on the desktop";

  clickAndSettle(journey, kPauseOrResume);
  const QList<QRect> still = stillWindows(journey, petWindows(journey));
  ASSERT_EQ(still.size(), 1) << "only the paused pet should stand still";
  const QPoint rosie = standing(still.first());
  journey.saveScreenshot("04-rosie-paused");

  chooseAction(journey, kHideItem);
  EXPECT_TRUE(journey.waitUntil([&] { return petWindows(journey).size() == 2; }, 10s))
      << "the hidden pet's window did not go away";
  EXPECT_FALSE(windowStandingAt(petWindows(journey), rosie)) << "another pet's window went away";

  clickAndSettle(journey, kShowOnDesktop);
  std::optional<QRect> shown;
  EXPECT_TRUE(journey.waitUntil(
      [&] { return (shown = windowStandingAt(petWindows(journey), rosie)).has_value(); }, 10s))
      << "the pet did not come back where it stood";
  clickAndSettle(journey, kPauseOrResume);
  if (shown) {
    EXPECT_GT(pixelsUnlike(journey.screenshot(), *shown, qRgb(0, 0, 0)), 2000);
    EXPECT_TRUE(changes(journey, *shown)) << "the resumed pet does not play";
  }
}

// Mochi, the pet the settings page edits first, grows by two page steps of
// the size slider; the size is stored and its window grows.
void resizeOnTheSettingsPage(Journey& journey) {
  ASSERT_EQ(storedSize(journey, kMochi), kStandardSize);
  const QList<QRect> before = petWindows(journey);
  clickAndSettle(journey, kSettingsItem);
  clickAndSettle(journey, kSizeAtStandard);
  journey.key("Page_Up");
  journey.key("Page_Up");
  EXPECT_TRUE(journey.waitUntil([&] { return storedSize(journey, kMochi) == kEditedSize; }, 10s))
      << "the new size was not stored";

  int grown = 0;
  journey.waitUntil(
      [&] {
        grown = 0;
        for (const QRect& old : before) {
          const auto now = windowStandingAt(petWindows(journey), standing(old));
          if (now && now->width() > old.width() * 1.12 && now->height() > old.height() * 1.12) {
            ++grown;
          }
        }
        return grown == 1;
      },
      10s);
  EXPECT_EQ(grown, 1) << "one pet window should have grown";
  journey.saveScreenshot("04-mochi-grown");
}

// With no pet in the dock there is no tile. Mochi moves into the dock
// tile, which shows and plays it, and back onto the desktop, and the tile
// goes.
void presentInTheDockTile(Journey& journey) {
  ASSERT_FALSE(dockTile(journey)) << "a dock tile with no pet in the dock";
  const qsizetype onDesktop = petWindows(journey).size();

  chooseRow(journey, kDockMenu, kMochiDockRow);
  EXPECT_TRUE(journey.waitUntil([&] { return petWindows(journey).size() == onDesktop - 1; }, 10s))
      << "the pet in the dock still has its desktop window";
  std::optional<QRect> tile;
  ASSERT_TRUE(journey.waitUntil([&] { return (tile = dockTile(journey)).has_value(); }, 10s))
      << "no dock tile with Mochi in the dock";
  EXPECT_TRUE(changes(journey, *tile)) << "the pet in the dock tile does not play";
  journey.saveScreenshot("04-mochi-in-the-dock");

  chooseRow(journey, kDockMenu, 0);
  EXPECT_TRUE(journey.waitUntil([&] { return petWindows(journey).size() == onDesktop; }, 15s))
      << "the pet did not come back to the desktop";
  EXPECT_TRUE(journey.waitUntil([&] { return !dockTile(journey); }, 10s))
      << "the dock tile stayed with no pet in the dock";
}

void stopPebble(Journey& journey) {
  clickAndSettle(journey, kHomeItem);
  ASSERT_TRUE(clickUntilChanged(journey, kPebbleThumbnail, kSelectedPetRow))
      << "Pebble was not selected";
  idle(journey, 800ms);
  chooseAction(journey, kStopItem);
  EXPECT_TRUE(journey.waitUntil([&] { return petWindows(journey).size() == 2; }, 15s))
      << "the stopped pet's window did not go away";
  for (const QRect& window : petWindows(journey)) {
    EXPECT_TRUE(changes(journey, window)) << "a pet that was not stopped does not play";
  }
}

// The language menu's Spanish row retitles the sidebar and the menu bar;
// the first row, the system's language, brings the English texts back.
void switchTheLanguage(Journey& journey) {
  const QRect sidebar = inMainWindow(journey, kSidebarLabels);
  const QRect menus = inMainWindow(journey, kMenuBar);
  const QImage englishSidebar = area(journey, sidebar);
  const QImage englishMenus = area(journey, menus);

  chooseRow(journey, kLanguageMenu, kSpanishRow);
  EXPECT_TRUE(journey.waitUntil([&] { return differ(englishSidebar, area(journey, sidebar)); }, 5s))
      << "the sidebar's texts did not change";
  EXPECT_TRUE(differ(englishMenus, area(journey, menus), 20)) << "the menus' titles did not change";
  journey.saveScreenshot("05-spanish");

  chooseRow(journey, kLanguageMenu, 0);
  EXPECT_TRUE(
      journey.waitUntil([&] { return !differ(englishSidebar, area(journey, sidebar), 0); }, 5s))
      << "the sidebar is not in English again";
  EXPECT_FALSE(differ(englishMenus, area(journey, menus), 0)) << "the menus are not in English";
}

// Muting silences the sink, unmuting brings the pets' sound back, and full
// volume plays it louder than the first start's volume.
void changeTheSound(Journey& journey) {
  clickAndSettle(journey, kMuteButton);
  idle(journey, 1s);
  journey.loudestSampleSinceLastCall();
  idle(journey, kMutedListening);
  EXPECT_EQ(journey.loudestSampleSinceLastCall(), 0) << "sound reached the sink while muted";

  clickAndSettle(journey, kMuteButton);
  const int standard = nextSound(journey, 1);
  ASSERT_GT(standard, 0) << "no pet sound reached the sink after unmuting";

  clickAndSettle(journey, kVolumeAtDefault);
  journey.key("End");
  EXPECT_GE(nextSound(journey, standard * 2), standard * 2)
      << "full volume is not louder than " << standard;

  const QPoint window = journey.mainWindow().topLeft();
  journey.drag(window + kVolumeAtFull, window + kVolumeAtDefault);
}

// Opens the sheet of the creation at `at`, titled `title`, checks that it
// is drawn (and plays, for a movie), then closes it with Escape.
void openTheSheet(Journey& journey, QPoint at, const QString& title, bool plays,
                  const QString& shot) {
  journey.clickInMainWindow(at);
  QList<QRect> sheet;
  EXPECT_TRUE(journey.waitUntil([&] { return !(sheet = journey.windows(title)).isEmpty(); }, 10s))
      << "the sheet " << title.toStdString() << " did not open";
  if (!sheet.isEmpty()) {
    EXPECT_TRUE(journey.waitUntil([&] { return drawn(journey, sheet.first(), 80000); }, 10s))
        << title.toStdString() << " is not drawn";
    if (plays) {
      EXPECT_TRUE(changes(journey, sheet.first(), 10s)) << "the movie does not play";
    }
    journey.saveScreenshot(shot);
  }
  journey.key("Escape");
  EXPECT_TRUE(journey.waitUntil([&] { return journey.windows(title).isEmpty(); }, 5s))
      << "Escape did not close the sheet " << title.toStdString();
}

// Clicks `control`, which lists `what` from `path`, and waits until the
// list is asked for and the picture in `image` has `pixels` drawn.
void openTheList(Journey& journey, QPoint control, const char* path, const char* what,
                 const QRect& image, int pixels) {
  const size_t listed = requestsTo(journey, path);
  clickAndSettle(journey, control);
  EXPECT_TRUE(journey.service().waitForRequests(listed + 1, path, 15s))
      << "the " << what << " were not asked for";
  const QRect picture = inMainWindow(journey, image);
  EXPECT_TRUE(journey.waitUntil([&] { return drawn(journey, picture, pixels); }, 15s))
      << "the " << what << "' grid shows no picture";
  journey.saveScreenshot(QString("06-") + what);
}

void openTheCreations(Journey& journey) {
  openTheList(journey, kWorksItem, kCreationsPath, "creations", kFirstCreationImage, 40000);

  openTheSheet(journey, kStillCreation, "Morning stretch", false, "06-picture");
  openTheSheet(journey, kMovieCreation, "Happy dance", true, "06-movie");
}

void openThePosts(Journey& journey) {
  openTheList(journey, kMyPosts, kPostsPath, "posts", kSecondPostImage, 15000);

  const size_t opened = requestsTo(journey, kPostPath);
  clickAndSettle(journey, kMoviePost);
  EXPECT_TRUE(journey.service().waitForRequests(opened + 1, kPostPath, 15s))
      << "the post was not asked for";
  EXPECT_TRUE(journey.service().waitForRequests(1, kPostMovieFile, 15s))
      << "the post's movie was not downloaded";
  const QRect movie = inMainWindow(journey, kPostMovie);
  EXPECT_TRUE(journey.waitUntil([&] { return drawn(journey, movie, 100000); }, 15s))
      << "the post's movie is not drawn";
  journey.saveScreenshot("06-post-movie");

  clickAndSettle(journey, kBackToPosts);
  clickAndSettle(journey, kMyCreations);
}

}  // namespace

void controlThePets(Journey& journey) {
  pauseHideAndLocate(journey);
  if (::testing::Test::HasFatalFailure()) return;
  resizeOnTheSettingsPage(journey);
  if (::testing::Test::HasFatalFailure()) return;
  presentInTheDockTile(journey);
  if (::testing::Test::HasFatalFailure()) return;
  stopPebble(journey);
}

void changeTheSettings(Journey& journey) {
  clickAndSettle(journey, kSettingsItem);
  switchTheLanguage(journey);
  changeTheSound(journey);
  clickAndSettle(journey, kHomeItem);
}

void browseTheWorks(Journey& journey) {
  openTheCreations(journey);
  openThePosts(journey);
  clickAndSettle(journey, kHomeItem);
  EXPECT_EQ(petWindows(journey).size(), 2);
}

}  // namespace journey
