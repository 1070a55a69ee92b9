/*
 * Checks the metric rows at three levels. The free functions are tested with fixed locales for
 * colour, fill and number text. Whole widgets are then rendered on white and sampled at points
 * worked out from the geometry they report, so the painting is held to columns() and barRect().
 * The accessibility texts are read both from the functions and through Qt's own lookup.
 */
#include "main-window/pet_metrics.h"

#include <gtest/gtest.h>

#include <QAccessible>

#include <cmath>
#include <optional>
#include <utility>

#include "design/brand.h"
#include "design/controls/system_colors.h"
#include "main-window/home_test_support.h"

namespace main_window {
namespace {

using design::InterfaceLocale;
using design::testing::TestWindow;
using namespace main_window::testing;

// For the functions that take a locale directly; the widget tests get theirs from the window's
// strings.
const InterfaceLocale english = InterfaceLocale::of(design::AppLanguage::Case::en);
const InterfaceLocale spanish = InterfaceLocale::of(design::AppLanguage::Case::es);

TEST(PetMetrics, ColourTakesTheLowShadeAtFiftyAndBelow) {
  const QColor high(Qt::green);
  const QColor low(Qt::red);
  // 50 and 51 sit on either side of the threshold; the other values lie outside 0...100 or at its
  // lower end.
  const struct {
    int64_t value;
    QColor expected;
  } cases[] = {{50, low}, {51, high}, {0, low}, {-5, low}, {120, high}, {INT64_MIN, low}};
  for (const auto& c : cases) EXPECT_EQ(metricColor(c.value, high, low), c.expected) << c.value;
}

TEST(PetMetrics, BarFillIsClampedButThePercentageIsNot) {
  // Fills are for a bar 200 wide, so 75 gives 150. Spanish puts a no-break space before the sign.
  // An empty text marks a value whose exact digits are not checked, only that there are some.
  const struct {
    int64_t value;
    qreal fill;
    QString english;
    QString spanish;
  } cases[] = {
      {75, 150, "75%", QString::fromUtf8("75\u00A0%")},
      {0, 0, "0%", QString::fromUtf8("0\u00A0%")},
      {120, 200, "120%", QString::fromUtf8("120\u00A0%")},
      {-5, 0, "-5%", QString::fromUtf8("-5\u00A0%")},
      {INT64_MAX, 200, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(metricFill(200, c.value), c.fill) << c.value;
    if (c.english.isEmpty()) {
      EXPECT_FALSE(percentText(c.value, english).isEmpty());
      continue;
    }
    EXPECT_EQ(percentText(c.value, english), c.english) << c.value;
    EXPECT_EQ(percentText(c.value, spanish), c.spanish) << c.value;
  }
}

TEST(PetMetrics, AccessibilityValueIsTheLocalIntegerThenTheDescription) {
  EXPECT_EQ(metricAccessibleValue(1234, "Calm", english), "1,234, Calm");
  EXPECT_EQ(metricAccessibleValue(1234, "Calm", spanish), QString::fromUtf8("1.234, Calm"));
  // The separator stays even when there is no description.
  EXPECT_EQ(metricAccessibleValue(75, "", english), "75, ");
}

TEST(PetMetrics, RowsPaintTheirColourToTheFilledWidth) {
  auto strings = design::testing::shippedStrings("en");
  TestWindow window;
  window.setStrings(strings.get());
  window.resize(260, 80);
  DesktopPet pet = makePet(1);
  // Exactly 50, so the mood row has to show its low colour while health at 75 shows its normal
  // one.
  pet.mood_value = 50;
  pet.health_value = 75;
  pet.health_description = "Healthy";
  PetMetrics metrics(pet, &window);
  metrics.setGeometry(0, 0, 260, metrics.sizeHint().height());
  window.show();

  const QImage image = design::testing::render(metrics, Qt::white);
  const struct {
    MetricRow* row;
    qreal filled;
    QColor colour;
  } rows[] = {{metrics.mood(), 0.5, design::Brand::moodLow()},
              {metrics.health(), 0.75, design::Brand::health()}};
  for (const auto& r : rows) {
    // The bar is in the row's coordinates and the image in those of the whole widget.
    const QRectF bar = r.row->barRect().translated(r.row->pos());
    const qreal y = bar.center().y();
    // Samples lie 2 points to each side of the fill's end. The fill's rounded end has a radius of
    // 1.5, so the inner sample is still in full colour.
    EXPECT_TRUE(design::testing::near(
        design::testing::at(image, bar.left() + bar.width() * r.filled - 2, y), r.colour, 8));
    EXPECT_FALSE(design::testing::near(
        design::testing::at(image, bar.left() + bar.width() * r.filled + 2, y), r.colour, 40));
  }
  EXPECT_EQ(metrics.health()->percent(), "75%");
  EXPECT_EQ(metrics.health()->toolTip(), "Healthy");

  // Goes through the registered factories, so it also proves that building a row installed its
  // own.
  QAccessibleInterface* row = QAccessible::queryAccessibleInterface(metrics.health());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(QAccessible::Name), strings->text(design::CopyKey::health));
  EXPECT_EQ(row->text(QAccessible::Value), "75, Healthy");
}

// The columns of `image` in `area` where something is drawn on the white
// background: the first and the last; none when nothing is.
std::optional<std::pair<int, int>> inkColumns(const QImage& image, const QRect& area) {
  // Columns are scanned from left to right, so the first one found stays and the last one moves
  // on. One pixel that is not pure white is enough for a column to count, even a faint edge. An
  // area without width gives none.
  std::optional<std::pair<int, int>> ink;
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      if (image.pixelColor(x, y) == QColor(Qt::white)) continue;
      ink = ink ? std::pair(ink->first, x) : std::pair(x, x);
      break;
    }
  }
  return ink;
}

TEST(PetMetrics, AnExtremeValueStaysInItsOwnSpaceBesideTheIconAndName) {
  auto strings = design::testing::shippedStrings("en");
  TestWindow window;
  window.setStrings(strings.get());
  struct Drawn {
    QImage image;
    MetricRow::Columns columns;
  };
  const auto draw = [&](int64_t value) {
    MetricRow row(design::CopyKey::mood, design::Brand::moodIcon(), Qt::green, Qt::red, &window);
    row.setMetric(value, "");
    // Each value gets the same 220 points, whatever width the row asks for, so a long one has to
    // fit by shrinking or eliding.
    row.setGeometry(0, 0, 220, row.sizeHint().height());
    return Drawn{design::testing::render(row, Qt::white), row.columns()};
  };
  const Drawn reference = draw(75);
  // The negative values also bring a sign, which has to stay inside the column.
  for (int64_t value : {INT64_MAX, INT64_MIN, int64_t{-1'234'567'890'123}}) {
    SCOPED_TRACE(value);
    const Drawn drawn = draw(value);
    // The areas below use widget coordinates as pixels, which holds only at a ratio of 1.
    ASSERT_EQ(drawn.image.devicePixelRatio(), 1);
    // The icon and the name draw as they do beside a short value.
    EXPECT_EQ(drawn.columns.name, reference.columns.name);
    // The cast drops the fraction of the right edge; the added 1 takes in the column it falls in.
    const QRect iconAndName(0, 0, static_cast<int>(drawn.columns.name.right()) + 1,
                            drawn.image.height());
    EXPECT_EQ(drawn.image.copy(iconAndName), reference.image.copy(iconAndName));
    EXPECT_GE(drawn.columns.bar.width(), MetricRow::kBarMinimumWidth);
    // Between the bar and the value nothing is drawn: the value, its sign
    // included, stays in its column.
    const int barEnd = static_cast<int>(std::ceil(drawn.columns.bar.right()));
    const QRect gap(barEnd, 0, static_cast<int>(drawn.columns.percent.left()) - barEnd,
                    drawn.image.height());
    EXPECT_FALSE(inkColumns(drawn.image, gap)) << gap.x() << "+" << gap.width();
    // Guards against passing because the value was not drawn at all.
    EXPECT_TRUE(inkColumns(drawn.image, drawn.columns.percent.toAlignedRect()));
  }
}

TEST(PetMetrics, SpanishPercentagesFollowTheWindowLanguage) {
  auto strings = design::testing::shippedStrings("es");
  TestWindow window;
  window.setStrings(strings.get());
  PetMetrics metrics(makePet(1), &window);
  EXPECT_EQ(metrics.mood()->percent(), QString::fromUtf8("80\u00A0%"));
  // The description comes through as the pet gives it, untranslated; only the number follows the
  // locale.
  EXPECT_EQ(metrics.mood()->accessibleValue(), "80, Cheerful");
}

}  // namespace
}  // namespace main_window
