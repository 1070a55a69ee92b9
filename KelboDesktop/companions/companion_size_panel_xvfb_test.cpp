// The size panel on a real display, driven with xdotool while another
// window of the application keeps the keyboard focus: the first click into
// the panel acts, each release persists once, and the percentage follows;
// what lies behind the panel cannot read through it; and on a desktop
// without a compositing manager the panel is cut to its card.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include "companions/companion_size_panel.h"
#include "companions/companion_size_panel_test_support.h"
#include "design/controls/outline_shape_test_support.h"
#include "presentation/transient_panel.h"
#include "presentation/window_test_support.h"
#include "testing/contrast.h"
#include "testing/window_manager.h"

namespace companions {
namespace {

using presentation::testing::settleInput;
using presentation::testing::xdotool;
using testing::SizePanelOwner;
using testing_support::runUntil;

QString number(int value) { return QString::number(value); }

class CompanionSizePanelXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    focused.setGeometry(20, 20, 200, 120);
    focused.show();
    focused.activateWindow();
    ASSERT_TRUE(runUntil([&] { return QGuiApplication::focusWindow() == focused.windowHandle(); }));
  }

  void open(SizePanelOwner& panelOwner) {
    panelOwner.panel->show(presentation::Rect{500, 200, 300, 300});
    QWindow& window = panelOwner.panel->presenter().window().window();
    ASSERT_TRUE(presentation::testing::waitShown(window));
  }
  QWidget& content(SizePanelOwner& panelOwner) { return panelOwner.panel->presenter().content(); }
  QSlider& slider(SizePanelOwner& panelOwner) {
    return *content(panelOwner).findChild<QSlider*>(QStringLiteral("companion.resize.slider"));
  }
  QString percentage(SizePanelOwner& panelOwner) {
    for (QLabel* label : content(panelOwner).findChildren<QLabel*>()) {
      if (label->text().contains(QLatin1Char('%'))) return label->text();
    }
    return {};
  }
  // The centre of the slider's handle on the screen.
  QPoint handleCentre(QSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option,
                                                        QStyle::SC_SliderHandle, &slider);
    return slider.mapToGlobal(handle.center());
  }
  void moveTo(QPoint point) { xdotool({"mousemove", number(point.x()), number(point.y())}); }

  QWidget focused;
  std::unique_ptr<design::AppLocalization> english = testing::shippedStrings("en");
  SizePanelOwner owner{*english};
};

TEST_F(CompanionSizePanelXvfbTest, EachReleasePersistsOnceAndResetReturnsToTheStandardSize) {
  open(owner);
  const QPoint start = handleCentre(slider(owner));
  moveTo(start);
  xdotool({"mousedown", "1"});
  for (int dx = 10; dx <= 60; dx += 10) moveTo(start + QPoint(dx, 0));
  settleInput();
  ASSERT_TRUE(runUntil([&] { return owner.previews.size() >= 2; }));
  EXPECT_EQ(owner.commits, 0);
  EXPECT_GT(owner.size(), 300);
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(runUntil([&] { return owner.commits == 1; }));
  EXPECT_EQ(owner.persists, 1);
  EXPECT_EQ(owner.sizeEvents, 1);
  const double dragged = owner.size();
  EXPECT_EQ(slider(owner).value(), dragged);
  EXPECT_EQ(percentage(owner),
            CompanionSizePanel::percentText(
                dragged, design::InterfaceLocale::of(design::AppLanguage::Case::en)));

  // One wheel notch is a step of its own.
  moveTo(handleCentre(slider(owner)));
  xdotool({"click", "4"});
  ASSERT_TRUE(runUntil([&] { return owner.commits == 2; }));
  EXPECT_GT(owner.size(), dragged);
  EXPECT_EQ(owner.persists, 2);

  auto* reset =
      content(owner).findChild<QAbstractButton*>(QStringLiteral("companion.resize.reset"));
  const QPoint resetCentre = reset->mapToGlobal(reset->rect().center());
  xdotool({"mousemove", number(resetCentre.x()), number(resetCentre.y()), "click", "1"});
  ASSERT_TRUE(runUntil([&] { return owner.size() == 300; }));
  EXPECT_EQ(owner.commits, 3);
  EXPECT_EQ(owner.persists, 3);
  EXPECT_EQ(percentage(owner), "100%");
  EXPECT_TRUE(runUntil([&] { return !reset->isEnabled(); }));

  // A click at the disabled reset does nothing; the focus never moved.
  xdotool({"click", "1"});
  settleInput();
  EXPECT_EQ(owner.commits, 3);
  EXPECT_EQ(QGuiApplication::focusWindow(), focused.windowHandle());
  EXPECT_TRUE(owner.panel->presenter().window().isVisible());
}

TEST_F(CompanionSizePanelXvfbTest, APressElsewhereClosesThePanelAndCommitsOnce) {
  open(owner);
  const QPoint start = handleCentre(slider(owner));
  moveTo(start);
  xdotool({"mousedown", "1"});
  moveTo(start - QPoint(40, 0));
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(runUntil([&] { return owner.commits == 1; }));
  EXPECT_LT(owner.size(), 300);

  const QPoint elsewhere = focused.geometry().center();
  xdotool({"mousemove", number(elsewhere.x()), number(elsewhere.y()), "click", "1"});
  ASSERT_TRUE(runUntil([&] { return owner.commits == 2; }));
  EXPECT_EQ(owner.persists, 1);
  EXPECT_FALSE(owner.panel->presenter().window().isVisible());
}

TEST_F(CompanionSizePanelXvfbTest, APanelInSpanishShowsItsPercentNotation) {
  const std::unique_ptr<design::AppLocalization> spanish = testing::shippedStrings("es");
  SizePanelOwner spanishOwner(*spanish, 480);
  open(spanishOwner);
  EXPECT_EQ(percentage(spanishOwner), "160" + QString(QChar(0x00A0)) + "%");
  EXPECT_EQ(spanishOwner.panel->presenter().window().window().title(), "Ajustar tamaño");
}

// A compositor blends the panel's pixels over what lies behind by their
// alpha, and nothing here blurs: the card's pixels as the X server holds
// them in the panel's window must be opaque enough that a busy window
// behind cannot read through, whatever it shows.
TEST_F(CompanionSizePanelXvfbTest, ABusyWindowBehindCannotReadThroughThePanel) {
  QString line;
  for (int i = 0; i < 12; ++i) line += "user@host:~$ ls -la /usr/share/doc ";
  QStringList lines;
  for (int i = 0; i < 40; ++i) lines << line;
  QLabel busy(lines.join('\n'));
  busy.setAlignment(Qt::AlignTop | Qt::AlignLeft);
  busy.setAutoFillBackground(true);
  busy.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -40));
  busy.show();
  ASSERT_TRUE(presentation::testing::waitShown(*busy.windowHandle()));
  open(owner);
  settleInput();
  QWindow& panel = owner.panel->presenter().window().window();
  const QImage pixels = QGuiApplication::primaryScreen()->grabWindow(panel.winId()).toImage();
  ASSERT_TRUE(pixels.hasAlphaChannel()) << "the panel's window is translucent";
  // The card less its rounded corners.
  EXPECT_LT(testing_support::showThrough(pixels, pixels.rect().adjusted(16, 16, -16, -16)), 1.02);
  presentation::testing::runTool(
      "import", {"-window", "root", QString(KELBO_SCREENSHOT_DIR) + "/size-panel-over-text.png"});
}

// openbox alone composites nothing: the panel's rounded corners must show
// the desktop, not black, and a compositing manager that starts or stops
// while the panel is open finds it as it expects.
TEST(CompanionSizePanelOnADesktop, IsCutToItsCardWhileNoCompositingManagerRuns) {
  testing_support::WindowManager openbox;
  if (!openbox.running()) GTEST_SKIP() << openbox.failure();
  testing_support::x11::DesktopColour desktop(design::testing::kDesktopColour);
  const std::unique_ptr<design::AppLocalization> english = testing::shippedStrings("en");
  SizePanelOwner owner(*english);
  owner.panel->show(presentation::Rect{500, 200, 300, 300});
  ASSERT_TRUE(presentation::testing::waitShown(owner.panel->presenter().window().window()));
  QWidget& window = *owner.panel->presenter().content().window();
  design::testing::expectCutToItsCardWithoutACompositingManager(
      window, window.rect(), QString(KELBO_SCREENSHOT_DIR) + "/size-panel");
}

// Closed, the panel goes cut to nothing, its window manager's frame with
// it: the frame, shaped as the panel is, showed its black background where
// the card stood until the window manager heard the panel had gone. Shown
// again, it has its card back; with a compositing manager, its whole
// rectangle.
TEST(CompanionSizePanelOnADesktop, GoesCutToNothingAndComesBackWhole) {
  testing_support::WindowManager openbox;
  if (!openbox.running()) GTEST_SKIP() << openbox.failure();
  const std::unique_ptr<design::AppLocalization> english = testing::shippedStrings("en");
  SizePanelOwner owner(*english);
  QWindow& window = owner.panel->presenter().window().window();
  const auto id = static_cast<uint32_t>(window.winId());
  const auto reopen = [&] {
    owner.panel->show(presentation::Rect{500, 200, 300, 300});
    ASSERT_TRUE(presentation::testing::waitShown(window));
  };
  const auto expectCutAwayAsItCloses = [&] {
    owner.panel->close();
    EXPECT_TRUE(testing_support::x11::boundingShaped(id));
    EXPECT_TRUE(design::testing::boundingRegion(id).isEmpty());
  };
  reopen();
  ASSERT_TRUE(runUntil([&] { return testing_support::x11::boundingShaped(id); }));
  const QRegion card = design::testing::boundingRegion(id);
  ASSERT_FALSE(card.isEmpty());
  expectCutAwayAsItCloses();
  reopen();
  EXPECT_EQ(design::testing::boundingRegion(id), card);

  testing_support::CompositingManager xcompmgr;
  if (!xcompmgr.running()) GTEST_SKIP() << xcompmgr.failure();
  ASSERT_TRUE(runUntil([&] { return !testing_support::x11::boundingShaped(id); }));
  expectCutAwayAsItCloses();
  reopen();
  EXPECT_FALSE(testing_support::x11::boundingShaped(id));
}

}  // namespace
}  // namespace companions
