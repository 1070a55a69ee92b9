/*
 * Renders addresses and checks the pictures pixel by pixel: square shape, a legal module count, a
 * white margin and blocks of one colour. Where KELBO_ZBARIMG is defined, each picture is also
 * saved and read back by that program, and the text must match byte for byte. A second test tries
 * the capacity limit from both sides.
 */
#include "works/qr_code_renderer.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <string>

#include "app-base/mobile_store_links.h"

namespace works {
namespace {

using QRCodeRenderer::kMargin;
using QRCodeRenderer::kScale;

// What zbarimg reads from the picture, or none when it reads nothing.
std::optional<QByteArray> scan(const QImage& picture) {
#ifdef KELBO_ZBARIMG
  QTemporaryDir folder;
  const QString path = folder.filePath("code.png");
  if (!picture.save(path)) return std::nullopt;
  QProcess zbar;
  zbar.start(KELBO_ZBARIMG, {"--nodbus", "--raw", "-q", path});
  // A reader that hangs for 30 seconds or exits with an error counts as having read nothing.
  if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0) return std::nullopt;
  QByteArray out = zbar.readAllStandardOutput();
  // The program ends its output with a newline that is not part of the code; only one is dropped,
  // so a newline in the text itself would survive.
  if (out.endsWith('\n')) out.chop(1);
  return out;
#else
  (void)picture;
  return std::nullopt;
#endif
}

// Every kScale × kScale block is one colour, black or white.
bool blocksAreUniform(const QImage& picture) {
  // Sides must be multiples of kScale, or the last block would read outside the picture; the test
  // asserts this before calling.
  for (int top = 0; top < picture.height(); top += kScale) {
    for (int left = 0; left < picture.width(); left += kScale) {
      const QRgb first = picture.pixel(left, top);
      if (first != qRgb(0, 0, 0) && first != qRgb(255, 255, 255)) return false;
      for (int y = top; y < top + kScale; ++y) {
        for (int x = left; x < left + kScale; ++x) {
          if (picture.pixel(x, y) != first) return false;
        }
      }
    }
  }
  return true;
}

bool borderIsWhite(const QImage& picture) {
  // Four modules of 6 pixels make a border of 24 pixels on each side.
  const int border = kMargin * kScale;
  const int side = picture.width();
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool inBorder = x < border || y < border || x >= side - border || y >= side - border;
      if (inBorder && picture.pixel(x, y) != qRgb(255, 255, 255)) return false;
    }
  }
  return true;
}

TEST(QRCodeRenderer, EncodesStoreAddressesOfSeveralLengths) {
  const std::string longQuery =
      "https://play.google.com/store/apps/details?id=app.kelbo.mobile"
      "&referrer=" +
      std::string(300, 'r');
  const std::vector<std::string> addresses = {
      // In order of length.
      "https://a.io/",
      // Escapes and a space a URL parser would rewrite are encoded as given.
      "https://example.com/a%7Eb?q=x y&HOST=Upper",
      std::string(app_base::url(app_base::MobileStoreLinks::appStore)),
      std::string(app_base::url(app_base::MobileStoreLinks::googlePlay)),
      longQuery,
  };
  int previousSide = 0;
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const auto picture = QRCodeRenderer::image(address);
    // Fatal, because the lines below dereference the picture.
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->devicePixelRatio(), 1);
    ASSERT_EQ(picture->width(), picture->height());
    ASSERT_EQ(picture->width() % kScale, 0);
    const int modules = picture->width() / kScale - 2 * kMargin;
    // Version v has 17 + 4v modules a side, from 21 for version 1 to 177 for version 40.
    EXPECT_TRUE(modules >= 21 && modules <= 177 && (modules - 17) % 4 == 0) << modules;
    EXPECT_TRUE(borderIsWhite(*picture));
    EXPECT_TRUE(blocksAreUniform(*picture));
    // A longer address never gives a smaller code.
    EXPECT_GE(picture->width(), previousSide);
    previousSide = picture->width();
#ifdef KELBO_ZBARIMG
    EXPECT_EQ(scan(*picture), QByteArray::fromStdString(address));
#endif
  }
  EXPECT_GT(QRCodeRenderer::image(longQuery)->width(),
            QRCodeRenderer::image(addresses[0])->width());
}

TEST(QRCodeRenderer, GivesNothingForWhatCannotBeEncoded) {
  EXPECT_FALSE(QRCodeRenderer::image(""));
  // Version 40 at level M holds 2,331 bytes.
  EXPECT_TRUE(QRCodeRenderer::image(std::string(2331, 'x')));
  // One byte over the limit leaves no version that fits.
  EXPECT_FALSE(QRCodeRenderer::image(std::string(2332, 'x')));
  EXPECT_FALSE(QRCodeRenderer::image(std::string(100000, 'x')));
}

}  // namespace
}  // namespace works
