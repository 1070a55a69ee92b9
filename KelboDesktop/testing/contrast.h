// Legibility figures of test programs: the relative luminance of a colour
// and the contrast ratio of two, as accessibility guidelines count them
// (1:1 for equal colours, 21:1 for black on white), how far the pixels of
// an image stand out from a background, and how far what lies behind a
// translucent image shows through it.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <vector>

namespace testing_support {

inline double relativeLuminance(const QColor& color) {
  const auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
         0.0722 * linear(color.blueF());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast against `background` that the given share of the image's
// ink reaches: the image is drawn over the background, and the contrast of
// each pixel at least half covered that differs from the background at all
// is ranked (a screen grab is covered everywhere; its ink is what differs
// from the panel). A share of 0.5 is the median. 1 without ink.
inline double inkContrast(const QImage& image, const QColor& background, double share) {
  const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
  std::vector<double> contrasts;
  for (int y = 0; y < straight.height(); ++y) {
    for (int x = 0; x < straight.width(); ++x) {
      const QColor ink = straight.pixelColor(x, y);
      if (ink.alphaF() < 0.5) continue;
      const double a = ink.alphaF();
      const QColor seen = QColor::fromRgbF(ink.redF() * a + background.redF() * (1 - a),
                                           ink.greenF() * a + background.greenF() * (1 - a),
                                           ink.blueF() * a + background.blueF() * (1 - a));
      const double contrast = contrastRatio(seen, background);
      if (contrast > 1.01) contrasts.push_back(contrast);
    }
  }
  if (contrasts.empty()) return 1;
  std::sort(contrasts.begin(), contrasts.end(), std::greater<>());
  const auto rank = static_cast<size_t>(std::ceil(share * contrasts.size())) - 1;
  return contrasts[std::min(rank, contrasts.size() - 1)];
}

// The largest contrast between pixels at the same place of two images of
// one size, within `area`: how far what differs between them shows.
inline double largestContrastBetween(const QImage& a, const QImage& b, const QRect& area) {
  double largest = 1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      largest = std::max(largest, contrastRatio(a.pixelColor(x, y), b.pixelColor(x, y)));
    }
  }
  return largest;
}

// How far what lies behind an image with alpha would show through it: the
// largest contrast, within `area`, between the image drawn over black and
// over white. 1 where it is opaque.
inline double showThrough(const QImage& image, const QRect& area) {
  QImage overBlack(image.size(), QImage::Format_RGB32);
  QImage overWhite(image.size(), QImage::Format_RGB32);
  overBlack.fill(Qt::black);
  overWhite.fill(Qt::white);
  for (QImage* backdrop : {&overBlack, &overWhite}) {
    QPainter painter(backdrop);
    painter.drawImage(0, 0, image);
  }
  return largestContrastBetween(overBlack, overWhite, area);
}

}  // namespace testing_support
