/*
 * Turns clip frames into the dock tile's picture in two halves joined by a GPU fence. tick() takes
 * a frame from the tap into the shared cache and render() draws it off screen; when the fence
 * fires, completed() decides whether the result still counts and publish() reads it back and
 * repaints the tile. The epoch, raised by start() and pause(), tells a late completion from a
 * current one. Stills take the same path from the cache, without the timer.
 */
#include "presentation/dock_frame_renderer.h"

#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app-base/desktop_error.h"
#include "platform/gl/render_window.h"
#include "presentation/gpu_frame_lease.h"
#include "presentation/packed_alpha_shader.h"

namespace presentation {

// The tile's content while the dock shows a pet: the last read-back frame,
// or the application icon until there is one. `draws` counts the frames
// that were really painted.
class DockFrameView : public QWidget {
 public:
  DockFrameView() { resize(DockFrameRenderer::kSide, DockFrameRenderer::kSide); }

  QImage image;
  QIcon fallback;
  int draws = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Source mode overwrites what is there; painting transparent with SourceOver would change
    // nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (!image.isNull()) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(rect(), image);
      // Only a painted image counts, not the icon: publish() compares this number before and after
      // a repaint to learn whether the tile really drew.
      ++draws;
    } else if (!fallback.isNull()) {
      fallback.paint(&painter, rect());
    }
  }
};

namespace {

const char* const kDockUnavailable = "Dock OpenGL context or shader unavailable";

}  // namespace

DockFrameRenderer::DockFrameRenderer(DockTile& tile, RunMetrics& metrics,
                                     std::shared_ptr<LastFrameCache> frameCache, bool profile,
                                     const platform::resources::ResourceFolder& bundle,
                                     std::shared_ptr<VideoOutputTap> tap, platform::gl::Ticks ticks)
    : tile_(tile),
      metrics_(metrics),
      frameCache_(std::move(frameCache)),
      profile_(profile),
      tap_(std::move(tap)),
      ticks_(ticks),
      view_(std::make_unique<DockFrameView>()) {
  const QSurfaceFormat format = platform::gl::RenderWindow::surfaceFormat();
  surface_.setFormat(format);
  surface_.create();
  context_.setFormat(format);
  // The driver may hand out another context than the one requested, so the format obtained is
  // checked, not the one asked for.
  if (context_.create() && !context_.isOpenGLES() &&
      context_.format().version() >= qMakePair(3, 3) &&
      context_.format().profile() == QSurfaceFormat::CoreProfile) {
    gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context_);
  }
  if (gl_ == nullptr || !makeCurrent() || !gl_->initializeOpenGLFunctions()) {
    throw app_base::DesktopError::invalid(kDockUnavailable);
  }
  const std::optional<std::string> shader = packedAlphaShader(bundle);
  if (!shader) throw app_base::DesktopError::invalid(kDockUnavailable);
  program_ = std::make_unique<platform::gl::PackedAlphaProgram>(*gl_, *shader);

  // Errors left by earlier calls are drained, so that the check below speaks only of the texture
  // and framebuffer made here.
  while (gl_->glGetError() != GL_NO_ERROR) {
  }
  gl_->glGenTextures(1, &target_);
  gl_->glBindTexture(GL_TEXTURE_2D, target_);
  gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    nullptr);
  gl_->glBindTexture(GL_TEXTURE_2D, 0);
  gl_->glGenFramebuffers(1, &framebuffer_);
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
  const bool complete = gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, context_.defaultFramebufferObject());
  if (target_ == 0 || framebuffer_ == 0 || !complete || gl_->glGetError() != GL_NO_ERROR) {
    throw app_base::DesktopError::invalid("Dock texture unavailable");
  }
  texture_ = std::make_unique<platform::gl::PictureTexture>(*gl_);
  if (!texture_->valid()) throw app_base::DesktopError::invalid("Dock texture cache unavailable");
  fences_ = std::make_unique<platform::gl::FencePoller>(context_, surface_, *gl_);
}

// The GL objects are released by hand while the context is current, since deleting them needs it.
// The tile gets its earlier view back only if it still shows this renderer's.
DockFrameRenderer::~DockFrameRenderer() {
  if (tile_.contentView() == view_.get()) tile_.setContentView(priorView_);
  timer_.reset();
  if (!makeCurrent()) return;
  fences_.reset();
  texture_.reset();
  program_.reset();
  if (framebuffer_ != 0) gl_->glDeleteFramebuffers(1, &framebuffer_);
  if (target_ != 0) gl_->glDeleteTextures(1, &target_);
}

bool DockFrameRenderer::makeCurrent() { return context_.makeCurrent(&surface_); }

std::optional<int> DockFrameRenderer::timerInterval() const {
  if (!timer_) return std::nullopt;
  return timer_->interval();
}

QImage DockFrameRenderer::image() const { return view_->image; }

int DockFrameRenderer::draws() const { return view_->draws; }

// Does nothing while a timer exists, so a new rate needs a pause() first. The new epoch disowns a
// frame still in flight from an earlier run or still, and the cleared sequence lets the first
// frame be reported again.
void DockFrameRenderer::start(double fps) {
  if (stopped_ || timer_) return;
  setVisible(true);
  ++epoch_;
  sequence_.reset();
  timer_ = std::make_unique<QTimer>();
  // Qt's precise timers keep within a millisecond.
  timer_->setTimerType(Qt::PreciseTimer);
  // 24 fps gives 41.67 and so 42 ms; 5000 fps rounds to 0 and is raised to 1 ms; 0.5 fps is held
  // at 1000 ms. A rate that is zero, negative or not finite also gives 1000 ms.
  const double interval = fps > 0 && std::isfinite(fps) ? 1000.0 / fps : 1000.0;
  timer_->setInterval(static_cast<int>(std::clamp(std::lround(interval), 1L, 1000L)));
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
  if (ticks_ == platform::gl::Ticks::timed) timer_->start();
}

void DockFrameRenderer::tick() {
  if (!timer_ || !visible_ || stopped_ || inFlight_) return;
  const std::shared_ptr<ClipFrameSource> source = source_ ? source_() : nullptr;
  if (!source) return;
  const std::optional<double> itemTime = tap_->newFrameTime(*source);
  if (!itemTime) return;
  platform::media::VideoFramePtr buffer = tap_->copyFrame(*source, *itemTime);
  if (!buffer || !isDrawable(*buffer)) return;
  // Only a drawable frame replaces the cached one, so a rejected frame leaves the last picture
  // available to redrawStillFrame().
  frameCache_->frame = LastFrameCache::Frame{std::move(buffer), source->regions(),
                                             source->sequence(), source->lease()};
  render(*frameCache_->frame, false);
}

void DockFrameRenderer::render(const LastFrameCache::Frame& frame, bool still) {
  // A failure here returns before inFlight_ is set, so the next tick can try again.
  if (!frame.buffer || !makeCurrent() || !picture_.unpack(*frame.buffer, frame.regions) ||
      !texture_->upload(picture_.pixels(), picture_.side(), picture_.side())) {
    return;
  }
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // The scissor test also limits glClear, so left on it could keep parts of the previous frame.
  gl_->glDisable(GL_SCISSOR_TEST);
  gl_->glViewport(0, 0, kSide, kSide);
  gl_->glClearColor(0, 0, 0, 0);
  gl_->glClear(GL_COLOR_BUFFER_BIT);
  program_->draw(*texture_);
  // A GL error while drawing counts as a draw that failed.
  const bool ok = gl_->glGetError() == GL_NO_ERROR;
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, context_.defaultFramebufferObject());

  // Stays set until completed() runs. Until then tick() and redrawStillFrame() draw nothing, which
  // keeps framebuffer_ unchanged for the read-back.
  inFlight_ = true;
  auto lease = std::make_shared<GPUFrameLease>(GPUFrameLease{frame.lease, frame.buffer, 0});
  // The epoch is captured by value, as it was when drawn; the lease keeps the buffer and the
  // clip's lease held until the callback.
  fences_->fence([this, lease, epoch = epoch_, still, sequence = frame.sequence, ok]() mutable {
    // The GPU is done with the pixels and the clip's files.
    lease.reset();
    completed(epoch, still, sequence, ok);
  });
}

void DockFrameRenderer::completed(uint64_t epoch, bool still, uint64_t sequence, bool ok) {
  // A frame drawn in epoch 3 is dropped if pause() has since made it 4. A still is accepted
  // without a timer, as it is drawn only while none runs.
  if (epoch == epoch_ && (timer_ || still) && visible_ && !stopped_) {
    if (ok) {
      publish(sequence, still);
    } else {
      pause();
    }
  }
  // Cleared for dropped frames too, or no later frame could be drawn. It comes after publish(), so
  // a still requested from the first-frame callback is noted in pendingStill_ and handled just
  // below.
  inFlight_ = false;
  if (pendingStill_) {
    pendingStill_ = false;
    redrawStillFrame();
  }
}

void DockFrameRenderer::publish(uint64_t sequence, bool still) {
  if (!makeCurrent()) return;
  const auto readStart = std::chrono::steady_clock::now();
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull() || image.bytesPerLine() != kSide * 4) return;
  // 65,536 bytes of B, G, R, A; GL's rows run bottom up.
  std::vector<uchar> pixels(kFrameBytes);
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // Pack state belongs to the context, so it is set here to give tightly packed rows of 128 * 4 =
  // 512 bytes.
  gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl_->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl_->glReadPixels(0, 0, kSide, kSide, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, context_.defaultFramebufferObject());
  for (int row = 0; row < kSide; ++row) {
    // Image row 0 comes from GL row 127, at byte 127 * 512 = 65,024.
    std::memcpy(image.scanLine(row), pixels.data() + (kSide - 1 - row) * kSide * 4, kSide * 4);
  }

  if (profile_) {
    metrics_.timing(
        "dockReadBack",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count());
  }
  view_->image = std::move(image);
  tile_.setShownImage(view_->image);
  const int before = view_->draws;
  tile_.display();
  // display() repaints before it returns, so an unchanged count means the tile did not paint, as
  // when it is hidden. Stills are shown but never counted.
  if (view_->draws == before || still) return;
  ++presentedFrameCount_;
  if (sequence_ == sequence) return;
  sequence_ = sequence;
  if (firstFrame_) {
    // A copy is called because the callback may reach stop() or setFirstFrame(), which replace
    // firstFrame_ while it runs.
    const FirstFrame firstFrame = firstFrame_;
    firstFrame(sequence, "dockTileDrawn");
  }
}

void DockFrameRenderer::setVisible(bool visible) {
  // A repeated call must not get further: a second show would record this renderer's own view as
  // the prior one.
  if (stopped_ || visible == visible_) return;
  visible_ = visible;
  if (visible) {
    priorView_ = tile_.contentView();
    view_->fallback = tile_.icon();
    tile_.setContentView(view_.get());
    tile_.display();
    return;
  }
  pause();
  // A view that someone else installed meanwhile is left in place.
  if (tile_.contentView() == view_.get()) {
    tile_.setContentView(priorView_);
    tile_.display();
  }
  priorView_ = nullptr;
}

// Raising the epoch makes a pending completion stale; inFlight_ stays set until that completion
// arrives.
void DockFrameRenderer::pause() {
  timer_.reset();
  ++epoch_;
}

void DockFrameRenderer::stop() {
  if (stopped_) return;
  // Must come before stopped_ is set, since setVisible() ignores calls after that and the tile
  // would keep this view.
  setVisible(false);
  pause();
  stopped_ = true;
  source_ = nullptr;
  firstFrame_ = nullptr;
  view_->image = QImage();
  view_->fallback = QIcon();
  // The cached frame holds a buffer and a clip lease, so dropping it lets both go.
  frameCache_->frame.reset();
  pendingStill_ = false;
}

void DockFrameRenderer::redrawStillFrame() {
  // With a timer running the ticks supply the picture, so no still is drawn.
  if (stopped_ || !visible_ || timer_ || !frameCache_->frame) return;
  // Several requests during one flight collapse into a single flag, hence one redraw of whatever
  // the cache holds by then.
  if (inFlight_) {
    pendingStill_ = true;
    return;
  }
  pendingStill_ = false;
  const LastFrameCache::Frame frame = *frameCache_->frame;
  render(frame, true);
}

}  // namespace presentation
