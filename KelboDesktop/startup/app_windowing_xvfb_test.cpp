// The windowing on a real X display: the main window's frame, the menus
// before and after the window, the shell inside it, size edits of the
// application-wide default, the restart intent at launch, the dock tile,
// a window only while a pet is in the dock, and the tray icon: embedded by
// a tray host started after it, legible on tint2's dark and on a white
// panel, and in the colour a tray asks its icons in. The services are the
// program's own, composed over the local service.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "account/session_credentials.h"
#include "companions.h"
#include "companions/companion_controller.h"
#include "companions/companion_instance.h"
#include "companions/companion_preferences.h"
#include "companions/companion_workspace.h"
#include "design/controls/glass_surface.h"
#include "design/ui_environment.h"
#include "main-window/account_download_guide.h"
#include "main-window/app_shell.h"
#include "main-window/app_sidebar.h"
#include "main-window/companion_controls.h"
#include "main-window/companion_home.h"
#include "main-window/companion_settings.h"
#include "main-window/language_picker.h"
#include "main-window/login_view.h"
#include "main-window/pet_carousel.h"
#include "main-window/shell_state.h"
#include "main-window/workspace_pages.h"
#include "platform/json/decoding.h"
#include "platform/settings/settings_file.h"
#include "presentation/dock_tile.h"
#include "presentation/pet_panel.h"
#include "presentation/pet_view.h"
#include "session/desktop_app_session.h"
#include "startup/app_services_fixture.h"
#include "startup/app_windowing.h"
#include "startup/main_window.h"
#include "testing/contrast.h"
#include "testing/event_loop.h"
#include "testing/window_manager.h"
#include "update/update_restart_store.h"

namespace startup {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<platform::settings::SettingsFile> freshDefaults(const QTemporaryDir& dir) {
  return std::make_shared<platform::settings::SettingsFile>(dir.path().toStdString() +
                                                            "/defaults.json");
}

QRect availableArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

TEST(MainWindowFrame, OpensCentredAtItsSizeAndComesBackWhereItWas) {
  QTemporaryDir dir;
  auto defaults = freshDefaults(dir);
  QRect moved;
  {
    MainWindow window("Kelbo", defaults);
    window.showAndActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Kelbo");
    EXPECT_EQ(window.size(), MainWindow::kContentSize);
    EXPECT_EQ(window.geometry().center(), availableArea().center())
        << "centred on the primary screen's available area";

    // The window cannot be made smaller than its minimum.
    window.resize(500, 300);
    testing_support::settle();
    EXPECT_EQ(window.size(), MainWindow::kMinimumSize);

    window.setGeometry(100, 80, 900, 640);
    testing_support::settle();
    moved = window.geometry();
    window.close();
    EXPECT_FALSE(window.isVisible());
  }
  MainWindow again("Kelbo", defaults);
  again.showAndActivate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  EXPECT_EQ(again.geometry(), moved);
}

// Where the window first opens: centred at its opening size where its
// frame stays clear of the dock tile's place at the foot of the area, else
// above that place, shorter as far as its minimum allows.
TEST(MainWindowFrame, FirstOpensClearOfTheDockTilesPlace) {
  struct Case {
    const char* name;
    QRect area;
    QRect expected;
  };
  const Case cases[] = {
      {"a large screen: centred", {0, 0, 1920, 1050}, {550, 235, 820, 580}},
      {"a second screen with a panel on top: centred",
       {1920, 30, 1920, 1170},
       {2470, 325, 820, 580}},
      {"centred would reach the tile: above it", {0, 0, 1600, 800}, {390, 26, 820, 580}},
      {"a laptop with a panel: shorter", {0, 0, 1366, 738}, {273, 0, 820, 570}},
      {"720 lines: at its minimum height", {0, 0, 1280, 720}, {230, 0, 820, 560}},
      {"too short for the minimum: at the top", {0, 24, 1280, 666}, {230, 24, 820, 560}},
  };
  for (const Case& c : cases) {
    const QRect tile = presentation::DockTile::frameIn(c.area);
    const QRect placed = MainWindow::firstPlacement(c.area, tile);
    EXPECT_EQ(placed, c.expected) << c.name;
    if (tile.top() - c.area.top() >=
        MainWindow::kMinimumSize.height() + MainWindow::kFrameAllowance) {
      EXPECT_LT(placed.bottom() + MainWindow::kFrameAllowance, tile.top()) << c.name;
    }
  }
  EXPECT_EQ(MainWindow::firstPlacement({0, 0, 1280, 720}, std::nullopt), QRect(230, 70, 820, 580))
      << "with no place to keep clear: centred";
}

class WindowingTest : public testing_support::AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    design::Accessibility::shared().setSettings({.reduceMotion = true});
    services_ =
        std::make_unique<AppServices>(AppServices::AuthenticationWindow{}, servicesEnvironment());
  }
  virtual AppServicesEnvironment servicesEnvironment() { return environment(); }
  // As the staged termination ends the services: the pets, the desktop
  // session, then the infrastructure, whose REST client lets its requests
  // in flight go before it is destroyed.
  void TearDown() override {
    windowing_.reset();
    testing_support::finish(services_->companions().shutdown());
    services_->desktop().shutdown();
    bool closed = false;
    services_->infrastructure().shutdown([&closed] { closed = true; });
    EXPECT_TRUE(testing_support::runUntil([&closed] { return closed; }));
    services_.reset();
    testing_support::settle();
  }

  AppWindowing& windowing(presentation::DockTile* tile = nullptr) {
    WindowingCommands commands;
    commands.mainWindowClosed = [this] { ++closes_; };
    commands.applyingCloudSettings = [this] { return applyingCloudSettings_; };
    AppServices& s = *services_;
    windowing_ = std::make_unique<AppWindowing>(
        WindowingServices{s.options(), s.strings(), s.infrastructure(), s.account(),
                          s.preferences(), s.defaultSize(), s.companions(), s.desktop(), s.works(),
                          s.updates(), state_, s.defaults(), tile},
        std::move(commands));
    return *windowing_;
  }

  // The windowing with its menus, and its tray icon shown (embedded once a
  // tray runs).
  QSystemTrayIcon* presentTrayIcon() {
    AppWindowing& w = windowing();
    w.createMenu();
    w.applyPresence();
    return w.trayIcon();
  }

  std::unique_ptr<AppServices> services_;
  main_window::ShellState state_;
  std::unique_ptr<AppWindowing> windowing_;
  int closes_ = 0;
  bool applyingCloudSettings_ = false;
};

TEST_F(WindowingTest, MenusExistBeforeTheWindowAndMoveIntoIt) {
  AppWindowing& w = windowing();
  EXPECT_EQ(w.applicationDockMenu(), nullptr) << "no dock menu before the menus are built";
  w.createMenu();
  QMenuBar* early = w.menuBar();
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(w.mainWindow(), nullptr);
  auto first = w.applicationDockMenu();
  auto second = w.applicationDockMenu();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first.get(), w.menu());
  EXPECT_EQ(first->actions().size(), w.menu()->actions().size());

  w.showMain();
  QMainWindow* window = w.mainWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->menuBar(), early);
  EXPECT_EQ(window->windowTitle().toStdString(), services_->options().configuration().displayName);
  EXPECT_EQ(window->menuBar()->actions()[0]->text().toStdString(),
            services_->options().configuration().displayName);
  EXPECT_EQ(window->size(), MainWindow::kContentSize);
  EXPECT_NE(qobject_cast<main_window::LoginView*>(w.shell()->signInPage()), nullptr)
      << "nobody is signed in";

  // A rebuild replaces the window's menu bar.
  w.createMenu();
  EXPECT_NE(window->menuBar(), early);
}

TEST_F(WindowingTest, ClosingHidesTheWindowAndOpenShowsTheSameOne) {
  AppWindowing& w = windowing();
  w.createMenu();
  w.showMain();
  QMainWindow* window = w.mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QWidget* shell = w.shell();
  window->close();
  testing_support::settle();
  EXPECT_EQ(closes_, 1);
  EXPECT_FALSE(w.mainWindowVisible());
  // "open" from the companion menu.
  w.menu()->actions()[0]->trigger();
  EXPECT_EQ(w.mainWindow(), window);
  EXPECT_EQ(w.shell(), shell);
  EXPECT_TRUE(w.mainWindowVisible());
}

TEST_F(WindowingTest, DefaultSizeEditsStoreOnlyAtTheReleaseOfAChange) {
  windowing();
  companions::CompanionPreferences& preferences = services_->preferences();
  const double start = preferences.saved().size;
  struct Case {
    const char* name;
    std::vector<double> previews;
    double expected;
    bool stored;
  };
  const Case cases[] = {
      {"drag to 250.4", {260, 250.4}, 250, true},
      {"back where it started", {270, 250}, 250, false},
      {"outside the sizes", {500, 120}, 250, false},
  };
  EXPECT_NE(start, 250);
  for (const Case& c : cases) {
    services_->defaults()->remove(companions::CompanionPreferences::kKey);
    for (double size : c.previews) services_->defaultSize().preview(size);
    EXPECT_FALSE(services_->defaults()->contains(companions::CompanionPreferences::kKey))
        << c.name << ": a preview is not stored";
    services_->defaultSize().commit();
    EXPECT_EQ(preferences.saved().size, c.expected) << c.name;
    EXPECT_EQ(services_->defaults()->contains(companions::CompanionPreferences::kKey), c.stored)
        << c.name;
  }
}

TEST_F(WindowingTest, ARestartIntentForThisBuildDecidesTheWindowAndIsGone) {
  const fs::path file = services_->options().library() / "update-restart.json";
  update::UpdateRestartIntent intent;
  intent.targetBuild = services_->options().configuration().buildNumber;
  intent.mainWindowVisible = false;
  intent.createdAt = update::referenceSeconds(std::chrono::system_clock::now()) - 5;
  update::UpdateRestartStore(file).save(intent);
  AppWindowing& w = windowing();
  w.configureUpdateRecovery();
  EXPECT_FALSE(w.launchWindowVisible());
  EXPECT_FALSE(fs::exists(file));
}

// Whether the application has taken a release of `key`, from any window,
// since this was made.
class KeyReleases : public QObject {
 public:
  explicit KeyReleases(Qt::Key key) : key_(key) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  bool seen() const { return seen_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == key_) {
      seen_ = true;
    }
    return false;
  }

 private:
  Qt::Key key_;
  bool seen_ = false;
};

TEST_F(WindowingTest, ValidationReadsTheServicesAndANewLanguageRebuildsTheMenus) {
  AppWindowing& w = windowing();
  w.createMenu();
  w.showMain();
  auto item = [](QMenu* menu, int index) { return menu->actions()[index]; };
  QMenu* application = w.menuBar()->actions()[0]->menu();
  emit application->aboutToShow();
  // Nobody signed in, no pet, updates off in this build.
  EXPECT_TRUE(item(application, 0)->isEnabled()) << "open";
  EXPECT_FALSE(item(application, 1)->isEnabled()) << "check for updates";
  EXPECT_FALSE(item(application, 3)->isEnabled()) << "hide all";
  EXPECT_FALSE(item(application, 4)->isEnabled()) << "pause all";
  EXPECT_TRUE(item(application, 6)->isEnabled()) << "settings";
  // A sign-out under way disables settings at once: Ctrl+, typed on the
  // X server does nothing until it has ended.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.mainWindow()));
  const QString window = QString::number(w.mainWindow()->winId());
  // Once the application has taken the comma's release, the shortcut has
  // acted or never will; a busy machine can take seconds to deliver it.
  auto typeSettingsShortcut = [&] {
    KeyReleases releases(Qt::Key_Comma);
    QProcess::execute("xdotool", {"key", "--window", window, "ctrl+comma"});
    ASSERT_TRUE(
        testing_support::runUntil([&] { return releases.seen(); }, std::chrono::seconds(30)))
        << "the keys never reached the window";
  };
  state_.setSigningOut(true);
  EXPECT_FALSE(item(application, 6)->isEnabled());
  ASSERT_NO_FATAL_FAILURE(typeSettingsShortcut());
  EXPECT_EQ(state_.route(), main_window::AppRoute::companion);
  state_.setSigningOut(false);
  ASSERT_NO_FATAL_FAILURE(typeSettingsShortcut());
  EXPECT_EQ(state_.route(), main_window::AppRoute::settings);

  const QString englishOpen = w.menu()->actions()[0]->text();
  services_->strings().select("ja");
  w.refreshLocalizedInterface();
  EXPECT_NE(w.menu()->actions()[0]->text(), englishOpen);
  EXPECT_EQ(w.menu()->actions()[0]->text(), services_->strings().text(design::CopyKey::open));
  EXPECT_EQ(w.menuBar()->actions()[1]->text(), services_->strings().text(design::CopyKey::edit));
}

TEST_F(WindowingTest, TheDockTileOffersTheMenuAndBringsTheWindowBack) {
  presentation::DockTile tile;
  AppWindowing& w = windowing(&tile);
  w.createMenu();
  w.applyPresence();
  // As it shows while a pet is in the dock.
  tile.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
  const QPoint centre = tile.mapToGlobal(tile.rect().center());
  auto click = [&](const char* button) {
    QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()),
                                  QString::number(centre.y()), "click", button});
  };
  auto openMenu = [] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMenu*>(top) && top->isVisible()) return qobject_cast<QMenu*>(top);
    }
    return static_cast<QMenu*>(nullptr);
  };
  click("3");
  ASSERT_TRUE(testing_support::runUntil([&] { return openMenu() != nullptr; }));
  EXPECT_NE(openMenu(), w.menu()) << "a copy, not the tray's menu";
  openMenu()->hide();
  testing_support::settle();

  EXPECT_EQ(w.mainWindow(), nullptr);
  click("1");
  ASSERT_TRUE(testing_support::runUntil([&] { return w.mainWindowVisible(); }));
}

// Signed in as the world's demo account, as a restore after a sign-in
// leaves it; the desktop session and the workspace begin as the
// application controller's identity handler begins them.
class SignedInWindowingTest : public WindowingTest {
 protected:
  static constexpr int64_t kDemo = 1001;
  static constexpr const char* kPetsPath = "/api/v1/desktop/pets/list";
  static constexpr const char* kSettingsPath = "/api/v1/desktop/settings/get";
  static constexpr const char* kStatePath = "/api/v1/desktop/companion/state/get";

  // Restoring the account and loading its pets take seconds on a busy
  // machine under the sanitizers; the limit only ends a wait that would
  // never end.
  static constexpr std::chrono::seconds kSignInLimit{60};

  // Signed in, with the account's pets in.
  void signIn() {
    ASSERT_NO_FATAL_FAILURE(beginAccount());
    ASSERT_TRUE(testing_support::runUntil(
        [&] {
          const auto& snapshot = services_->desktop().snapshot();
          return snapshot && !services_->desktop().loading() && !snapshot->pets.empty();
        },
        kSignInLimit))
        << "the account's pets never came";
  }

  // The sign-in's end: the account is restored from its stored credentials
  // and its desktop session and workspace begin; the pets are on their way.
  void beginAccount() {
    const auto minted = service_->mintSession(kDemo);
    auto record = platform::json::decodeText<account::SessionCredentials>(minted.credentialsJson);
    record.local_session_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    record.local_provider = "apple";
    account::CredentialSession& credentials = services_->infrastructure().credentials();
    testing_support::finish(
        credentials.install(record, testing_support::finish(credentials.snapshot()).generation));
    services_->account().restore();
    ASSERT_TRUE(testing_support::runUntil(
        [&] { return services_->account().account().has_value(); }, kSignInLimit))
        << "the account was never restored";
    const account::LocalAccount account = *services_->account().account();
    services_->desktop().begin(account);
    services_->companions().begin(account, std::nullopt);
  }

  // The application controller's wiring of the desktop session's effects.
  void wirePets() {
    companions::CompanionWorkspace& workspace = services_->companions();
    session::DesktopAppSession& desktop = services_->desktop();
    desktop.onPrepare = [&workspace](int64_t pet, std::function<void(bool)> prepared) {
      workspace.start(pet, std::move(prepared));
    };
    desktop.onStopPet = [&workspace](int64_t pet, std::function<void()> stopped) {
      workspace.stop(pet, std::move(stopped));
    };
    desktop.onStop = [&workspace] { workspace.end(); };
  }

  // The main window, showing the home page.
  main_window::CompanionHomeView& showHome() {
    AppWindowing& w = windowing_ ? *windowing_ : windowing();
    w.showMain();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.mainWindow()));
    auto* home = qobject_cast<main_window::CompanionHomeView*>(w.shell()->page());
    EXPECT_NE(home, nullptr);
    return *home;
  }
};

TEST_F(SignedInWindowingTest, TheWindowShowsTheSidebarAndTheRealPages) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  AppWindowing& w = windowing();
  w.createMenu();
  w.showMain();
  QMainWindow* window = w.mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  testing_support::settle();
  main_window::AppShell* shell = w.shell();
  ASSERT_NE(shell->sidebar(), nullptr);
  EXPECT_EQ(shell->sidebar()->width(), main_window::AppShell::kSidebarIdeal);
  EXPECT_NE(qobject_cast<main_window::CompanionHomeView*>(shell->page()), nullptr);
  window->grab().save(QDir::currentPath() + "/windowing-signed-in-820x580.png");

  // The settings command opens the settings page in the same window.
  w.showSettings();
  EXPECT_NE(qobject_cast<main_window::CompanionSettings*>(shell->page()), nullptr);
  EXPECT_EQ(w.mainWindow(), window);

  // At the smallest window the sidebar keeps its bounds.
  window->resize(100, 100);
  testing_support::settle();
  EXPECT_EQ(window->size(), MainWindow::kMinimumSize);
  EXPECT_GE(shell->sidebar()->width(), main_window::AppShell::kSidebarMinimum);
  EXPECT_LE(shell->sidebar()->width(), main_window::AppShell::kSidebarMaximum);
}

// Resizes `window` as a window manager does, whatever the minimum it asks
// for: with no window manager running, the X server applies the request
// as a tiling window manager's would be.
void resizeAsTheWindowManager(QWidget& window, QSize size) {
  QProcess::execute("xdotool", {"windowsize", QString::number(window.winId()),
                                QString::number(size.width()), QString::number(size.height())});
  EXPECT_TRUE(testing_support::runUntil([&] { return window.size() == size; }))
      << window.width() << "x" << window.height();
  testing_support::settle();
}

// The page of `shell` now and its controls, with the sidebar's: the pages
// it left are gone.
std::vector<QWidget*> controlsShown(main_window::AppShell& shell) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  testing_support::settle();
  std::vector<QWidget*> controls;
  for (QWidget* part : {shell.signInPage(), static_cast<QWidget*>(shell.sidebar()), shell.page()}) {
    if (!part) continue;
    for (QWidget* widget : part->findChildren<QWidget*>()) {
      const bool control =
          qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
          (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget));
      if (control && widget->isVisibleTo(shell.window()) && !widget->size().isEmpty()) {
        controls.push_back(widget);
      }
    }
  }
  return controls;
}

// Where `control` shows in the window: a carousel card where it is drawn,
// scaled and tilted within its rectangle.
QRect placeInWindow(QWidget& control) {
  QRect place = control.rect();
  if (auto* card = qobject_cast<main_window::PetCarouselCard*>(&control)) {
    place = card->drawnShape().boundingRect().toAlignedRect().intersected(place);
  }
  return place.translated(control.mapTo(control.window(), QPoint()));
}

// Scrolls each scroll area around `control`, innermost first, to show it;
// whether it then shows whole, inside the window and every widget around
// it.
bool broughtIntoView(QWidget& control) {
  for (QWidget* above = control.parentWidget(); above; above = above->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(above)) area->ensureWidgetVisible(&control, 0, 0);
  }
  const QRect place = placeInWindow(control);
  for (QWidget* above = control.parentWidget(); above; above = above->parentWidget()) {
    if (!QRect(above->mapTo(control.window(), QPoint()), above->size()).contains(place)) {
      return false;
    }
  }
  return true;
}

// The sideways scroll bars showing in the window.
int sidewaysScrollBars(QWidget& window) {
  int count = 0;
  for (QScrollBar* bar : window.findChildren<QScrollBar*>()) {
    if (bar->orientation() == Qt::Horizontal && bar->isVisibleTo(&window)) ++count;
  }
  return count;
}

// The window as a tiling window manager makes it when other windows share
// the screen, narrower or lower than its minimum: on the sign-in page and
// on each page of the signed-in window, every control can be scrolled
// into view whole. At its minimum and above, no page scrolls sideways.
TEST_F(SignedInWindowingTest, BelowItsMinimumEveryPageScrollsToEachOfItsControls) {
  using main_window::AppRoute;
  AppWindowing& w = windowing();
  w.createMenu();
  w.showMain();
  QMainWindow* window = w.mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  main_window::AppShell& shell = *w.shell();
  const QSize tiled[] = {{530, 560}, {530, 460}, {455, 560}};
  auto expectEveryControlInView = [&](const std::string& page) {
    const std::vector<QWidget*> controls = controlsShown(shell);
    EXPECT_GE(controls.size(), 2u) << page;
    for (QWidget* control : controls) {
      EXPECT_TRUE(broughtIntoView(*control))
          << page << " at " << window->width() << "x" << window->height() << ": "
          << control->metaObject()->className() << " " << control->objectName().toStdString()
          << " stays out of view";
    }
  };
  for (const QSize size : tiled) {
    resizeAsTheWindowManager(*window, size);
    expectEveryControlInView("sign-in");
  }

  ASSERT_NO_FATAL_FAILURE(signIn());
  const std::pair<AppRoute, const char*> pages[] = {{AppRoute::companion, "home"},
                                                    {AppRoute::works, "works"},
                                                    {AppRoute::settings, "settings"},
                                                    {AppRoute::account, "account"}};
  for (const QSize size : tiled) {
    resizeAsTheWindowManager(*window, size);
    for (const auto& [route, name] : pages) {
      state_.setRoute(route);
      if (size == tiled[0] && (route == AppRoute::companion || route == AppRoute::settings)) {
        controlsShown(shell);
        window->grab().save(QDir::currentPath() + "/windowing-" + name + "-530x560.png");
      }
      expectEveryControlInView(name);
    }
  }

  // At the minimum with the sidebar at its widest, and larger.
  for (const QSize size : {MainWindow::kMinimumSize, MainWindow::kContentSize, QSize(1200, 700)}) {
    resizeAsTheWindowManager(*window, size);
    shell.splitView()->setSizes({main_window::AppShell::kSidebarMaximum, size.width()});
    for (const auto& [route, name] : pages) {
      state_.setRoute(route);
      controlsShown(shell);
      EXPECT_EQ(sidewaysScrollBars(*window), 0)
          << name << " at " << size.width() << "x" << size.height();
    }
  }
}

// The sign-in page says when its window cuts it, as the signed-in pages
// do: at the window's minimum, at a wide but short size and below the
// minimum its vertical scroll bar shows on the screen, scrolled to its end
// it shows the language picker, and its column stays clear of the bar; in
// a window tall enough for the page (taller than this screen), no bar.
TEST_F(SignedInWindowingTest, TheSignInPageShowsItsScrollBarWhereverItsWindowCutsIt) {
  AppWindowing& w = windowing();
  w.createMenu();
  w.showMain();
  QMainWindow* window = w.mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // At the screen's top left, so that the grabs show the bar of a window
  // wider than the room beside its first place.
  QProcess::execute("xdotool", {"windowmove", QString::number(window->winId()), "0", "0"});
  ASSERT_TRUE(testing_support::runUntil([&] { return window->pos() == QPoint(); }));
  auto* page = qobject_cast<main_window::LoginView*>(w.shell()->signInPage());
  ASSERT_NE(page, nullptr);
  QScrollArea& area = *page->scrollArea();
  QScrollBar& bar = *area.verticalScrollBar();
  const struct {
    QSize size;
    bool cut;
  } cases[] = {{MainWindow::kMinimumSize, true},
               {{1196, 680}, true},
               {{451, 470}, true},
               {{900, 760}, false}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.size.width()) + "x" + std::to_string(c.size.height());
    SCOPED_TRACE(size);
    resizeAsTheWindowManager(*window, c.size);
    QScreen& screen = *window->screen();
    screen.grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .save(QDir::currentPath() + "/windowing-sign-in-" + QString::fromStdString(size) + ".png");
    EXPECT_EQ(bar.isVisibleTo(window), c.cut);
    if (!c.cut) {
      EXPECT_EQ(area.widget()->height(), area.viewport()->height());
      continue;
    }
    EXPECT_GT(bar.maximum(), 0);
    EXPECT_TRUE(window->rect().contains(QRect(bar.mapTo(window, QPoint()), bar.size())))
        << "the bar lies inside the window";
    EXPECT_EQ(area.widget()->width(), area.viewport()->width()) << "the column beside the bar";
    bar.setValue(bar.maximum());
    testing_support::settle();
    EXPECT_TRUE(broughtIntoView(*page->picker()));
    bar.setValue(0);
  }
}

TEST_F(SignedInWindowingTest, ACommittedDefaultSizeIsStoredAndUploaded) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  windowing();
  const std::string upload = "/api/v1/desktop/settings/update";
  auto uploads = [&] {
    size_t count = 0;
    for (const auto& request : service_->requests()) count += request.path == upload;
    return count;
  };
  // Synced settings being applied are stored but not sent back (the sync
  // would go out after half a second).
  const size_t before = uploads();
  applyingCloudSettings_ = true;
  services_->defaultSize().preview(320);
  services_->defaultSize().commit();
  applyingCloudSettings_ = false;
  EXPECT_EQ(services_->preferences().saved().size, 320);
  EXPECT_TRUE(services_->defaults()->contains(companions::CompanionPreferences::kKey));
  testing_support::runUntil([] { return false; }, std::chrono::milliseconds(800));
  EXPECT_EQ(uploads(), before);

  services_->defaultSize().preview(260);
  services_->defaultSize().preview(250.4);
  services_->defaultSize().commit();
  EXPECT_EQ(services_->preferences().saved().size, 250);
  ASSERT_TRUE(testing_support::runUntil([&] { return uploads() > before; }));
  const auto requests = service_->requests();
  auto last = std::find_if(requests.rbegin(), requests.rend(),
                           [&](const auto& request) { return request.path == upload; });
  EXPECT_NE(last->body.find("\"size_points\":250"), std::string::npos) << last->body;
  EXPECT_EQ(last->body.find("320"), std::string::npos) << last->body;
}

TEST_F(SignedInWindowingTest, ARunningPetCarriesItsMenu) {
  ASSERT_NO_FATAL_FAILURE(signIn());
  AppWindowing& w = windowing();
  companions::CompanionWorkspace& workspace = services_->companions();
  session::DesktopAppSession& desktop = services_->desktop();
  // The application controller's wiring of the desktop session's effects and of the
  // pets' menus.
  wirePets();
  workspace.onControllerReady = [&w](int64_t id, companions::CompanionController& controller) {
    w.configurePetMenu(id, controller);
  };
  const int64_t pet = desktop.snapshot()->pets.front().character_id;
  desktop.play(pet);
  ASSERT_TRUE(testing_support::runUntil(
      [&] {
        companions::CompanionInstance* instance = workspace.instance(pet);
        return instance && instance->controller() && instance->controller()->petView() &&
               instance->controller()->petView()->contextMenu;
      },
      std::chrono::seconds(60)));
  companions::CompanionInstance& instance = *workspace.instance(pet);
  companions::CompanionController& controller = *instance.controller();
  QMenu* menu = controller.petView()->contextMenu;

  // Opening the main window asks the running pet's runtime for its storage
  // figures; the clean-up asks it to collect, once.
  ASSERT_TRUE(testing_support::runUntil([&] { return main_window::hasOpenRuntime(instance); }));
  w.showMain();
  EXPECT_TRUE(
      testing_support::runUntil([&] { return instance.preferences().stats().has_value(); }));
  w.clean();
  EXPECT_TRUE(instance.preferences().cleaning());
  EXPECT_TRUE(testing_support::runUntil([&] { return !instance.preferences().cleaning(); }));
  EXPECT_TRUE(instance.preferences().storageNotice().has_value());

  EXPECT_EQ(controller.pet()->window().title(),
            services_->strings().text(design::CopyKey::desktop));
  ASSERT_EQ(menu->actions().size(), 7);
  emit menu->aboutToShow();
  QAction* hide = menu->actions()[3];
  EXPECT_EQ(hide->text(), services_->strings().text(design::CopyKey::hide));
  ASSERT_TRUE(testing_support::runUntil([&] { return controller.pet()->isVisible(); }));
  hide->trigger();
  EXPECT_TRUE(instance.preferences().saved().hidden);
  EXPECT_TRUE(testing_support::runUntil([&] { return !controller.pet()->isVisible(); }))
      << "the pet's window is unmapped";
  emit menu->aboutToShow();
  EXPECT_EQ(hide->text(), services_->strings().text(design::CopyKey::show));

  // A new language gives the pet a new menu in that language.
  services_->strings().select("ja");
  w.refreshLocalizedInterface();
  QMenu* japanese = controller.petView()->contextMenu;
  ASSERT_NE(japanese, nullptr);
  EXPECT_NE(japanese, menu);
  EXPECT_EQ(japanese->actions()[0]->text(), services_->strings().text(design::CopyKey::open));
  EXPECT_EQ(controller.pet()->window().title(),
            services_->strings().text(design::CopyKey::desktop));

  // Stop goes through the reducer, which stops the pet.
  japanese->actions()[6]->trigger();
  EXPECT_TRUE(testing_support::runUntil([&] { return workspace.instance(pet) == nullptr; },
                                        std::chrono::seconds(30)));
}

// A pet whose content the service does not offer yet shows as failed with
// Try Again. Each click asks the service for the pet's state at once (its
// own polls are minutes apart), and once the service offers the content the
// click plays the pet.
TEST_F(SignedInWindowingTest, TryAgainOnAnUnavailablePetAsksTheServiceAndPlaysItOnceAvailable) {
  using Phase = engine_bridge::DesktopSnapshot::CompanionSlot::Phase;
  ASSERT_NO_FATAL_FAILURE(signIn());
  wirePets();
  companions::CompanionWorkspace& workspace = services_->companions();
  const int64_t pet = services_->desktop().snapshot()->pets.back().character_id;
  services_->desktop().select(pet);
  service_->companions().editState(pet, {{"available", false}});
  struct Restore {
    int64_t pet;
    ~Restore() { service_->companions().editState(pet, {{"available", true}}); }
  } restore{pet};
  main_window::CompanionHomeView& home = showHome();
  ASSERT_TRUE(testing_support::runUntil([&] { return home.startButton()->isVisible(); }));
  QTest::mouseClick(home.startButton(), Qt::LeftButton);

  const auto showsTryAgain = [&] {
    companions::CompanionInstance* instance = workspace.instance(pet);
    return instance && instance->phase() == companions::CompanionPhase::failed &&
           instance->remote().phase() == preparation::RemoteCompanionSession::Phase::unavailable &&
           home.controls() && home.controls()->retryButton()->isVisible() &&
           services_->desktop().snapshot()->holds(pet, Phase::failed);
  };
  ASSERT_TRUE(testing_support::runUntil(showsTryAgain, std::chrono::seconds(30)));
  testing_support::settle();
  home.selectedCard()->grab().save(QDir::currentPath() + "/windowing-try-again-offered.png");
  const auto clickTryAgain = [&] {
    const size_t checks = requestsTo(kStatePath);
    QTest::mouseClick(home.controls()->retryButton(), Qt::LeftButton);
    EXPECT_TRUE(testing_support::runUntil([&] { return requestsTo(kStatePath) > checks; },
                                          std::chrono::seconds(30)))
        << "Try Again asked the service for the pet's state";
  };
  clickTryAgain();
  ASSERT_TRUE(testing_support::runUntil(showsTryAgain, std::chrono::seconds(30)))
      << "still unavailable, the pet still offers Try Again";

  service_->companions().editState(pet, {{"available", true}});
  clickTryAgain();
  ASSERT_TRUE(testing_support::runUntil(
      [&] {
        companions::CompanionInstance* instance = workspace.instance(pet);
        return instance && instance->phase() == companions::CompanionPhase::playing &&
               instance->controller()->pet() && instance->controller()->pet()->isVisible() &&
               services_->desktop().snapshot()->holds(pet, Phase::active);
      },
      std::chrono::seconds(60)));
  ASSERT_NE(home.controls(), nullptr);
  EXPECT_FALSE(home.controls()->retryButton()->isVisible());
  testing_support::settle();
  windowing_->mainWindow()->grab().save(QDir::currentPath() + "/windowing-try-again-playing.png");
}

// Right after sign-in the pet list and the synced settings are still on
// their way: no Start button shows before the pets are in, and the first
// one that shows starts its pet when clicked at once, before the settings
// have come.
TEST_F(SignedInWindowingTest, AStartClickedAsSoonAsItShowsAfterSignInReachesTheService) {
  auto pets = std::make_shared<local_service::Gate>();
  auto settings = std::make_shared<local_service::Gate>();
  for (const auto& [path, gate] :
       {std::pair{kPetsPath, pets}, std::pair{kSettingsPath, settings}}) {
    local_service::Step held = local_service::Step::pass();
    held.gate = gate;
    service_->script(path, held);
  }
  // Whatever the test's end, no request stays held.
  struct Release {
    std::shared_ptr<local_service::Gate> pets, settings;
    ~Release() {
      pets->release();
      settings->release();
    }
  } release{pets, settings};
  const size_t checks = requestsTo(kStatePath);
  const size_t listings = requestsTo(kPetsPath);
  ASSERT_NO_FATAL_FAILURE(beginAccount());
  wirePets();
  main_window::CompanionHomeView& home = showHome();
  ASSERT_TRUE(
      testing_support::runUntil([&] { return requestsTo(kPetsPath) > listings; }, kSignInLimit));
  testing_support::settle();
  EXPECT_FALSE(home.startButton()->isVisible()) << "a Start button before the pets are in";

  pets->release();
  ASSERT_TRUE(testing_support::runUntil([&] { return home.startButton()->isVisible(); }));
  EXPECT_TRUE(home.startButton()->isEnabled());
  const int64_t pet = *services_->desktop().snapshot()->selected_id;
  QTest::mouseClick(home.startButton(), Qt::LeftButton);
  EXPECT_TRUE(testing_support::runUntil([&] { return requestsTo(kStatePath) > checks; },
                                        std::chrono::seconds(30)))
      << "the Start click did not reach the service";
  EXPECT_NE(services_->companions().instance(pet), nullptr);
}

// The pets are built over a dock tile of the test's own, as the
// application controller builds them over its tile.
class DockWindowingTest : public SignedInWindowingTest {
 protected:
  AppServicesEnvironment servicesEnvironment() override {
    AppServicesEnvironment environment = SignedInWindowingTest::servicesEnvironment();
    environment.pets.instance.controller.dockTile = &tile_;
    return environment;
  }

  // Made before SetUp makes the services, gone after TearDown ends them.
  presentation::DockTile tile_;
};

// Under openbox, the tile is a window only while a running pet is in the
// dock: none while the dock's pet is None, mapped with a pet window's
// states and playing the pet once one is chosen, gone again with None and
// when the pet in it stops. The main window opened first stays clear of
// it. (No panel: on this 720-line screen one would leave no room above the
// tile for the window at its minimum height.)
TEST_F(DockWindowingTest, TheTileIsAWindowOnlyWhileARunningPetIsInTheDock) {
  namespace wm = testing_support::x11;
  testing_support::WindowManager openbox;
  if (!openbox.running()) GTEST_SKIP() << openbox.failure();
  const wm::DesktopColour desktop("#3b6e8f");
  ASSERT_NO_FATAL_FAILURE(signIn());
  AppWindowing& w = windowing(&tile_);
  wirePets();
  w.createMenu();
  w.applyPresence();
  w.showMain();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.mainWindow()));
  companions::CompanionWorkspace& workspace = services_->companions();
  const int64_t pet = services_->desktop().snapshot()->pets.front().character_id;
  services_->desktop().play(pet);
  ASSERT_TRUE(testing_support::runUntil(
      [&] {
        companions::CompanionInstance* instance = workspace.instance(pet);
        return instance && instance->phase() == companions::CompanionPhase::playing &&
               instance->controller()->pet()->isVisible();
      },
      std::chrono::seconds(60)));
  const auto controller = [&]() -> companions::CompanionController& {
    return *workspace.instance(pet)->controller();
  };
  const auto tile = static_cast<uint32_t>(tile_.winId());
  const auto main = static_cast<uint32_t>(w.mainWindow()->winId());
  const QString shots = QDir::currentPath() + "/windowing-dock-";
  const auto shown = [&] { return wm::managed(tile) && wm::viewable(tile) && tile_.isVisible(); };
  const auto gone = [&] { return !wm::managed(tile) && !wm::viewable(tile) && !tile_.isVisible(); };
  const auto petWindow = [&] {
    return static_cast<uint32_t>(controller().pet()->window().winId());
  };
  // Frames reach the window the pet is presented in, and what it shows
  // moves. A starved machine can stall the playback long enough for the
  // pet to rebuild it, with no router in between: the frames of each
  // router are counted from when it is first seen.
  const auto plays = [&](uint32_t window) {
    const auto pixels = [window] {
      return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(
          wm::frameGeometry(window));
    };
    const presentation::PresentationRouter* counted = nullptr;
    uint64_t last = 0;
    uint64_t presented = 0;
    const auto count = [&] {
      const presentation::PresentationRouter* router = controller().presentationRouter().get();
      if (!router) return;
      const uint64_t now = router->presentedFrameCount();
      if (router == counted && now >= last) presented += now - last;
      counted = router;
      last = now;
    };
    count();
    const QImage before = pixels();
    return testing_support::runUntil(
        [&] {
          count();
          return presented > 24 && pixels() != before;
        },
        std::chrono::seconds(60));
  };

  testing_support::settle();
  EXPECT_TRUE(gone()) << "a tile with no pet in the dock";
  wm::saveScreen(shots + "none.png");

  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    workspace.setDock(pet);
    ASSERT_TRUE(testing_support::runUntil(shown)) << "no tile with a pet in the dock";
    EXPECT_TRUE(testing_support::runUntil([&] { return wm::missingFloatingStates(tile).empty(); }))
        << "lacks " << wm::missingFloatingStates(tile);
    EXPECT_EQ(wm::frameGeometry(tile), presentation::DockTile::frameIn(availableArea()));
    EXPECT_FALSE(wm::frameGeometry(main).intersects(wm::frameGeometry(tile)))
        << "the main window's first placement reaches under the tile";
    EXPECT_TRUE(testing_support::runUntil([&] { return !controller().pet()->isVisible(); }))
        << "the pet in the dock keeps its desktop window";
    EXPECT_TRUE(plays(tile));
    wm::saveScreen(shots + "pet-" + round + ".png");

    // Hidden, the pet stays in the dock: its tile keeps showing.
    workspace.instance(pet)->toggleHidden();
    testing_support::settle();
    EXPECT_TRUE(shown()) << "the tile went with its pet hidden";
    workspace.instance(pet)->toggleHidden();
    EXPECT_TRUE(plays(tile)) << "shown again";

    workspace.setDock(std::nullopt);
    EXPECT_TRUE(testing_support::runUntil(gone)) << "the tile stays with None in the dock";
    EXPECT_TRUE(testing_support::runUntil([&] { return wm::viewable(petWindow()); }))
        << "the pet is not back on the desktop";
  }
  EXPECT_TRUE(plays(petWindow())) << "on the desktop";
  wm::saveScreen(shots + "none-again.png");

  // The pet in the dock stops: the dock is None again.
  workspace.setDock(pet);
  ASSERT_TRUE(testing_support::runUntil(shown));
  services_->desktop().stop(pet);
  EXPECT_TRUE(testing_support::runUntil([&] { return workspace.instance(pet) == nullptr; },
                                        std::chrono::seconds(30)));
  EXPECT_EQ(workspace.dockID(), std::nullopt);
  EXPECT_TRUE(testing_support::runUntil(gone)) << "the tile stays after its pet stopped";
}

// The X window Qt draws the tray icon in, once a tray embedded it; none
// before.
std::optional<WId> trayIconWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QSystemTrayIconSys")) return widget->winId();
  }
  return std::nullopt;
}

// Whether X window `id` is a child of another window than the root, as an
// embedded tray icon is.
bool embedded(WId id) {
  QProcess tree;
  tree.start("xwininfo", {"-children", "-id", QString::number(id)});
  tree.waitForFinished();
  const QRegularExpression parent("Parent window id: (0x[0-9a-f]+)([^\\n]*)");
  const QRegularExpressionMatch line =
      parent.match(QString::fromUtf8(tree.readAllStandardOutput()));
  return line.hasMatch() && !line.captured(2).contains("the root window");
}

// Clicks the embedded tray icon with `button` until `menu` shows. The
// tray host may still be placing the icon when it first reports where it
// is, and the X server drops a click on a window being reparented: a click
// is tried again, up to three times.
bool clickOpensMenu(QSystemTrayIcon& icon, QMenu& menu, const char* button) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QPoint centre = icon.geometry().center();
    for (int dx : {-30, 0}) {
      QProcess::execute(
          "xdotool", {"mousemove", QString::number(centre.x() + dx), QString::number(centre.y())});
      testing_support::runUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    QProcess::execute("xdotool", {"click", button});
    if (testing_support::runUntil([&menu] { return menu.isVisible(); }, std::chrono::seconds(2))) {
      return true;
    }
  }
  return false;
}

// The tray icon exists before any tray runs, and a tray host started
// later (as a panel of the session may be) embeds it.
TEST_F(WindowingTest, ATrayStartedLaterEmbedsTheIconThatOpensTheCompanionMenu) {
  const QString trayer = QStandardPaths::findExecutable("trayer");
  if (trayer.isEmpty()) GTEST_SKIP() << "trayer is not installed";
  // The private display has no tray; a StatusNotifier host on the session
  // bus would take the icon instead of trayer.
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "the desktop already has a tray";
  QSystemTrayIcon* icon = presentTrayIcon();
  ASSERT_NE(icon, nullptr);
  AppWindowing& w = *windowing_;
  EXPECT_TRUE(icon->isVisible());
  EXPECT_EQ(icon->contextMenu(), w.menu());
  EXPECT_EQ(icon->toolTip().toStdString(), services_->options().configuration().displayName);

  QProcess host;
  host.start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                      "--height", "24"});
  ASSERT_TRUE(host.waitForStarted());
  // The tray host embeds the icon: its window becomes a child of the tray's
  // bar in the screen's top right corner.
  ASSERT_TRUE(testing_support::runUntil([] { return trayIconWindow().has_value(); },
                                        std::chrono::seconds(10)));
  ASSERT_TRUE(testing_support::runUntil([] { return embedded(*trayIconWindow()); },
                                        std::chrono::seconds(10)));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect bar(screen.right() - 120, 0, 121, 24);
  ASSERT_TRUE(testing_support::runUntil(
      [icon, bar] { return bar.contains(icon->geometry().center()); }, std::chrono::seconds(10)));
  for (const char* button : {"1", "3"}) {
    EXPECT_TRUE(clickOpensMenu(*icon, *w.menu(), button)) << "button " << button;
    w.menu()->hide();
    testing_support::settle();
  }
  host.terminate();
  host.waitForFinished();
}

// The panel's colour around an icon on the screen: the most common colour
// of the grab's edge, where the figure does not reach.
QColor panelAround(const QImage& grab) {
  std::map<QRgb, int> counts;
  for (int x = 0; x < grab.width(); ++x) {
    ++counts[grab.pixel(x, 0)];
    ++counts[grab.pixel(x, grab.height() - 1)];
  }
  for (int y = 0; y < grab.height(); ++y) {
    ++counts[grab.pixel(0, y)];
    ++counts[grab.pixel(grab.width() - 1, y)];
  }
  return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                  return a.second < b.second;
                })->first);
}

// tint2's default configuration with its panel's background replaced.
QString tint2Configuration(const QTemporaryDir& dir, const char* background) {
  QFile shipped("/etc/xdg/tint2/tint2rc");
  if (!shipped.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(shipped.readAll());
  // The first background is the panel's.
  const qsizetype at = text.indexOf("background_color = ");
  if (at < 0) return {};
  text.replace(at, text.indexOf('\n', at) - at, QString("background_color = ") + background);
  const QString path = dir.filePath("tint2rc");
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return {};
  out.write(text.toUtf8());
  return path;
}

// No tray on X11 recolours an icon: the icon as tint2 shows it, read off the
// screen, stands out at 3:1 or more (the best quarter of its pixels) on
// tint2's dark default panel and on a white one.
TEST_F(WindowingTest, TheTrayIconReadsOnTint2sDarkDefaultPanelAndOnAWhiteOne) {
  const QString tint2 = QStandardPaths::findExecutable("tint2");
  if (tint2.isEmpty()) GTEST_SKIP() << "tint2 is not installed";
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "the desktop already has a tray";
  // tint2 waits up to 15 s for a window manager before it starts its tray.
  testing_support::WindowManager openbox;
  if (!openbox.running()) GTEST_SKIP() << openbox.failure();
  QSystemTrayIcon* icon = presentTrayIcon();
  ASSERT_NE(icon, nullptr);
  QTemporaryDir dir;
  for (const char* background : {"#000000 60", "#ffffff 100"}) {
    SCOPED_TRACE(background);
    const QString configuration = tint2Configuration(dir, background);
    ASSERT_FALSE(configuration.isEmpty());
    // tint2 takes seconds to start on a busy machine.
    testing_support::DisplayProgram panel(tint2, {"-c", configuration}, "_NET_SYSTEM_TRAY_S0");
    ASSERT_TRUE(panel.running()) << panel.failure();
    ASSERT_TRUE(testing_support::runUntil(
        [] { return trayIconWindow() && embedded(*trayIconWindow()); }, std::chrono::seconds(30)));
    // Embedded, placed and drawn: the grab settles on one picture.
    QImage grab;
    ASSERT_TRUE(testing_support::runUntil(
        [&] {
          const QRect at = icon->geometry();
          if (at.isEmpty()) return false;
          const QImage before = grab;
          grab = QGuiApplication::primaryScreen()
                     ->grabWindow(0, at.x(), at.y(), at.width(), at.height())
                     .toImage()
                     .convertToFormat(QImage::Format_RGB32);
          return grab == before &&
                 panelAround(grab) != QColor(grab.pixel(grab.width() / 2, grab.height() / 2));
        },
        std::chrono::seconds(30)));
    const QColor panelColour = panelAround(grab);
    const double contrast = testing_support::inkContrast(grab, panelColour, 0.25);
    EXPECT_GE(contrast, 3) << "on " << panelColour.name().toStdString();
    RecordProperty(background, std::to_string(contrast));
    QDir().mkpath(KELBO_SCREENSHOTS);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString(KELBO_SCREENSHOTS) + "/tray-icon-on-" +
        (QColor(panelColour).lightness() < 128 ? "dark" : "light") + "-panel.png");
  }
}

// A tray that names the colour of its icons, as its manager selection's
// owner window's _NET_SYSTEM_TRAY_COLORS, gets the figure in that colour,
// followed as the tray changes it. The tray here is this test's own window
// on its own connection.
class TrayManager {
 public:
  TrayManager() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    selection_ = atom("_NET_SYSTEM_TRAY_S0");
  }
  ~TrayManager() {
    xcb_destroy_window(connection_, window_);
    xcb_disconnect(connection_);
  }

  void setForeground(QColor color) {
    std::array<uint32_t, 12> values{};
    values[0] = color.red() * 257;
    values[1] = color.green() * 257;
    values[2] = color.blue() * 257;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_,
                        atom("_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 32, values.size(),
                        values.data());
    xcb_flush(connection_);
  }
  // Takes the selection and announces it as a tray does.
  void manage() {
    xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = root_;
    event.type = atom("MANAGER");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = selection_;
    event.data.data32[2] = window_;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  xcb_atom_t selection_ = 0;
};

// The colour of the figure's wholly covered pixels in the tray icon, if
// they are all of one colour.
std::optional<QColor> figureColour(const QSystemTrayIcon& icon) {
  const QImage image =
      icon.icon().pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
  std::optional<QColor> colour;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor seen = image.pixelColor(x, y);
      if (seen.alpha() < 255) continue;
      if (colour && *colour != seen) return std::nullopt;
      colour = seen;
    }
  }
  return colour;
}

TEST_F(WindowingTest, TheTrayIconTakesTheColourTheTrayAsksFor) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "the desktop already has a tray";
  QSystemTrayIcon* icon = presentTrayIcon();
  ASSERT_NE(icon, nullptr);
  // No tray: the outlined figure, of two colours.
  EXPECT_EQ(figureColour(*icon), std::nullopt);

  TrayManager tray;
  tray.setForeground(QColor(250, 250, 250));
  tray.manage();
  EXPECT_TRUE(testing_support::runUntil(
      [icon] { return figureColour(*icon) == QColor(250, 250, 250); }, std::chrono::seconds(5)));
  tray.setForeground(QColor(30, 30, 30));
  EXPECT_TRUE(testing_support::runUntil(
      [icon] { return figureColour(*icon) == QColor(30, 30, 30); }, std::chrono::seconds(5)));
}

// Under a window manager with a taskbar and a tray (openbox and tint2),
// every way the program shows its main window brings it back from
// minimised, raised and active: the tray's Open, a click on the dock
// tile, and the desktop's reopen request (a second launch; the menus' Open
// and the sign-in's end show it the same way).
TEST_F(WindowingTest, EveryWayOfShowingTheWindowBringsItBackFromMinimised) {
  namespace wm = testing_support::x11;
  testing_support::WindowManager openbox;
  if (!openbox.running()) GTEST_SKIP() << openbox.failure();
  testing_support::Panel tint2;
  if (!tint2.running()) GTEST_SKIP() << tint2.failure();
  presentation::DockTile tile;
  AppWindowing& w = windowing(&tile);
  w.createMenu();
  w.applyPresence();
  // As it shows while a pet is in the dock.
  tile.show();
  w.showMain();
  const auto id = static_cast<uint32_t>(w.mainWindow()->winId());
  // As the server and the window manager have it, and as Qt has taken it
  // (a minimise right after, before Qt has, would not be seen).
  auto restored = [id, window = w.mainWindow()] {
    return wm::wmState(id) == wm::WmState::normal && wm::viewable(id) &&
           !wm::hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN") && wm::activeWindow() == id &&
           !window->isMinimized() && window->isActiveWindow();
  };
  ASSERT_TRUE(testing_support::runUntil(restored));
  ASSERT_TRUE(testing_support::runUntil(
      [] { return trayIconWindow().has_value() && embedded(*trayIconWindow()); }));

  auto click = [](QPoint point) {
    QProcess::execute("xdotool", {"mousemove", QString::number(point.x()),
                                  QString::number(point.y()), "click", "1"});
  };
  struct Way {
    const char* name;
    std::function<void()> show;
  };
  const Way ways[] = {
      {"the tray's Open",
       [&] {
         QMenu& menu = *w.menu();
         ASSERT_TRUE(clickOpensMenu(*w.trayIcon(), menu, "1"));
         click(menu.mapToGlobal(menu.actionGeometry(menu.actions()[0]).center()));
       }},
      {"a click on the dock tile", [&] { click(tile.mapToGlobal(tile.rect().center())); }},
      {"a second launch", [&] { w.reopen(); }},
  };
  const auto iconic = [id] { return wm::wmState(id) == wm::WmState::iconic && !wm::viewable(id); };
  // The previous way's activation may still be on its way (Qt sends it once
  // the window is exposed) and undo a minimise asked at once: ask again.
  const auto minimise = [&] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      w.mainWindow()->showMinimized();
      if (testing_support::runUntil(iconic, std::chrono::seconds(4))) return true;
    }
    return false;
  };
  for (const Way& way : ways) {
    ASSERT_TRUE(minimise()) << way.name;
    way.show();
    EXPECT_TRUE(testing_support::runUntil(restored))
        << way.name << ": WM_STATE " << static_cast<int>(wm::wmState(id)) << ", active "
        << wm::activeWindow();
  }
  // On a coloured desktop, once the window's page is on the screen.
  const QColor desktopColour("#3b6e8f");
  const wm::DesktopColour desktop(desktopColour.name());
  const QPoint middle = w.mainWindow()->geometry().center();
  EXPECT_TRUE(testing_support::runUntil([&] {
    const QImage pixel =
        QGuiApplication::primaryScreen()->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage();
    return !pixel.isNull() && pixel.pixelColor(0, 0) != desktopColour;
  }));
  wm::saveScreen(QDir::currentPath() + "/windowing-openbox-restored-from-minimised.png");
}

}  // namespace
}  // namespace startup
