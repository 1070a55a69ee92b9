/*
 * Drives the size panel's controls inside the process and checks what reaches its owner: previews,
 * commits, persisted changes and size events. Input goes to the slider as synthetic events or
 * direct calls, so most tests never show the panel; the closing test does, because closing commits
 * only when the panel is visible. The owner applies previews to real preferences, so a test also
 * sees the way back, from the saved size to the handle and the percentage. Unless a test says
 * otherwise, the size starts at the standard 300 and the texts are English.
 */
#include "companions/companion_size_panel.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QWheelEvent>

#include <functional>

#include "companions/companion_size_panel_test_support.h"
#include "design/controls/action_button.h"
#include "presentation/transient_panel.h"

namespace companions {
namespace {

using testing::SizePanelOwner;

class CompanionSizePanelTest : public ::testing::Test {
 public:
  QWidget& content() { return owner->panel->presenter().content(); }
  QSlider& slider() {
    // Found by object name, so renaming the slider in the panel leaves a null pointer to be
    // dereferenced here.
    return *content().findChild<QSlider*>(QStringLiteral("companion.resize.slider"));
  }
  QAbstractButton& reset() {
    return *content().findChild<QAbstractButton*>(QStringLiteral("companion.resize.reset"));
  }
  // The label showing the percentage: the one right of the size's title.
  QString shownPercentage() {
    for (QLabel* label : content().findChildren<QLabel*>()) {
      // Works for notations that end in the sign, as English and Spanish do; one that starts with
      // it would give an empty string.
      if (label->text().endsWith(QLatin1Char('%'))) return label->text();
    }
    return {};
  }
  void key(Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // Sent directly to the slider, so the test needs neither a shown window nor keyboard focus.
    QApplication::sendEvent(&slider(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&slider(), &release);
  }
  void wheel(int delta) {
    const QPointF at = slider().rect().center();
    // The vertical angle delta carries the step: 120 is one notch, and a negative one lowers the
    // size.
    QWheelEvent event(at, slider().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider(), &event);
  }
  // A drag as the slider's mouse handling makes it: down, moved, up.
  void drag(const std::vector<int>& positions) {
    slider().setSliderDown(true);
    for (int position : positions) slider().setSliderPosition(position);
    // Lifting the slider emits sliderReleased, which is where the panel commits a drag.
    slider().setSliderDown(false);
  }

  std::unique_ptr<design::AppLocalization> strings = testing::shippedStrings("en");
  // Declared after the strings, so it is made after them and destroyed before them; its panel
  // holds a reference to them.
  std::unique_ptr<SizePanelOwner> owner = std::make_unique<SizePanelOwner>(*strings);
};

TEST_F(CompanionSizePanelTest, EachGestureCommitsOnceWhenItEndsAndPersistsOnlyAChange) {
  struct Case {
    const char* name;
    std::function<void(CompanionSizePanelTest&)> act;
    double size;
    int commits;
    // Counted apart from commits, because a commit that leaves the size as it was before the edit
    // persists nothing.
    int persists;
  };
  const Case cases[] = {
      {"a drag",
       [](auto& t) {
         t.drag({310, 350, 420});
       },
       420, 1, 1},
      {"a drag there and back",
       [](auto& t) {
         // Both positions are previewed, but the drag ends at the 300 it began with: one commit,
         // nothing persisted.
         t.drag({350, 300});
       },
       300, 1, 0},
      {"an arrow key", [](auto& t) { t.key(Qt::Key_Right); }, 301, 1, 1},
      {"a page key", [](auto& t) { t.key(Qt::Key_PageUp); }, 330, 1, 1},
      {"two arrow keys",
       [](auto& t) {
         // Two separate edits, 300 to 299 to 298, so each count is 2, unlike a drag through the
         // same sizes.
         t.key(Qt::Key_Left);
         t.key(Qt::Key_Left);
       },
       298, 2, 2},
      {"a wheel step", [](auto& t) { t.wheel(-120); }, 297, 1, 1},
      {"the end key", [](auto& t) { t.key(Qt::Key_End); }, 480, 1, 1},
  };
  for (const Case& c : cases) {
    // A fresh owner puts the size back to 300 and the counts to 0, so the cases do not build on
    // each other.
    owner = std::make_unique<SizePanelOwner>(*strings);
    c.act(*this);
    EXPECT_EQ(owner->size(), c.size) << c.name;
    EXPECT_EQ(owner->commits, c.commits) << c.name;
    EXPECT_EQ(owner->persists, c.persists) << c.name;
    // A size event belongs to a persisted change, hence the same expected number.
    EXPECT_EQ(owner->sizeEvents, c.persists) << c.name;
    EXPECT_EQ(slider().value(), c.size) << c.name;
  }
}

TEST_F(CompanionSizePanelTest, TheSliderPreviewsEveryPositionOfADragAndStaysUnderThePointer) {
  slider().setSliderDown(true);
  slider().setSliderPosition(320);
  slider().setSliderPosition(340);
  EXPECT_EQ(owner->previews, (std::vector<double>{320, 340}));
  // A preview already changes the size the preferences hold; what waits for the release is the
  // commit.
  EXPECT_EQ(owner->size(), 340);
  EXPECT_EQ(owner->commits, 0);
  // 340 / 300 is 113.3 percent, shown without fraction digits.
  EXPECT_EQ(shownPercentage(), "113%");
  // A size saved from elsewhere meanwhile shows, but the handle stays under
  // the pointer until the release.
  SavedPreferences saved = owner->preferences.saved();
  saved.size = 400;
  owner->preferences.setSaved(saved);
  EXPECT_EQ(shownPercentage(), "133%");
  EXPECT_EQ(slider().value(), 340);
  // The release commits and then shows the saved size, which takes the handle from 340 to 400.
  // That move is no proposal, so the previews stay at two.
  slider().setSliderDown(false);
  EXPECT_EQ(owner->commits, 1);
  EXPECT_EQ(slider().value(), 400);
  EXPECT_EQ(owner->previews.size(), 2u);
}

TEST_F(CompanionSizePanelTest, ItFollowsTheSavedSizeWithoutProposingIt) {
  SavedPreferences saved = owner->preferences.saved();
  saved.size = 450;
  owner->preferences.setSaved(saved);
  EXPECT_EQ(slider().value(), 450);
  EXPECT_EQ(shownPercentage(), "150%");
  EXPECT_TRUE(reset().isEnabled());
  // The handle did move to 450, which emits valueChanged; these two checks show that the move was
  // not taken for the user's.
  EXPECT_TRUE(owner->previews.empty());
  EXPECT_EQ(owner->commits, 0);
}

TEST_F(CompanionSizePanelTest, ResetIsOffAtTheStandardSizeAndOtherwisePreviewsItAndCommits) {
  EXPECT_FALSE(reset().isEnabled());
  // A page step takes the size from 300 to 330, which is the first commit and turns the button on.
  key(Qt::Key_PageUp);
  ASSERT_TRUE(reset().isEnabled());
  // click() does nothing on a disabled button, so the assertion above has to hold for the checks
  // below to mean anything.
  reset().click();
  EXPECT_EQ(owner->previews.back(), 300);
  EXPECT_EQ(owner->size(), 300);
  // One commit from the page key and one from the reset; both changed the size, so both persisted.
  EXPECT_EQ(owner->commits, 2);
  EXPECT_EQ(owner->persists, 2);
  EXPECT_FALSE(reset().isEnabled());
  EXPECT_EQ(slider().value(), 300);
}

TEST_F(CompanionSizePanelTest, ClosingAVisiblePanelCommitsAndAfterACommitChangesNothing) {
  // The panel has not been shown yet, so closing it must not commit.
  owner->panel->close();
  EXPECT_EQ(owner->commits, 0);

  owner->panel->show(presentation::Rect{400, 300, 300, 300});
  slider().setSliderDown(true);
  slider().setSliderPosition(360);
  // Closed in mid-drag: 360 was previewed but not committed, and the close finishes the edit in
  // place of the release.
  owner->panel->close();
  EXPECT_EQ(owner->commits, 1);
  EXPECT_EQ(owner->persists, 1);
  slider().setSliderDown(false);  // the release after the close finishes nothing new
  EXPECT_EQ(owner->persists, 1);

  owner->panel->show(presentation::Rect{400, 300, 300, 300});
  owner->panel->close();
  // The first close, the late release and this second close make three commits; only the first had
  // a change to persist.
  EXPECT_EQ(owner->commits, 3);
  EXPECT_EQ(owner->persists, 1);
}

TEST_F(CompanionSizePanelTest, NamesTitleAndAccessibility) {
  QWidget& window = *content().window();
  EXPECT_EQ(window.windowTitle(), "Adjust Size");
  EXPECT_EQ(window.accessibleName(), "Adjust Size");
  EXPECT_EQ(window.size(), QSize(284, 132));
  EXPECT_TRUE(dynamic_cast<design::KelboActionButton*>(&reset()));
  EXPECT_EQ(reset().text(), "Reset Size");
  // Goes through Qt's lookup, so it also checks that the panel's factory is found for the slider.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&slider());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Slider);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Size");
  EXPECT_EQ(accessible->text(QAccessible::Value), "100%");
  key(Qt::Key_End);
  // The interface fetched before the key press gives the new value, because it reads the slider's
  // current text at each call: 480 / 300 is 160 percent.
  EXPECT_EQ(accessible->text(QAccessible::Value), "160%");
}

TEST_F(CompanionSizePanelTest, ThePercentageIsInTheNotationOfTheInterfaceLanguage) {
  struct Case {
    const char* language;
    double size;
    QString shown;
  };
  // A no-break space, which the Spanish notation puts between number and sign.
  const QChar space(0x00A0);
  const Case cases[] = {
      {"en", 300, "100%"},
      {"en", 180, "60%"},
      {"en", 480, "160%"},
      {"en", 301, "100%"},
      {"en", 302, "101%"},
      {"es", 300, "100" + QString(space) + "%"},
      {"es", 180, "60" + QString(space) + "%"},
  };
  for (const Case& c : cases) {
    strings = testing::shippedStrings(c.language);
    owner = std::make_unique<SizePanelOwner>(*strings, c.size);
    EXPECT_EQ(shownPercentage(), c.shown) << c.language << " " << c.size;
  }
  // A notation with the sign first, beyond the interface languages.
  EXPECT_EQ(CompanionSizePanel::percentText(480, {"tr", QLocale(QLocale::Turkish)}), "%160");
}

TEST_F(CompanionSizePanelTest, AChangeOfLanguageRenewsTheControlsButNotTheTitle) {
  strings->select(QStringLiteral("es"));
  EXPECT_EQ(reset().text(), "Restablecer tamaño");
  // The size is still 300; just its notation changed, so the panel must format it again on a
  // language change.
  EXPECT_EQ(shownPercentage(), "100" + QString(QChar(0x00A0)) + "%");
  // The window's title is set once, when the panel is made.
  EXPECT_EQ(content().window()->windowTitle(), "Adjust Size");
}

}  // namespace
}  // namespace companions
