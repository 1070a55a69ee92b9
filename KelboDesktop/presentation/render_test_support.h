// For tests of the renderers on a real display: NV12 pet frames built in
// memory (no encoder in between), a tap that hands them out as a source's
// video output would, sources with leases, GPU fences the test holds and
// releases, and the colour arithmetic the shader is expected to follow.
// GUI thread.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "build_paths.h"
#include "platform/gl/fence_poller.h"
#include "platform/gl/frame_timer.h"
#include "presentation/clip_frame_source.h"
#include "presentation/video_output_tap.h"
#include "testing/event_loop.h"

namespace presentation::testing {

// The renderers of these tests tick only when the test ticks them: their
// timers never fire by themselves, however long a step takes on a busy
// machine. The rate they are started at only sets the timer's period.
inline constexpr auto kDriven = platform::gl::Ticks::driven;
inline constexpr double kDrivenRate = 1;

// Mesa's software driver stays loaded to the end of the program: unloaded
// at exit, the allocations it still holds would read as leaks to the leak
// checker.
inline const bool kSoftwareDriverResident = [] {
  const char* folder = std::getenv("LIBGL_DRIVERS_PATH");
  const std::string path =
      std::string(folder ? folder : "/usr/lib/x86_64-linux-gnu/dri") + "/swrast_dri.so";
  return dlopen(path.c_str(), RTLD_LAZY | RTLD_NODELETE) != nullptr;
}();

inline platform::resources::ResourceFolder resources() {
  return platform::resources::ResourceFolder::withResources(KELBO_RESOURCE_DIR);
}

struct YCbCr {
  int y, cb, cr;
};

// Limited-range BT.709 of an sRGB colour, rounded to bytes.
inline YCbCr limited709(QColor c) {
  const double r = c.redF(), g = c.greenF(), b = c.blueF();
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double cb = (b - y) / 1.8556;
  const double cr = (r - y) / 1.5748;
  return {static_cast<int>(std::lround(16 + 219 * y)),
          static_cast<int>(std::lround(128 + 224 * cb)),
          static_cast<int>(std::lround(128 + 224 * cr))};
}

// The pet frame the tests draw, `side` x `side` of canvas packed as colour
// (left) and alpha (right): colour `top` in the upper half and `bottom` in
// the lower half; opaque down to three quarters, transparent below.
struct PetPicture {
  int side = 64;
  QColor top{200, 100, 50};
  QColor bottom{40, 90, 220};
  bool fullRange = false;
};

inline platform::media::VideoFramePtr petFrame(const PetPicture& picture) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = picture.side * 2;
  frame->height = picture.side;
  // Rows padded past the width, as decoders leave them.
  av_frame_get_buffer(frame, 64);
  frame->color_range = picture.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  const YCbCr top = limited709(picture.top);
  const YCbCr bottom = limited709(picture.bottom);
  for (int row = 0; row < frame->height; ++row) {
    uint8_t* luma = frame->data[0] + row * frame->linesize[0];
    const YCbCr colour = row < picture.side / 2 ? top : bottom;
    std::fill(luma, luma + picture.side, colour.y);
    std::fill(luma + picture.side, luma + 2 * picture.side, row < picture.side * 3 / 4 ? 235 : 16);
  }
  for (int row = 0; row < frame->height / 2; ++row) {
    uint8_t* chroma = frame->data[1] + row * frame->linesize[1];
    const YCbCr colour = row < picture.side / 4 ? top : bottom;
    for (int x = 0; x < picture.side; x += 2) {
      chroma[x] = colour.cb;
      chroma[x + 1] = colour.cr;
    }
    std::fill(chroma + picture.side, chroma + 2 * picture.side, 128);
  }
  auto result = platform::media::VideoFrame::fromDecoded(*frame, 0);
  av_frame_free(&frame);
  return result;
}

inline std::shared_ptr<ClipFrameSource> petSource(
    uint64_t sequence, int side = 64,
    std::shared_ptr<engine_bridge::ResourceLease> lease = nullptr) {
  engine_bridge::PackedManifest manifest;
  manifest.encoded.width = side * 2;
  manifest.encoded.height = side;
  manifest.regions.rgb = {0, 0, side, side};
  manifest.regions.alpha = {side, 0, side, side};
  return std::make_shared<ClipFrameSource>(
      std::make_shared<platform::media::PlayerItemVideoOutput>(), manifest, sequence,
      std::move(lease));
}

// A video output that always has the frames the test queued.
class QueuedTap final : public VideoOutputTap {
 public:
  std::optional<double> newFrameTime(ClipFrameSource&) override {
    if (frames.empty()) return std::nullopt;
    return 0.0;
  }
  platform::media::VideoFramePtr copyFrame(ClipFrameSource&, double) override {
    if (frames.empty()) return nullptr;
    ++copies;
    auto frame = frames.front();
    frames.pop_front();
    return frame;
  }

  std::deque<platform::media::VideoFramePtr> frames;
  int copies = 0;
};

// GPU fences that signal only when the test lets them: all at once, or
// none while `hold` is set.
struct HeldFences {
  bool hold = false;
  void attach(platform::gl::FencePoller& fences) {
    fences.setCheckForTesting([this](GLsync) { return !hold; });
  }
};

// What the X server holds of a window of depth 32 (premultiplied ARGB,
// alpha kept), rows top first; null when it cannot be read.
inline QImage windowPixels(QWindow& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return QImage();
  xcb_connection_t* connection = x11->connection();
  const auto cookie = xcb_get_image(
      connection, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(window.winId()), 0, 0,
      static_cast<uint16_t>(window.width()), static_cast<uint16_t>(window.height()), ~0u);
  xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
  if (!reply) return QImage();
  QImage image;
  const int bytes = xcb_get_image_data_length(reply);
  if (reply->depth == 32 && bytes == window.width() * window.height() * 4) {
    image = QImage(xcb_get_image_data(reply), window.width(), window.height(), window.width() * 4,
                   QImage::Format_ARGB32_Premultiplied)
                .copy();
  }
  free(reply);
  return image;
}

// Pixel checks on premultiplied ARGB.
inline ::testing::AssertionResult colourNear(QRgb pixel, QColor expected, int tolerance = 3) {
  const int d = std::max(
      {std::abs(qRed(pixel) - expected.red()), std::abs(qGreen(pixel) - expected.green()),
       std::abs(qBlue(pixel) - expected.blue()), std::abs(qAlpha(pixel) - expected.alpha())});
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << qRed(pixel) << ", " << qGreen(pixel) << ", " << qBlue(pixel) << ", "
         << qAlpha(pixel) << ") is not near (" << expected.red() << ", " << expected.green() << ", "
         << expected.blue() << ", " << expected.alpha() << ")";
}

// The picture as it must come back: the upper half in `top`, the third
// quarter in `bottom`, the last quarter transparent, colour never above
// alpha anywhere. Rows of `image` are top first.
inline void expectPetPicture(const QImage& image, const PetPicture& picture) {
  ASSERT_FALSE(image.isNull());
  const int w = image.width();
  const int h = image.height();
  for (int x : {w / 8, w / 2, w * 7 / 8}) {
    EXPECT_TRUE(colourNear(image.pixel(x, h / 4), picture.top)) << "x " << x;
    EXPECT_TRUE(colourNear(image.pixel(x, h * 5 / 8), picture.bottom)) << "x " << x;
    EXPECT_EQ(image.pixel(x, h * 7 / 8), 0u) << "x " << x;
    EXPECT_EQ(image.pixel(x, h - 1), 0u) << "x " << x;
  }
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const int a = qAlpha(row[x]);
      ASSERT_TRUE(qRed(row[x]) <= a && qGreen(row[x]) <= a && qBlue(row[x]) <= a)
          << "colour above alpha at " << x << ", " << y;
    }
  }
}

}  // namespace presentation::testing
