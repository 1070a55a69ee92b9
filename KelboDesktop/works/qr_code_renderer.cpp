/*
 * Encodes text into a square matrix of modules with libqrencode, then paints each dark module as a
 * block onto a white picture. An empty optional reports a failure at either stage, and the matrix
 * is freed on every return.
 */
#include "works/qr_code_renderer.h"

#include <qrencode.h>

#include <memory>

namespace works::QRCodeRenderer {
namespace {

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using CodePtr = std::unique_ptr<QRcode, FreeCode>;

CodePtr encode(std::string_view text) {
  // The size is passed on as an int, so a length above INT_MAX has to be refused before the cast.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  // Version 0 lets the library pick the smallest version that fits.
  return CodePtr(QRcode_encodeData(static_cast<int>(text.size()),
                                   reinterpret_cast<const unsigned char*>(text.data()), 0,
                                   QR_ECLEVEL_M));
}

}  // namespace

std::optional<QImage> image(std::string_view url) {
  const CodePtr code = encode(url);
  if (!code || code->width <= 0) return std::nullopt;
  const int modules = code->width;
  // The smallest code has 21 modules: (21 + 2 × 4) × 6 = 174 pixels.
  const int side = (modules + 2 * kMargin) * kScale;
  QImage picture(side, side, QImage::Format_RGB32);
  if (picture.isNull()) return std::nullopt;
  picture.setDevicePixelRatio(1);
  picture.fill(Qt::white);
  const QRgb black = qRgb(0, 0, 0);
  for (int row = 0; row < modules; ++row) {
    for (int column = 0; column < modules; ++column) {
      // The lowest bit of each module says whether it is dark.
      if (!(code->data[row * modules + column] & 1)) continue;
      const int left = (column + kMargin) * kScale;
      const int top = (row + kMargin) * kScale;
      for (int y = top; y < top + kScale; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        std::fill(line + left, line + left + kScale, black);
      }
    }
  }
  return picture;
}

}  // namespace works::QRCodeRenderer
