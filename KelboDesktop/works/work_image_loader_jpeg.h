// The thumbnail loader's fast flow for JPEG files: libjpeg decodes straight
// into the image's pixel layout at the coarsest of its SIMD scales (1/8,
// 1/4, 1/2 or whole) that still covers the size the thumbnail needs, which
// costs less than Qt's JPEG reader at the same scale. The file's own
// orientation and colour profile are left to the caller.
//
// Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace works {

// The decode size libjpeg gives `natural` at the coarsest scale whose
// result is at least `needed` in both directions; `natural` when no scale
// is coarse enough.
QSize coarsestJpegScale(QSize natural, QSize needed);

// The JPEG `bytes`, whose header says `natural`, decoded at
// coarsestJpegScale(natural, needed) into Format_RGB32. None for a file
// this flow does not take (CMYK colour, a size other than `natural`), a
// decode over QImageReader's allocation limit, and a decoding error: the
// caller reads such files with Qt's general reader.
std::optional<QImage> decodeJpegCovering(const QByteArray& bytes, QSize natural, QSize needed);

}  // namespace works
