#include "presentation/pet_silhouette.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>

#include <ostream>
#include <vector>

// Rectangles as x, y, width, height in failure messages.
void PrintTo(const QRect& r, std::ostream* out) {
  *out << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace presentation {
namespace {

// A picture drawn as rows of characters, separated by spaces: '#' opaque,
// '+' just half opaque (128), '-' just under half (127), '.' transparent.
// Rows are padded past their pixels, as picture rows may be.
struct Picture {
  explicit Picture(const QString& drawn)
      : rows(drawn.split(' ')),
        width(static_cast<int>(rows[0].size())),
        height(static_cast<int>(rows.size())),
        stride((width + 3) * 4),
        pixels(static_cast<size_t>(stride * height), 0xEE) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const QChar c = rows[y][x];
        pixels[static_cast<size_t>(y * stride + x * 4 + 3)] = c == '#'   ? 255
                                                              : c == '+' ? 128
                                                              : c == '-' ? 127
                                                                         : 0;
      }
    }
  }
  AlphaGrid grid() const { return {pixels.data() + 3, stride, width, height}; }

  QStringList rows;
  int width, height;
  std::ptrdiff_t stride;
  std::vector<uint8_t> pixels;
};

// A picture drawn onto a window, and the rectangles it must give.
struct Case {
  const char* name;
  const char* picture;
  QRect target;
  QSize window;
  std::vector<QRect> rectangles;
};

TEST(PetSilhouette, GivesTheBandsOfTheVisiblePixelsAsTheWindowShowsThem) {
  const Case cases[] = {
      {"empty", ".... .... ....", {0, 0, 4, 3}, {4, 3}, {}},
      {"opaque", "### ###", {0, 0, 3, 2}, {3, 2}, {{0, 0, 3, 2}}},
      {"opaque, scaled into a larger window", "## ##", {5, 3, 20, 10}, {40, 30}, {{5, 3, 20, 10}}},
      {"half opacity is in", "-+ +-", {0, 0, 2, 2}, {2, 2}, {{1, 0, 1, 1}, {0, 1, 1, 1}}},
      // Equal runs on consecutive rows make one rectangle; a row of two
      // runs gives two.
      {"bands",
       ".#.. .#.. ##.# ##.# ....",
       {0, 0, 4, 5},
       {4, 5},
       {{1, 0, 1, 2}, {0, 2, 2, 2}, {3, 2, 1, 2}}},
      // Each texel covers 3 x 3 window pixels.
      {"scaled up", "#. .#", {0, 0, 6, 6}, {6, 6}, {{0, 0, 3, 3}, {3, 3, 3, 3}}},
      // Window pixel 0 samples texel 1 and pixel 1 texel 3: texels 0 and 2
      // are never read.
      {"halved, sampled at centres",
       "#... .#.# #... .#..",
       {0, 0, 2, 2},
       {2, 2},
       {{0, 0, 2, 1}, {0, 1, 1, 1}}},
      // The canvas reaches past the window on the left and top; the window
      // shows its crop.
      {"a crop past the window",
       "#### #..# #..# ####",
       {-4, -2, 8, 8},
       {3, 5},
       {{2, 0, 1, 4}, {0, 4, 3, 1}}},
      {"beside the window", "##", {10, 0, 2, 1}, {5, 5}, {}},
  };
  PetSilhouette silhouette;
  const Picture other("#.# .#. #.#");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture(c.picture);
    EXPECT_EQ(silhouette.trace(picture.grid(), c.target, c.window), c.rectangles);
    // The same again after something else was traced.
    silhouette.trace(other.grid(), QRect(0, 0, 7, 5), QSize(7, 5));
    EXPECT_EQ(silhouette.trace(picture.grid(), c.target, c.window), c.rectangles);
  }
}

TEST(PetSilhouette, TracesAQImageAsItsPremultipliedPixelsLie) {
  QImage image(8, 4, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  for (int x = 2; x < 6; ++x) image.setPixel(x, 1, qRgba(0, 0, 200, 200));
  const AlphaGrid grid{image.constBits() + 3, image.bytesPerLine(), image.width(), image.height()};
  PetSilhouette silhouette;
  EXPECT_EQ(silhouette.trace(grid, QRect(0, 0, 8, 4), QSize(8, 4)),
            (std::vector<QRect>{QRect(2, 1, 4, 1)}));
}

}  // namespace
}  // namespace presentation
