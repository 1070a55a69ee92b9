/*
 * Checks the JPEG flow's choice of scale, the pixels it writes and the inputs it must decline.
 * Most inputs are written by Qt's own JPEG writer; the CMYK file needs ImageMagick's convert on
 * the path. The declined cases fail at different stages: before libjpeg starts, through its error
 * jump, or when the header is compared with the expected size.
 */
#include "works/work_image_loader_jpeg.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

namespace works {
namespace {

QByteArray jpegOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(QImageWriter(&buffer, "jpeg").write(image));
  return bytes;
}

QImage filled(QSize size, QImage::Format format, QColor colour) {
  QImage image(size, format);
  image.fill(colour);
  return image;
}

TEST(JpegThumbnailTest, TheCoarsestScaleThatStillCoversTheNeed) {
  struct Case {
    QSize natural;
    QSize needed;
    QSize decoded;
  };
  // First row: 1/8 gives 500 × 375 and 1/4 gives 1000 × 750, both short of 1024 × 768, so 1/2 is
  // taken. In the second, 1/8 already gives 1125 × 125. In the last, 1/2 gives only 750, so the
  // file is decoded whole.
  const Case cases[] = {
      {{4000, 3000}, {1024, 768}, {2000, 1500}},
      {{9000, 1000}, {1024, 114}, {1125, 125}},
      {{3000, 1000}, {1024, 341}, {1500, 500}},
      // libjpeg rounds up: 4097 / 4 gives 1025.
      {{4097, 10}, {1024, 2}, {1025, 3}},
      {{1500, 1500}, {1024, 1024}, {1500, 1500}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coarsestJpegScale(c.natural, c.needed), c.decoded) << c.natural.width();
  }
}

TEST(JpegThumbnailTest, DecodesColourAndGreyIntoOpaqueRgb32) {
  struct Case {
    QImage::Format format;
    QColor colour;
  };
  const Case cases[] = {
      {QImage::Format_RGB32, QColor(200, 40, 20)},
      {QImage::Format_Grayscale8, QColor(90, 90, 90)},
  };
  for (const Case& c : cases) {
    const QSize natural(2400, 1200);
    // A quarter of 2400 × 1200 is 600 × 300, too small for 1024 × 512, so half is expected.
    const auto image =
        decodeJpegCovering(jpegOf(filled(natural, c.format, c.colour)), natural, {1024, 512});
    ASSERT_TRUE(image) << c.format;
    EXPECT_EQ(image->size(), QSize(1200, 600));
    EXPECT_EQ(image->format(), QImage::Format_RGB32);
    const QRgb pixel = image->pixel(600, 300);
    EXPECT_EQ(qAlpha(pixel), 255);
    // JPEG is lossy, so the channels may differ by a few levels.
    EXPECT_NEAR(qRed(pixel), c.colour.red(), 3);
    EXPECT_NEAR(qGreen(pixel), c.colour.green(), 3);
    EXPECT_NEAR(qBlue(pixel), c.colour.blue(), 3);
  }
}

TEST(JpegThumbnailTest, LeavesToQtsReaderWhatItDoesNotTake) {
  QTemporaryDir folder;
  const QString cmykPath = folder.filePath(QStringLiteral("cmyk.jpg"));
  QProcess convert;
  convert.start(QStringLiteral("convert"),
                {"-size", "2048x1024", "xc:red", "-colorspace", "CMYK", cmykPath});
  ASSERT_TRUE(convert.waitForFinished(20000));
  ASSERT_EQ(convert.exitCode(), 0);
  QFile cmykFile(cmykPath);
  ASSERT_TRUE(cmykFile.open(QIODevice::ReadOnly));
  const QByteArray cmyk = cmykFile.readAll();

  const QSize natural(2048, 1024);
  const QByteArray colour = jpegOf(filled(natural, QImage::Format_RGB32, Qt::green));
  const int limit = QImageReader::allocationLimit();
  struct Case {
    const char* name;
    QByteArray bytes;
    QSize natural;
    int allocationLimitMiB;
  };
  // With the height given as 1000, half would be 500, short of 512, so the whole scale is chosen;
  // its 2048 × 1000 then differs from the header's 2048 × 1024.
  const Case cases[] = {
      {"CMYK colour", cmyk, natural, limit},
      {"not a JPEG", QByteArray(4096, 'x'), natural, limit},
      {"a header cut short", colour.left(200), natural, limit},
      {"another size than its header", colour, QSize(2048, 1000), limit},
      // 1024 × 512 × 4 bytes is 2 MiB.
      {"over the allocation limit", colour, natural, 1},
  };
  for (const Case& c : cases) {
    // The limit is global to the process. The checks in this loop do not end the test, so the
    // reset below is reached.
    QImageReader::setAllocationLimit(c.allocationLimitMiB);
    EXPECT_FALSE(decodeJpegCovering(c.bytes, c.natural, {1024, 512})) << c.name;
  }
  QImageReader::setAllocationLimit(limit);
  // The same bytes decode under the usual limit, so the last case failed by its limit alone.
  EXPECT_TRUE(decodeJpegCovering(colour, natural, {1024, 512}));
}

}  // namespace
}  // namespace works
