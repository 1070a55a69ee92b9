#include "works/work_image_loader_jpeg.h"

#include <QImageReader>
#include <QtGlobal>

#include <csetjmp>
#include <cstdint>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace works {
namespace {

// libjpeg's scales are n/8; these are the ones it has SIMD code for.
constexpr int kScaleNumerators[] = {1, 2, 4, 8};

// libjpeg rounds a scaled length up.
QSize scaledSize(QSize natural, int numerator) {
  return {(natural.width() * numerator + 7) / 8, (natural.height() * numerator + 7) / 8};
}

int coarsestNumerator(QSize natural, QSize needed) {
  for (const int numerator : kScaleNumerators) {
    const QSize size = scaledSize(natural, numerator);
    if (size.width() >= needed.width() && size.height() >= needed.height()) return numerator;
  }
  return 8;
}

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the decode.
struct ErrorJump {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1);
}

// Warnings (a truncated file, say) leave the decode going, unprinted.
void ignoreMessage(j_common_ptr, int) {}

bool withinAllocationLimit(QSize size) {
  const int limitMiB = QImageReader::allocationLimit();
  if (limitMiB == 0) return true;
  const qint64 bytes = qint64(size.width()) * size.height() * 4;
  return bytes <= qint64(limitMiB) * 1024 * 1024;
}

// Fills `image`, sized for the scale `numerator` of `bytes`. No C++ object
// is made or changed after setjmp, so the jump back skips nothing.
bool decodeInto(const QByteArray& bytes, int numerator, QImage& image) {
  jpeg_decompress_struct info{};
  ErrorJump errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jumpBack;
  errors.manager.emit_message = ignoreMessage;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const bool fourChannel = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.scale_num = static_cast<unsigned int>(numerator);
  info.scale_denom = 8;
  // Format_RGB32 as bytes in memory, alpha written opaque.
  info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;
  jpeg_calc_output_dimensions(&info);
  const bool fits = !fourChannel && info.output_width == JDIMENSION(image.width()) &&
                    info.output_height == JDIMENSION(image.height());
  if (!fits) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.scanLine(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

QSize coarsestJpegScale(QSize natural, QSize needed) {
  return scaledSize(natural, coarsestNumerator(natural, needed));
}

std::optional<QImage> decodeJpegCovering(const QByteArray& bytes, QSize natural, QSize needed) {
  const int numerator = coarsestNumerator(natural, needed);
  const QSize size = scaledSize(natural, numerator);
  if (size.isEmpty() || !withinAllocationLimit(size)) return std::nullopt;
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull() || !decodeInto(bytes, numerator, image)) return std::nullopt;
  return image;
}

}  // namespace works
