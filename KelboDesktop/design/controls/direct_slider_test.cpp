/*
 * Sends mouse events straight to a 400-pixel slider and checks its value together with the order
 * of its signals. The fixture asks the style where the handle stands for a value, presses, moves
 * or releases there, and gathers the signals in heard_, which a test clears after its setup where
 * that setup would add to the list. Delivery is synchronous, so no event loop has to run.
 */
#include "design/controls/direct_slider.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QStyleOptionSlider>

#include <string>
#include <vector>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

// A slider of 0 to 1000 that writes down what it tells its listeners.
class DirectSliderTest : public ::testing::Test {
 protected:
  DirectSliderTest() {
    slider_.setRange(0, 1000);
    slider_.resize(400, 24);
    QObject::connect(&slider_, &QSlider::sliderPressed, [this] { heard_.push_back("pressed"); });
    QObject::connect(&slider_, &QSlider::sliderReleased, [this] { heard_.push_back("released"); });
    // The down state at the moment of the signal shows the order inside the press: had the value
    // moved before setSliderDown(), a plain "value" would be recorded.
    QObject::connect(&slider_, &QSlider::valueChanged, [this](int) {
      heard_.push_back(slider_.isSliderDown() ? "value while down" : "value");
    });
  }

  // The left button pressed, moved with it held or released at `x`.
  void mouse(QEvent::Type type, int x) {
    const QPointF point(x, slider_.height() / 2.0);
    // A move changes no button, so only the held set names the left one; on release that set is
    // already empty.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, point, slider_.mapToGlobal(point), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider_, &event);
  }
  // The x of the handle's centre at `value`.
  int handleCentreAt(int value) const {
    // Filled by hand with the asked value, so the handle can be located at 750 while the slider
    // still stands at 0.
    QStyleOptionSlider option;
    option.initFrom(&slider_);
    option.orientation = Qt::Horizontal;
    option.minimum = slider_.minimum();
    option.maximum = slider_.maximum();
    option.sliderPosition = value;
    option.sliderValue = value;
    return slider_.style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider_)
        .center()
        .x();
  }

  DirectSlider slider_{Qt::Horizontal};
  std::vector<std::string> heard_;
};

// Within the pixel a value takes on a 400-pixel groove.
constexpr int kOnePixel = 3;

TEST_F(DirectSliderTest, APressOnTheGrooveSetsTheValueUnderThePointerAsOneDrag) {
  // Each start is at least 500 values from the press, so the pointer misses the handle and the
  // groove branch runs.
  const struct {
    const char* name;
    int start;
    int pressedAt;
  } cases[] = {
      {"ahead of the handle", 0, 750},
      {"behind the handle", 1000, 250},
      {"at the far end", 500, 1000},
      {"at the near end", 500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    slider_.setValue(c.start);
    const int x = handleCentreAt(c.pressedAt);
    heard_.clear();
    mouse(QEvent::MouseButtonPress, x);
    EXPECT_NEAR(slider_.value(), c.pressedAt, kOnePixel);
    EXPECT_TRUE(slider_.isSliderDown());
    mouse(QEvent::MouseButtonRelease, x);
    EXPECT_NEAR(slider_.value(), c.pressedAt, kOnePixel);
    EXPECT_FALSE(slider_.isSliderDown());
    // The exact list also rules out a second "pressed" from the event handed on to QSlider, as the
    // slider is already down by then.
    EXPECT_EQ(heard_, (std::vector<std::string>{"pressed", "value while down", "released"}));
  }
}

TEST_F(DirectSliderTest, TheHandleFollowsThePointerFromWhereTheGrooveWasPressed) {
  mouse(QEvent::MouseButtonPress, handleCentreAt(750));
  mouse(QEvent::MouseMove, handleCentreAt(250));
  EXPECT_NEAR(slider_.value(), 250, kOnePixel);
  EXPECT_TRUE(slider_.isSliderDown());
  mouse(QEvent::MouseButtonRelease, handleCentreAt(250));
  EXPECT_NEAR(slider_.value(), 250, kOnePixel);
  EXPECT_EQ(heard_.front(), "pressed");
  EXPECT_EQ(heard_.back(), "released");
}

// Pressed on its handle, off its centre, the handle does not jump to the
// pointer: it moves by as much as the pointer does.
TEST_F(DirectSliderTest, APressOnTheHandleDragsItAsBefore) {
  slider_.setValue(500);
  heard_.clear();
  const int centre = handleCentreAt(500);
  // Still on the handle, so QSlider takes the press unchanged. Centring the handle here would
  // shift the value by 10 or more, as a pixel is at least 1000 / 400 = 2.5 values.
  mouse(QEvent::MouseButtonPress, centre + 4);
  EXPECT_EQ(slider_.value(), 500);
  mouse(QEvent::MouseMove, handleCentreAt(600) + 4);
  EXPECT_NEAR(slider_.value(), 600, kOnePixel);
  mouse(QEvent::MouseButtonRelease, handleCentreAt(600) + 4);
  EXPECT_EQ(heard_.front(), "pressed");
  EXPECT_EQ(heard_.back(), "released");
}

TEST_F(DirectSliderTest, AnEmptyRangeOrAnotherButtonSetsNothing) {
  slider_.setValue(500);
  const QPointF point(handleCentreAt(900), slider_.height() / 2.0);
  QMouseEvent right(QEvent::MouseButtonPress, point, slider_.mapToGlobal(point), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&slider_, &right);
  EXPECT_FALSE(slider_.isSliderDown());
  // Clamps the value from 500 to 0; with minimum equal to maximum the press goes to QSlider before
  // setSliderDown() is reached.
  slider_.setRange(0, 0);
  mouse(QEvent::MouseButtonPress, 300);
  mouse(QEvent::MouseButtonRelease, 300);
  EXPECT_EQ(slider_.value(), 0);
  EXPECT_FALSE(slider_.isSliderDown());
}

}  // namespace
}  // namespace design
