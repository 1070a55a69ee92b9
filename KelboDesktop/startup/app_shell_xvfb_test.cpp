// The signed-in main window on a real X display at its opening size: the
// sidebar within its bounds with the wordmark and the selected item
// highlighted, the home page beside it, arrow keys typed through the X
// server, and a screenshot kept in the build folder for a look. At its
// smallest in Thai, the update entry's lines break between words.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "build_paths.h"
#include "design/app_localization.h"
#include "design/brand_wordmark.h"
#include "design/controls/limited_text.h"
#include "design/ui_environment.h"
#include "main-window/app_shell.h"
#include "main-window/companion_home.h"
#include "main-window/home_test_support.h"
#include "main-window/shell_state.h"
#include "startup/main_window.h"
#include "testing/event_loop.h"
#include "update/scripted_update_provider.h"
#include "update/update_views.h"

namespace main_window {
namespace {

class SignedInSession final : public ShellSession {
 public:
  SignedInSession() {
    account_.id = "7";
    account_.displayName = "Ada Lovelace";
  }
  std::optional<account::LocalAccount> account() const override { return account_; }
  bool requiresAccountSetup() const override { return false; }

 private:
  account::LocalAccount account_;
};

// How many pixels of `area` differ clearly from `background`.
int inkPixels(const QImage& image, const QRect& area, QColor background) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int distance = std::abs(c.red() - background.red()) +
                           std::abs(c.green() - background.green()) +
                           std::abs(c.blue() - background.blue());
      if (distance > 24) ++count;
    }
  }
  return count;
}

TEST(SignedInWindow, ShowsTheSidebarAndTheHomePageAtItsOpeningSize) {
  design::Accessibility::shared().setSettings({.reduceMotion = true});
  design::AppLocalization strings(nullptr, std::filesystem::path(KELBO_RESOURCES),
                                  [] { return std::vector<std::string>{"en"}; });
  SignedInSession session;
  ShellState state;
  testing::PlainDesktop desktop;
  desktop.state = testing::makeSnapshot(testing::makePets(3), 1);
  testing::PlainWorkspace workspace;
  workspace.run(1, companions::CompanionPhase::playing);

  AppShellPages pages;
  pages.home = [&](QWidget* parent) { return new CompanionHomeView(workspace, desktop, parent); };
  startup::MainWindow window("Kelbo", nullptr);
  design::UiEnvironment::install(window, {.strings = &strings});
  auto* shell = new AppShell(session, state, strings, ShellActions{}, std::move(pages), {});
  window.setCentralWidget(shell);
  window.showAndActivate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  testing_support::settle();

  EXPECT_EQ(window.size(), startup::MainWindow::kContentSize);
  AppSidebar* sidebar = shell->sidebar();
  ASSERT_NE(sidebar, nullptr);
  EXPECT_GE(sidebar->width(), AppShell::kSidebarMinimum);
  EXPECT_LE(sidebar->width(), AppShell::kSidebarMaximum);
  EXPECT_NE(qobject_cast<CompanionHomeView*>(shell->page()), nullptr);

  const QImage shot = window.grab().toImage();
  const QString folder = QDir::currentPath() + "/shell-screenshots";
  QDir().mkpath(folder);
  shot.save(folder + "/signed-in-820x580.png");
  ASSERT_EQ(shot.size() / shot.devicePixelRatio(), startup::MainWindow::kContentSize);

  const QColor canvas = shell->palette().color(QPalette::Window);
  auto areaOf = [&](QWidget* widget) {
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
  };
  auto* wordmark = sidebar->findChild<design::BrandWordmark*>();
  ASSERT_NE(wordmark, nullptr);
  EXPECT_GT(inkPixels(shot, areaOf(wordmark), canvas), 50) << "the wordmark is drawn";
  // The selected item carries a highlight the others do not.
  const int selectedInk = inkPixels(shot, areaOf(sidebar->item(AppRoute::companion)), canvas);
  const int plainInk = inkPixels(shot, areaOf(sidebar->item(AppRoute::works)), canvas);
  EXPECT_GT(selectedInk, plainInk * 2) << selectedInk << " vs " << plainInk;
  // The home page draws beside the sidebar.
  EXPECT_GT(inkPixels(shot, areaOf(shell->page()), canvas), 500);

  // A wide window keeps the sidebar at its maximum at most.
  window.resize(1200, 640);
  testing_support::settle();
  EXPECT_LE(sidebar->width(), AppShell::kSidebarMaximum);

  // Arrow keys typed on the X server walk the pages from the focused item.
  sidebar->item(AppRoute::companion)->setFocus();
  testing_support::settle();
  const QString id = QString::number(window.winId());
  for (const char* key : {"Down", "Down"}) {
    QProcess::execute("xdotool", {"key", "--window", id, key});
    testing_support::runUntil([] { return false; }, std::chrono::milliseconds(100));
  }
  EXPECT_EQ(state.route(), AppRoute::settings);
  QProcess::execute("xdotool", {"key", "--window", id, "Up"});
  EXPECT_TRUE(testing_support::runUntil([&] { return state.route() == AppRoute::works; }));
  design::Accessibility::shared().setSettings({});
}

// The window at its smallest in Thai with an update ready: the sidebar's
// entry, "restart to update", wraps between its words, never inside the
// word for restart ("รีสตาร์ / ตเพื่ออัปเดต").
TEST(SignedInWindow, TheThaiUpdateEntryBreaksBetweenWordsAtTheSmallestSize) {
  design::Accessibility::shared().setSettings({.reduceMotion = true});
  const auto strings = design::testing::shippedStrings("th");
  SignedInSession session;
  ShellState state;
  update::UpdateSession updates(std::make_shared<update::testing::ScriptedUpdateProvider>(
      update::UpdateState{update::UpdatePhase::ready,
                          update::UpdateRelease{"2.4.0", "240", "Notes."},
                          {},
                          {},
                          false}));
  AppShellPages pages;
  pages.updateEntry = [&] { return new update::UpdateSidebarItem(updates); };
  startup::MainWindow window("Kelbo", nullptr);
  design::UiEnvironment::install(window, {.strings = strings.get()});
  window.setCentralWidget(
      new AppShell(session, state, *strings, ShellActions{}, std::move(pages), {}));
  window.resize(startup::MainWindow::kMinimumSize);
  window.showAndActivate();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  testing_support::settle();
  ASSERT_EQ(window.size(), startup::MainWindow::kMinimumSize);

  auto* entry = window.findChild<update::UpdateSidebarItem*>();
  ASSERT_NE(entry, nullptr);
  const QString restart = QString::fromUtf8("รีสตาร์ตเพื่ออัปเดต");
  ASSERT_EQ(entry->entryText(), restart);
  const QStringList lines = entry->entryLabel()->shownLines();
  const QString folder = QDir::currentPath() + "/shell-screenshots";
  QDir().mkpath(folder);
  window.grab().save(folder + "/signed-in-th-780x560-update-ready.png");
  // Its words start at 0, 8 and 13.
  const QStringList ends[] = {
      {restart}, {restart.left(8), restart.mid(8)}, {restart.left(13), restart.mid(13)}};
  EXPECT_NE(std::find(std::begin(ends), std::end(ends), lines), std::end(ends))
      << lines.join(" / ").toStdString();
  design::Accessibility::shared().setSettings({});
}

}  // namespace
}  // namespace main_window
