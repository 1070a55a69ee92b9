/*
 * Checks the brand's colours, gradient and images. The Brand tests use the process-wide values,
 * the last of them the images installed with the program. The BrandImagesTest cases instead build
 * their own BrandImages over a temporary folder, so they decide which files exist and when, and
 * one test's cached slots cannot affect another's.
 */
#include "design/brand.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <thread>
#include <vector>

#include "build_paths.h"
#include "design/ui_environment.h"

namespace design {
namespace {

namespace fs = std::filesystem;

QPalette paletteWith(QColor text, QColor window) {
  QPalette palette;
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Window, window);
  return palette;
}

TEST(Brand, FixedColoursAndName) {
  EXPECT_EQ(Brand::name, "KELBO");
  EXPECT_EQ(Brand::mood(), QColor(246, 132, 223));
  EXPECT_EQ(Brand::moodLow(), QColor(240, 102, 255));
  EXPECT_EQ(Brand::health(), QColor(255, 149, 78));
  EXPECT_EQ(Brand::healthLow(), QColor(255, 91, 91));
  // Equal addresses show that the colour is one shared object, not a new one for each call.
  EXPECT_EQ(&Brand::mood(), &Brand::mood());
}

// Two opposite palettes go through the same functions, so a colour fixed in the code or cached
// from the first call would fail on the second palette.
TEST(Brand, InkAndCanvasFollowTheLightOrDarkPalette) {
  const QPalette light = paletteWith(QColor(20, 20, 20), QColor(236, 236, 236));
  const QPalette dark = paletteWith(QColor(235, 235, 235), QColor(40, 40, 42));
  EXPECT_EQ(Brand::controlInk(light), QColor(20, 20, 20));
  EXPECT_EQ(Brand::canvas(light), QColor(236, 236, 236));
  EXPECT_EQ(Brand::controlInk(dark), QColor(235, 235, 235));
  EXPECT_EQ(Brand::canvas(dark), QColor(40, 40, 42));
  EXPECT_EQ(colorSchemeOf(light), ColorScheme::light);
  EXPECT_EQ(colorSchemeOf(dark), ColorScheme::dark);

  // A widget's environment reads its palette anew after a change.
  QWidget widget;
  widget.setPalette(light);
  EXPECT_EQ(UiEnvironment(widget).colorScheme(), ColorScheme::light);
  widget.setPalette(dark);
  EXPECT_EQ(UiEnvironment(widget).colorScheme(), ColorScheme::dark);
}

TEST(Brand, TheGradientRunsFromTheTopTrailingToTheBottomLeadingCorner) {
  // Two sizes show that the gradient stretches with the shape; one laid out in fixed pixels could
  // not fit both.
  for (int side : {64, 300}) {
    QImage square(side, side, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.fillRect(QRect(0, 0, side, side), QBrush(Brand::primaryGradient()));
    painter.end();
    // Pixels are sampled at their centres, slightly inside the corner. At side 64 the corner pixel
    // lies 1/128 of the way along, and blue, which falls by 123 from 255 to 132, has already moved
    // by nearly 1. Hence the tolerance of one step per channel. Alpha is checked on the first
    // colour, the painted one.
    const auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
             std::abs(a.blue() - b.blue()) <= 1 && a.alpha() == 255;
    };
    EXPECT_TRUE(near(square.pixelColor(side - 1, 0), QColor(186, 117, 255)))
        << square.pixelColor(side - 1, 0).name().toStdString();
    EXPECT_TRUE(near(square.pixelColor(0, side - 1), QColor(255, 130, 132)))
        << square.pixelColor(0, side - 1).name().toStdString();
    // The other two corners lie half way.
    EXPECT_TRUE(near(square.pixelColor(0, 0), square.pixelColor(side - 1, side - 1)));
  }
}

// Gives each test an empty temporary folder, removed with the fixture. copyShipped() puts a real
// image into it under its own name, so a test starts with no images and adds just those it needs.
class BrandImagesTest : public ::testing::Test {
 protected:
  fs::path resources() const { return folder_.path().toStdString(); }
  void copyShipped(const char* name) const {
    const fs::path shipped = fs::path(KELBO_TESTDATA) / ".." / "Resources" / name;
    fs::copy_file(shipped, resources() / name);
  }
  QTemporaryDir folder_;
};

TEST_F(BrandImagesTest, WithoutItsFileAMemberIsAbsentForGood) {
  const BrandImages images(resources());
  // This first read settles the slot. The file copied next is therefore not seen by the same
  // object, while a new BrandImages over the same folder finds it.
  EXPECT_FALSE(images.trayIcon());
  copyShipped("VoveDarAri.png");
  EXPECT_FALSE(images.trayIcon());
  EXPECT_TRUE(BrandImages(resources()).trayIcon());
  // Having no folder at all also gives an absent image, without an error.
  EXPECT_FALSE(BrandImages(std::nullopt).icon());
}

TEST_F(BrandImagesTest, AFileThatDoesNotDecodeIsAbsent) {
  // One name for each decoding path: the raster decoder and the SVG renderer must both refuse the
  // text. The files exist and can be read, so the absence comes from decoding.
  for (const char* name : {"Mood.png", "GooglePlay.svg"}) {
    QFile file(QString::fromStdString((resources() / name).string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
  }
  const BrandImages images(resources());
  EXPECT_FALSE(images.moodIcon());
  EXPECT_FALSE(images.googlePlay());
}

TEST_F(BrandImagesTest, TheTrayIconIsAnEighteenPointMaskDescribedKelbo) {
  copyShipped("VoveDarAri.png");
  const BrandImages images(resources());
  ASSERT_TRUE(images.trayIcon());
  const BrandImage& icon = *images.trayIcon();
  EXPECT_EQ(icon.size(), QSizeF(18, 18));
  EXPECT_TRUE(icon.isTemplate());
  EXPECT_EQ(icon.accessibleDescription(), "KELBO");
  const QIcon qicon = icon.icon();
  EXPECT_TRUE(qicon.isMask());
  // The icon is asked for far more than it holds and still answers 18 by 18, so it is not scaled
  // up to fill a larger place.
  EXPECT_EQ(qicon.actualSize(QSize(64, 64)), QSize(18, 18));
  EXPECT_EQ(&images.trayIcon(), &images.trayIcon());
}

TEST_F(BrandImagesTest, AnIconHoldsItsSizeAndTwiceItOnly) {
  copyShipped("AppIcon.png");
  const BrandImages images(resources());
  ASSERT_TRUE(images.icon());
  // The cases below rest on this size: with none given, the icon must fall back to 256 points and
  // hold 256 and 512 pixels. Given 128 points, it must hold 128 and 256.
  ASSERT_EQ(images.icon()->size(), QSizeF(256, 256));
  const struct {
    std::optional<QSizeF> given;
    QSize points;
  } cases[] = {{std::nullopt, QSize(256, 256)}, {QSizeF(128, 128), QSize(128, 128)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points.width());
    const QIcon icon = images.icon()->icon(c.given);
    EXPECT_EQ(icon.availableSizes(), QList<QSize>({c.points, c.points * 2}));
  }
}

TEST_F(BrandImagesTest, FirstReadsOnSeveralThreadsLoadOnce) {
  copyShipped("Mood.png");
  const BrandImages images(resources());
  // Sized before the threads start, so the vector never reallocates and each thread writes its own
  // element without a lock.
  std::vector<const std::optional<BrandImage>*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &images.moodIcon(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto* image : seen) {
    ASSERT_TRUE(*image);
    // The address alone would match even if the image were loaded twice, since the slot stays put;
    // the check shows that every thread was handed the same slot, already filled.
    EXPECT_EQ(image, &images.moodIcon());
  }
  EXPECT_EQ(images.moodIcon()->size(), QSizeF(64, 64));
}

TEST(Brand, TheShippedImagesLoadFromTheBundle) {
  using Member = const std::optional<BrandImage>& (*)();
  for (Member member : {&Brand::moodIcon, &Brand::healthIcon, &Brand::icon, &Brand::googleSignIn,
                        &Brand::googlePlay, &Brand::trayIcon}) {
    const std::optional<BrandImage>& image = member();
    ASSERT_TRUE(image);
    // Each draws something.
    const QImage drawn = image->render(QSize(32, 32));
    bool painted = false;
    for (int y = 0; y < 32 && !painted; ++y) {
      // One pixel that is not fully transparent is enough, and both loops stop there. It catches
      // an image that loads but draws nothing.
      for (int x = 0; x < 32 && !painted; ++x) painted = qAlpha(drawn.pixel(x, y)) > 0;
    }
    EXPECT_TRUE(painted);
  }
  EXPECT_FALSE(Brand::icon()->isTemplate());
  EXPECT_TRUE(Brand::trayIcon()->isTemplate());
}

}  // namespace
}  // namespace design
