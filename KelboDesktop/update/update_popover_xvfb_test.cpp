// The update popover on a real desktop: openbox, with tint2's panel along
// the screen's foot, which leaves the panel out of the work area
// (_NET_WORKAREA). A check started from a button near the foot opens the
// popover above the button, and as the check finds an update and the card
// grows, the popover's frame on the screen stays inside the work area.
// The page behind the popover cannot read through it. Without a
// compositing manager the popover is cut to its card, and Qt's menus are
// opaque rectangles. The sheet shows the popover's card under the
// program's name.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSurfaceFormat>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <filesystem>
#include <memory>

#include "app-base/app_configuration.h"
#include "build_paths.h"
#include "design/app_localization.h"
#include "design/controls/outline_shape_test_support.h"
#include "design/ui_environment.h"
#include "testing/contrast.h"
#include "testing/event_loop.h"
#include "testing/window_manager.h"
#include "update/scripted_update_provider.h"
#include "update/update_views.h"

namespace update {
namespace {

namespace x11 = testing_support::x11;

UpdateState stateOf(UpdatePhase phase, std::optional<UpdateRelease> release = {}) {
  return {phase, std::move(release), {}, {}, false};
}

class UpdatePopoverOnADesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The card's rows fade in on a change; the tests read them at rest.
    design::Accessibility::shared().setSettings({.reduceMotion = true});
    if (!openbox_.running()) GTEST_SKIP() << openbox_.failure();
    panel_ = std::make_unique<testing_support::Panel>();
    if (!panel_->running()) GTEST_SKIP() << panel_->failure();
    // The panel's strut reaches the work area, and Qt reads it from there.
    ASSERT_TRUE(testing_support::runUntil([] {
      return x11::workArea() != QGuiApplication::primaryScreen()->geometry() &&
             QGuiApplication::primaryScreen()->availableGeometry() == x11::workArea();
    })) << "work area "
        << x11::workArea().height() << " high, Qt's available area "
        << QGuiApplication::primaryScreen()->availableGeometry().height();
  }

  void TearDown() override { design::Accessibility::shared().setSettings({}); }

  // The check button of a session that starts in `state`, on a window of
  // its own with the shipped English texts, not yet shown.
  UpdateCheckButton& checkButton(UpdateState state) {
    provider_ = std::make_shared<testing::ScriptedUpdateProvider>(std::move(state));
    session_ = std::make_unique<UpdateSession>(provider_);
    design::UiEnvironment::install(window_, {.strings = &strings_});
    column_ = new QVBoxLayout(&window_);
    auto* made = new UpdateCheckButton(*session_);
    column_->addWidget(made);
    return *made;
  }
  // Shows the window and waits until Qt knows where the window manager
  // put it, under its title bar: a move before Qt has the frame's extents
  // places the window, not its frame. Its X window, or 0 when it never is.
  uint32_t showPlaced() {
    window_.show();
    const auto id = static_cast<uint32_t>(window_.winId());
    const bool placed = testing_support::runUntil(
        [&] { return x11::viewable(id) && window_.frameGeometry() == x11::frameGeometry(id); });
    return placed ? id : 0;
  }
  // Clicks `button` and waits for its popover to be shown.
  static UpdatePopover* open(UpdateCheckButton& button) {
    button.click();
    UpdatePopover* popover = button.popover();
    if (popover == nullptr) return nullptr;
    const auto id = static_cast<uint32_t>(popover->winId());
    return testing_support::runUntil([id] { return x11::viewable(id); }) ? popover : nullptr;
  }

  testing_support::WindowManager openbox_;
  std::unique_ptr<testing_support::Panel> panel_;
  design::AppLocalization strings_{nullptr, std::filesystem::path(KELBO_RESOURCES),
                                   [] { return std::vector<std::string>{"en"}; }};
  std::shared_ptr<testing::ScriptedUpdateProvider> provider_;
  std::unique_ptr<UpdateSession> session_;
  QWidget window_;
  QVBoxLayout* column_ = nullptr;
};

TEST_F(UpdatePopoverOnADesktop, ACheckNearTheFootOfTheScreenKeepsThePopoverInTheWorkArea) {
  UpdateCheckButton* button = &checkButton(stateOf(UpdatePhase::checking));
  QWidget& window = window_;
  window.resize(360, 80);
  const uint32_t id = showPlaced();
  ASSERT_NE(id, 0u);

  // The window's frame on the panel's edge, its button 20-odd points above.
  const QRect area = x11::workArea();
  window.move(area.left() + 200, area.bottom() - x11::frameGeometry(id).height());
  ASSERT_TRUE(testing_support::runUntil(
      [&] { return x11::frameGeometry(id).bottom() >= area.bottom() - 2; }));
  testing_support::settle();
  const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
  ASSERT_LT(area.bottom() - anchor.bottom(), 100) << "the button is not near the foot";

  UpdatePopover* popover = open(*button);
  ASSERT_NE(popover, nullptr);
  const auto popoverId = static_cast<uint32_t>(popover->winId());
  EXPECT_TRUE(area.contains(x11::frameGeometry(popoverId))) << "while checking";

  provider_->report(stateOf(UpdatePhase::available, UpdateRelease{"2.4.0", "240", "Notes."}));
  ASSERT_TRUE(testing_support::runUntil(
      [&] { return x11::frameGeometry(popoverId).height() >= popover->sizeHint().height(); }));
  testing_support::settle();
  const QRect frame = x11::frameGeometry(popoverId);
  EXPECT_TRUE(area.contains(frame))
      << "frame y " << frame.y() << " to " << frame.bottom() << ", work area to " << area.bottom();
  EXPECT_LE(frame.bottom(), anchor.top()) << "above its button";
  QDir().mkpath(KELBO_SCREENSHOTS);
  x11::saveScreen(QString(KELBO_SCREENSHOTS) + "/update-popover-near-the-foot.png");
  popover->close();
}

// A compositor blends the popover's pixels over what lies behind by their
// alpha, and nothing here blurs: the card's pixels as the X server holds
// them in the popover's window must be opaque enough that the page's text
// behind cannot read through, whatever it is.
TEST_F(UpdatePopoverOnADesktop, ThePageBehindThePopoverCannotReadThrough) {
  UpdateCheckButton& button =
      checkButton(stateOf(UpdatePhase::available, UpdateRelease{"2.4.0", "240", "Notes."}));
  QWidget& window = window_;
  // The page: dense text below the button, where the popover opens.
  QString line;
  for (int i = 0; i < 12; ++i) line += "Settings page text behind the popover ";
  QStringList lines;
  for (int i = 0; i < 30; ++i) lines << line;
  auto* page = new QLabel(lines.join('\n'));
  page->setFixedSize(600, 500);
  page->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  column_->addWidget(page);
  window.move(40, 40);
  window.show();
  const auto id = static_cast<uint32_t>(window.winId());
  ASSERT_TRUE(testing_support::runUntil([id] { return x11::viewable(id); }));
  testing_support::settle();

  UpdatePopover* popover = open(button);
  ASSERT_NE(popover, nullptr);
  testing_support::settle();
  const QImage pixels = QGuiApplication::primaryScreen()->grabWindow(popover->winId()).toImage();
  ASSERT_TRUE(pixels.hasAlphaChannel()) << "the popover's window is translucent";
  // The card less its shadow and rounded corners.
  const QRect card = pixels.rect()
                         .marginsRemoved(design::KelboSurface::shadowMargins())
                         .adjusted(16, 16, -16, -16);
  EXPECT_LT(testing_support::showThrough(pixels, card), 1.02);
  QDir().mkpath(KELBO_SCREENSHOTS);
  x11::saveScreen(QString(KELBO_SCREENSHOTS) + "/update-popover-over-the-page.png");
  popover->close();
}

// In each language, the popover follows its card from a long one to "Up to
// Date": its window shrinks to the card, leaving no band under the title.
TEST_F(UpdatePopoverOnADesktop, ThePopoverShrinksToTheUpToDateCardInEachLanguage) {
  const UpdateState ready = stateOf(UpdatePhase::ready, UpdateRelease{"2.4.0", "240", "Notes."});
  UpdateCheckButton& button = checkButton(ready);
  window_.resize(360, 80);
  window_.move(40, 40);
  ASSERT_NE(showPlaced(), 0u);
  testing_support::settle();
  UpdatePopover* popover = open(button);
  ASSERT_NE(popover, nullptr);
  const auto popoverId = static_cast<uint32_t>(popover->winId());
  QDir().mkpath(KELBO_SCREENSHOTS);
  for (const char* language : {"en", "es", "pt", "ja", "th"}) {
    SCOPED_TRACE(language);
    strings_.select(QString::fromLatin1(language));
    for (const auto& [name, state] :
         {std::pair{"ready", ready}, std::pair{"current", stateOf(UpdatePhase::current)}}) {
      provider_->report(state);
      const int height = popover->details()->sizeHint().height();
      EXPECT_TRUE(testing_support::runUntil([&] {
        return x11::frameGeometry(popoverId).height() == height;
      })) << name
          << ": " << x11::frameGeometry(popoverId).height() << " for a card of " << height;
      testing_support::settle();
      x11::saveScreen(QString(KELBO_SCREENSHOTS) + "/update-popover-" + name + "-" + language +
                      ".png");
    }
  }
  popover->close();
}

// openbox alone composites nothing: neither the card's rounded corners nor
// the margins its shadow is drawn in may show black.
TEST_F(UpdatePopoverOnADesktop, IsCutToItsCardWhileNoCompositingManagerRuns) {
  x11::DesktopColour desktop(design::testing::kDesktopColour);
  UpdateCheckButton& button =
      checkButton(stateOf(UpdatePhase::available, UpdateRelease{"2.4.0", "240", "Notes."}));
  // Nothing of the window below the button, so that the desktop lies
  // behind the whole popover.
  column_->setContentsMargins(0, 0, 0, 0);
  window_.resize(360, button.sizeHint().height());
  window_.move(40, 40);
  ASSERT_NE(showPlaced(), 0u);
  UpdatePopover* popover = open(button);
  ASSERT_NE(popover, nullptr);
  QDir().mkpath(KELBO_SCREENSHOTS);
  design::testing::expectCutToItsCardWithoutACompositingManager(
      *popover, popover->rect().marginsRemoved(design::KelboSurface::shadowMargins()),
      QString(KELBO_SCREENSHOTS) + "/update-popover");

  // The card shrinks to "Up to Date", and the cut follows it.
  const int before = popover->height();
  provider_->report(stateOf(UpdatePhase::current));
  const auto popoverId = static_cast<uint32_t>(popover->winId());
  const auto cutToTheCard = [&] {
    return design::testing::boundingRegion(popoverId).boundingRect() ==
           popover->rect().marginsRemoved(design::KelboSurface::shadowMargins());
  };
  ASSERT_TRUE(testing_support::runUntil([&] { return popover->height() < before; }));
  EXPECT_TRUE(testing_support::runUntil(cutToTheCard));
  popover->close();
}

// Check for Updates in the program's menu shows the main window and the
// card in a sheet over it. The sheet is titled with the program's name,
// never the executable's, and shows the card as the settings page's
// popover does: its prominent button included, whichever of the two
// windows the window manager activates last.
TEST_F(UpdatePopoverOnADesktop, TheSheetShowsThePopoversCardUnderTheProgramsName) {
  const UpdateState ready = stateOf(UpdatePhase::ready, UpdateRelease{"2.4.0", "240", "Notes."});
  UpdateCheckButton& button = checkButton(ready);
  auto configuration = std::make_shared<app_base::AppConfiguration>();
  configuration->displayName = "KELBO";
  design::UiEnvironment::install(window_,
                                 {.strings = &strings_, .appConfiguration = configuration});
  auto* host = new UpdatePresentationHost(*session_, &window_);
  window_.resize(360, 200);
  window_.move(40, 40);
  ASSERT_NE(showPlaced(), 0u);
  QDir().mkpath(KELBO_SCREENSHOTS);
  const QString shots = QString(KELBO_SCREENSHOTS) + "/update-";

  // The button's fill on the screen, as the X server shows it: at the
  // middle of its rounded end, clear of its title.
  const auto inkOf = [](QAbstractButton* shown) {
    const QPoint middle = shown->mapToGlobal(QPoint(shown->height() / 2, shown->height() / 2));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, middle.x(), middle.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
  };
  UpdatePopover* popover = open(button);
  ASSERT_NE(popover, nullptr);
  testing_support::settle();
  const QColor popoverInk = inkOf(popover->details()->primaryButton());
  x11::saveScreen(shots + "popover-beside-the-sheet.png");
  popover->close();

  // As the menu's command does: the main window is activated, and the
  // sheet opens meanwhile.
  window_.activateWindow();
  session_->setShowingDetails(true);
  QDialog* sheet = host->sheet();
  ASSERT_NE(sheet, nullptr);
  const auto sheetId = static_cast<uint32_t>(sheet->winId());
  ASSERT_TRUE(testing_support::runUntil([&] { return x11::viewable(sheetId); }));
  EXPECT_EQ(sheet->windowTitle(), "KELBO");
  auto* details = sheet->findChild<UpdateDetails*>();
  ASSERT_NE(details, nullptr);
  testing_support::settle();
  const auto sameInk = [&] {
    return testing_support::contrastRatio(inkOf(details->primaryButton()), popoverInk) < 1.1;
  };
  EXPECT_TRUE(testing_support::runUntil(sameInk))
      << "the sheet's button " << inkOf(details->primaryButton()).name().toStdString()
      << ", the popover's " << popoverInk.name().toStdString();
  x11::saveScreen(shots + "sheet-beside-the-popover.png");
  sheet->close();
}

// The menus of pets, of the tray and of the dock tile are Qt's: whatever
// the program's default format asks for its pets, Qt gives a menu a window
// without an alpha channel and draws it opaque and rectangular, so without
// a compositing manager it has no black corners to cut.
TEST_F(UpdatePopoverOnADesktop, AMenuIsAnOpaqueRectangleWithoutACompositingManager) {
  x11::DesktopColour desktop(design::testing::kDesktopColour);
  // The program's default format, as its pets ask for it.
  struct WithAlpha {
    WithAlpha() {
      QSurfaceFormat format = before;
      format.setAlphaBufferSize(8);
      QSurfaceFormat::setDefaultFormat(format);
    }
    ~WithAlpha() { QSurfaceFormat::setDefaultFormat(before); }
    const QSurfaceFormat before = QSurfaceFormat::defaultFormat();
  } withAlpha;
  QMenu menu;
  for (int i = 0; i < 4; ++i) menu.addAction(QString("Item %1").arg(i));
  menu.popup(QPoint(300, 200));
  const auto id = static_cast<uint32_t>(menu.winId());
  ASSERT_TRUE(testing_support::runUntil([id] { return x11::viewable(id); }));
  EXPECT_FALSE(menu.windowHandle()->format().hasAlpha()) << "a window without an alpha channel";
  QDir().mkpath(KELBO_SCREENSHOTS);
  const design::testing::CardOnScreen seen = design::testing::seenOnScreen(
      QString(KELBO_SCREENSHOTS) + "/menu-without-compositor.png", menu.geometry(), menu.geometry(),
      {.desktopCorners = 0, .blackPixels = 0});
  EXPECT_EQ(seen.desktopCorners, 0) << "square corners";
  EXPECT_EQ(seen.blackPixels, 0);
  menu.close();
}

// Menus are placed by Qt from a point: one opened at the foot of the work
// area opens above the panel.
TEST_F(UpdatePopoverOnADesktop, AMenuOpenedAtTheFootOfTheWorkAreaStaysInIt) {
  QMenu menu;
  for (int i = 0; i < 8; ++i) menu.addAction(QString("Item %1").arg(i));
  const QRect area = x11::workArea();
  menu.popup(QPoint(area.center().x(), area.bottom() - 2));
  const auto id = static_cast<uint32_t>(menu.winId());
  ASSERT_TRUE(testing_support::runUntil([id] { return x11::viewable(id); }));
  testing_support::settle();
  EXPECT_TRUE(area.contains(x11::frameGeometry(id))) << x11::frameGeometry(id).bottom();
  menu.close();
}

}  // namespace
}  // namespace update
