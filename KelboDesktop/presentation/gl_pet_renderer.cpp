#include "presentation/gl_pet_renderer.h"

#include <time.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "app-base/desktop_error.h"
#include "platform/x11/input/floating_window_states.h"
#include "platform/x11/window_shape.h"
#include "presentation/gpu_frame_lease.h"
#include "presentation/packed_alpha_shader.h"

namespace presentation {
namespace {

constexpr double kStillRate = 24;
const char* const kRendererUnavailable = "OpenGL context or shader unavailable";
const char* const kTexturesUnavailable = "OpenGL plane textures unavailable";

double monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

GlPetRenderer::GlPetRenderer(platform::gl::RenderWindow& window, RunMetrics& metrics,
                             std::shared_ptr<LastFrameCache> frameCache,
                             app_base::MediaExperiment experiment, bool profile,
                             const platform::resources::ResourceFolder& bundle,
                             std::shared_ptr<VideoOutputTap> tap, platform::gl::Ticks ticks)
    : window_(window),
      metrics_(metrics),
      frameCache_(std::move(frameCache)),
      experiment_(experiment),
      profile_(profile),
      tap_(std::move(tap)),
      ticks_(ticks) {
  if (window_.functions() == nullptr || !window_.makeCurrent()) {
    throw app_base::DesktopError::invalid(kRendererUnavailable);
  }
  const std::optional<std::string> shader = packedAlphaShader(bundle);
  if (!shader) throw app_base::DesktopError::invalid(kRendererUnavailable);
  auto& gl = *window_.functions();
  program_ = std::make_unique<platform::gl::PackedAlphaProgram>(gl, *shader);
  for (int i = 0; i < kPermits; ++i) {
    textures_[i] = std::make_unique<platform::gl::PictureTexture>(gl);
    if (!textures_[i]->valid()) throw app_base::DesktopError::invalid(kTexturesUnavailable);
    freePermits_.push_back(i);
  }
  fences_ = std::make_unique<platform::gl::FencePoller>(window_.context(), window_, gl);
  traceShown(placement());
  silhouette_.cutAwayWhenShown();
  window_.setBeforeResize(
      [this](QSize drawable, bool shrinksInPlace) { beforeResize(drawable, shrinksInPlace); });
  window_.setRecomposite([this] {
    if (!visible_) return;
    // An exposure alone leaves a running pet as it is: a shaped window is
    // exposed whenever its shape grows, every frame of a moving pet. A
    // canvas that moved or resized has the last frame drawn again at once,
    // its shape with it, rather than with the next frame.
    // A window cut away as it was shown shows its last frame at once.
    if (running_ && placement() == drawn_ && !std::exchange(redrawOnRecomposite_, false) &&
        !silhouette_.cutAway()) {
      return;
    }
    // Drawn once the event loop turns: a new size sets the canvas before
    // it asks the window manager for the window's size, and the frame
    // waits for both.
    queueStill();
  });
  // Each pass of the event loop starts with one of the two.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    loopTurns_[0] = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                                     [this] { confirmPresented(); });
    loopTurns_[1] = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                     [this] { confirmPresented(); });
  }

  const auto* device = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
  metrics_.event("renderer",
                 {{"device", std::string(device ? device : "")},
                  {"pixelFormat", std::string("NV12 video-range -> premultiplied BGRA")},
                  {"experiment", std::string(app_base::rawValue(experiment_))},
                  {"profileMedia", profile_}});
}

GlPetRenderer::~GlPetRenderer() {
  for (const auto& turns : loopTurns_) QObject::disconnect(turns);
  window_.setRecomposite(nullptr);
  window_.setBeforeResize(nullptr);
  timer_.reset();
  // GL objects go with their context current.
  window_.makeCurrent();
  fences_.reset();
  for (auto& texture : textures_) texture.reset();
  program_.reset();
}

void GlPetRenderer::configureTimer(double fps) {
  if (timer_) return;
  timer_ = std::make_unique<platform::gl::FrameTimer>(
      fps, [this] { displayTick(); }, ticks_);
}

void GlPetRenderer::start(double fps) {
  if (running_) return;
  running_ = true;
  ++epoch_;
  unconfirmedFrames_ = 0;
  presentedSequence_.reset();
  stillRequested_ = false;
  configureTimer(fps * platform::gl::kTicksPerFrame);
  timer_->setPaused(false);
}

void GlPetRenderer::pause() {
  running_ = false;
  stillRequested_ = false;
  ++epoch_;
  unconfirmedFrames_ = 0;
  if (timer_) timer_->setPaused(true);
}

void GlPetRenderer::stop() {
  pause();
  timer_.reset();
  source_ = nullptr;
  firstFrame_ = nullptr;
  didUpdate_ = nullptr;
  frameCache_->frame.reset();
  window_.setRecomposite(nullptr);
  window_.setBeforeResize(nullptr);
}

void GlPetRenderer::setVisible(bool visible) {
  visible_ = visible;
  if (visible) return;
  stillRequested_ = false;
  if (timer_) timer_->setPaused(true);
}

void GlPetRenderer::redrawStillFrame() {
  if (running_ || !visible_ || !frameCache_->frame) return;
  stillRequested_ = true;
  configureTimer(kStillRate);
  timer_->setPaused(false);
}

void GlPetRenderer::displayTick() {
  fences_->poll();
  if (!running_) {
    if (timer_) timer_->setPaused(true);
    if (stillRequested_ && visible_) {
      stillRequested_ = false;
      drawStill(placement());
    }
    return;
  }
  Tick tick = drawNewFrame(epoch_);
  if (tickObserver_) {
    tick.late = timer_ ? std::chrono::duration<double>(timer_->lateness()).count() : 0;
    tick.exposed = window_.isExposed();
    tickObserver_(tick);
  }
  if (didUpdate_) {
    const auto didUpdate = didUpdate_;
    didUpdate();
  }
}

GlPetRenderer::Tick GlPetRenderer::drawNewFrame(uint64_t token) {
  Tick tick;
  const std::shared_ptr<ClipFrameSource> source = source_ ? source_() : nullptr;
  if (!source) return tick;
  const std::optional<double> itemTime = tap_->newFrameTime(*source);
  tick.outcome = Tick::Outcome::noNewFrame;
  if (!itemTime) return tick;
  tick.itemTime = *itemTime;
  tick.outcome = Tick::Outcome::noPermit;
  const std::optional<int> permit = takePermit();
  if (!permit) return tick;
  tick.outcome = Tick::Outcome::notDrawn;
  const auto copyStart = std::chrono::steady_clock::now();
  platform::media::VideoFramePtr buffer = tap_->copyFrame(*source, *itemTime);
  if (!buffer || !isDrawable(*buffer)) {
    returnPermit(*permit);
    return tick;
  }
  if (profile_) {
    metrics_.timing(
        "copyPixelBuffer",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count());
  }
  tick.frameTime = buffer->time();
  frameCache_->frame = LastFrameCache::Frame{std::move(buffer), source->regions(),
                                             source->sequence(), source->lease()};
  if (render(*frameCache_->frame, token, false, *permit, placement())) {
    tick.outcome = Tick::Outcome::drawn;
  }
  tick.drawSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count();
  return tick;
}

void GlPetRenderer::queueStill() {
  if (std::exchange(stillQueued_, true)) return;
  QTimer::singleShot(0, [this, alive = std::weak_ptr<int>(life_)] {
    if (!alive.lock()) return;
    stillQueued_ = false;
    drawStill(placement());
  });
}

void GlPetRenderer::drawStill(const Placement& where) {
  if (!frameCache_->frame) return;
  // Drawn once the window stands where it stays.
  if (platform::x11::movingIntoPlace(window_)) {
    redrawStillFrame();
    return;
  }
  const std::optional<int> permit = takePermit();
  if (!permit) return;
  // A copy: the still keeps its frame even if the cache moves on meanwhile.
  const LastFrameCache::Frame frame = *frameCache_->frame;
  render(frame, epoch_, true, *permit, where);
}

bool GlPetRenderer::render(const LastFrameCache::Frame& frame, uint64_t token, bool still,
                           int permit, const Placement& where) {
  const auto encodeStart = std::chrono::steady_clock::now();
  // A frame where the last one was drawn, in a window of the size the last
  // whole one was cleared at, clears, draws and swaps its content alone:
  // the room the window keeps beside it is cut away and keeps what that
  // frame left there, nothing, and clearing, drawing and swapping it cost
  // a software rasteriser as much again as the pet.
  const QSize drawable = window_.drawableSize();
  const bool partOnly = where == drawn_ && drawable == clearedWhole_ && !still;
  const QRect area = partOnly ? where.content : QRect(QPoint(0, 0), drawable);
  if (!draw(frame, permit, where, area)) {
    returnPermit(permit);
    return false;
  }
  if (profile_) {
    metrics_.timing(
        "mapAndEncode",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - encodeStart).count());
  }
  swapShaped(where, area);
  const double presentedTime = monotonicNow();
  // Fenced after the swap, which has flushed the frame: a fence makes the
  // driver flush what came before it, and before the swap that was a
  // second flush a frame.
  auto lease = std::make_shared<GPUFrameLease>(GPUFrameLease{frame.lease, frame.buffer, permit});
  fences_->fence([this, lease] {
    lease->resource.reset();
    returnPermit(lease->planes);
  });
  // Looked at once while this context is still current: a software
  // rasteriser has finished the frame by the swap, so its fence is done
  // now and the poller's timer never makes this context current again
  // between other pets' draws (each switch a round trip to the X server).
  fences_->poll();
  if (!still && app_base::presents(experiment_)) presented(token, frame.sequence, presentedTime);
  return true;
}

bool GlPetRenderer::draw(const LastFrameCache::Frame& frame, int permit, const Placement& where,
                         const QRect& area) {
  // Nothing is drawn into a window that is not on screen (such a frame
  // counts as never shown): Mesa's software rasteriser showed the first
  // picture drawn into a new window after that, shape and all, as black.
  // A frame of the size asked for would be drawn into the window as large
  // as it still is, and shaped for another; one drawn into a window on its
  // way to its place would show where the pet does not stand.
  if (!frame.buffer || !window_.isExposed() || window_.sizePending() ||
      platform::x11::movingIntoPlace(window_) || !window_.makeCurrent()) {
    return false;
  }
  auto& gl = *window_.functions();
  platform::gl::PictureTexture& texture = *textures_[permit];
  if (!picture_.unpack(*frame.buffer, frame.regions) ||
      !texture.upload(picture_.pixels(), picture_.side(), picture_.side())) {
    return false;
  }
  reportTarget();

  // The window as it is now, which `where` may place the picture at the
  // top left of.
  const QSize drawable = window_.drawableSize();
  gl.glBindFramebuffer(GL_FRAMEBUFFER, window_.context().defaultFramebufferObject());
  // GL counts the rows from the bottom.
  gl.glEnable(GL_SCISSOR_TEST);
  gl.glScissor(area.x(), drawable.height() - area.bottom() - 1, area.width(), area.height());
  gl.glViewport(0, 0, drawable.width(), drawable.height());
  gl.glClearColor(0, 0, 0, 0);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  const QRect& canvas = where.canvas;
  gl.glViewport(canvas.x(), drawable.height() - canvas.y() - canvas.height(), canvas.width(),
                canvas.height());
  program_->draw(texture);
  gl.glDisable(GL_SCISSOR_TEST);
  if (area == QRect(QPoint(0, 0), drawable)) clearedWhole_ = drawable;
  return gl.glGetError() == GL_NO_ERROR;
}

void GlPetRenderer::reportTarget() {
  const QSize target = window_.drawableSize();
  if (target == reportedTarget_) return;
  reportedTarget_ = target;
  metrics_.event("renderTarget",
                 {{"width", target.width()}, {"height", target.height()}, {"opaque", false}});
}

void GlPetRenderer::reshow() {
  traceShown(placement());
  // Drawn once every pet's window has its shape: a compositing manager
  // that stops leaves them all drawn whole, black around the pets, until
  // then.
  if (visible_) queueStill();
  // A compositing manager that starts gives the window a copy of the screen
  // as its contents when it takes the window over, which may come after
  // this draw: the exposure that follows draws the frame again.
  redrawOnRecomposite_ = true;
}

GlPetRenderer::Placement GlPetRenderer::placement() const {
  return placement(window_.drawableSize(), contentOffset());
}

GlPetRenderer::Placement GlPetRenderer::placement(QSize drawable, QPoint cut) const {
  const QRect canvas = window_.canvasViewport();
  // The viewport counts its rows from the bottom, the window from the top.
  return {QRect(canvas.x(), drawable.height() - canvas.y() - canvas.height(), canvas.width(),
                canvas.height()),
          QRect(cut, QPoint(drawable.width() - 1, drawable.height() - 1)), drawable};
}

QPoint GlPetRenderer::contentOffset() const {
  const QPointF offset = QPointF(window_.contentOffset()) * window_.scale();
  return {static_cast<int>(std::lround(offset.x())), static_cast<int>(std::lround(offset.y()))};
}

// Under a compositing manager the window is cut to its content, which is
// transparent around the pet: the cut grows before the pet does, and shrinks
// only once the pet has, so that a compositing manager that reads the cut
// and the picture apart never shows the pet cut by it.
void GlPetRenderer::beforeResize(QSize drawable, bool shrinksInPlace) {
  const QPoint shown = drawn_.content.topLeft();
  const QPoint next = contentOffset();
  const QPoint cut(std::min(shown.x(), next.x()), std::min(shown.y(), next.y()));
  if (shrinksInPlace && visible_) {
    drawStill(placement(drawable, cut));
  } else if (cut != shown) {
    drawn_.content.setTopLeft(cut);
    traceShown(drawn_);
  }
}

void GlPetRenderer::traceShown(const Placement& shown) {
  const int side = picture_.side();
  // Before its first picture the window shows nothing.
  const AlphaGrid alpha{side > 0 ? picture_.pixels() + 3 : nullptr, side * 4, side, side};
  silhouette_.follow(alpha, shown.canvas, shown.window, shown.content);
}

void GlPetRenderer::swapShaped(const Placement& where, const QRect& area) {
  // The frame is finished before the window takes its shape, which the
  // swap then follows at once: a software rasteriser draws during the
  // swap, for milliseconds in which the window would show the last picture
  // in the new shape. Pixels swapped in while shaped away would be lost, so
  // the shape comes first. Under a compositing manager the window is cut
  // only to its content, which a frame drawn ahead of a smaller size moves.
  const bool shaped = WindowSilhouette::shaping() || where.content != drawn_.content;
  if (shaped) window_.functions()->glFinish();
  // A new shape and the frame's picture reach the screen as one: between
  // them a grab of the screen showed the last picture in the new shape,
  // black where the shape grew or a resize left that picture out of place,
  // or the last picture cut by the content's new edges.
  std::optional<platform::x11::ShapeHold> hold;
  if (shaped) hold.emplace();
  drawn_ = where;
  traceShown(where);
  window_.swapBuffers(area);
}

// A swapped frame counts once the event loop turns, as a report handed to
// the loop would: a pause before then drops it. Only a newer sequence's
// first frame is handed to the loop, as its receivers may stop or end this
// renderer; a report handed over for every frame woke the loop once more a
// frame.
void GlPetRenderer::presented(uint64_t token, uint64_t sequence, double time) {
  metrics_.displayed(time);
  ++unconfirmedFrames_;
  if (presentedSequence_ && *presentedSequence_ >= sequence) return;
  presentedSequence_ = sequence;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, alive = std::weak_ptr<int>(life_), token, sequence] {
        if (alive.lock()) reportFirstFrame(token, sequence);
      },
      Qt::QueuedConnection);
}

void GlPetRenderer::confirmPresented() {
  presentedFrameCount_ += std::exchange(unconfirmedFrames_, 0);
}

void GlPetRenderer::reportFirstFrame(uint64_t token, uint64_t sequence) {
  if (!running_ || epoch_ != token || !firstFrame_) return;
  const FirstFrame firstFrame = firstFrame_;
  firstFrame(sequence, std::string(app_base::acknowledgement(experiment_)));
}

std::optional<int> GlPetRenderer::takePermit() {
  if (freePermits_.empty()) return std::nullopt;
  const int permit = freePermits_.back();
  freePermits_.pop_back();
  return permit;
}

void GlPetRenderer::returnPermit(int permit) { freePermits_.push_back(permit); }

}  // namespace presentation
