/*
 * Draws a pet's video frames into a GL layer, driven by display link ticks. While running, a tick
 * takes a new frame from the source, stores it in the shared cache and renders it; otherwise a
 * requested still is drawn from that cache. Rendering needs a permit, the index of a free texture
 * pair, which comes back when drawing fails or when the frame's fence signals. Swapped frames are
 * reported later through the event loop, and an epoch, raised by each start and pause, discards
 * reports from an earlier run.
 */
#include "presentation/metal_renderer.h"

#include <time.h>

#include <QCoreApplication>

#include <chrono>
#include <string>

#include "app-base/desktop_error.h"
#include "presentation/gpu_frame_lease.h"
#include "presentation/packed_alpha_shader.h"

namespace presentation {
namespace {

constexpr double kStillRate = 24;
// Ticks per frame of the content. At one tick a frame, a tick that fires a
// millisecond before a frame is due finds nothing new and the next one
// skips that frame: with the ticks' jitter, any clip whose frames fall
// near the ticks' phase loses frames steadily. Two ticks a frame leave
// half a frame of slack; a tick with nothing new costs next to nothing.
constexpr double kTicksPerFrame = 2;
const char* const kRendererUnavailable = "Metal device or shader unavailable";

// Seconds on the monotonic clock, unaffected by changes to the wall clock.
double monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

MetalRenderer::MetalRenderer(platform::gl::RenderLayer& layer, RunMetrics& metrics,
                             std::shared_ptr<NativeFrameCache> frameCache,
                             startup::MediaExperiment experiment, bool profile,
                             const startup::ResourceFolder& bundle,
                             std::shared_ptr<VideoOutputTap> tap)
    : layer_(layer),
      metrics_(metrics),
      frameCache_(std::move(frameCache)),
      experiment_(experiment),
      profile_(profile),
      tap_(std::move(tap)) {
  // The context has to be current before the program and textures below are created in it.
  if (layer_.functions() == nullptr || !layer_.makeCurrent()) {
    throw startup::DesktopError::invalid(kRendererUnavailable);
  }
  const std::optional<std::string> shader = packedAlphaShader(bundle);
  if (!shader) throw startup::DesktopError::invalid(kRendererUnavailable);
  auto& gl = *layer_.functions();
  program_ = std::make_unique<platform::gl::PackedAlphaProgram>(gl, *shader);
  for (int i = 0; i < kPermits; ++i) {
    planes_[i] = std::make_unique<platform::gl::PlaneTextures>(gl);
    if (!planes_[i]->valid())
      throw startup::DesktopError::invalid("Metal texture cache unavailable");
    freePermits_.push_back(i);
  }
  fences_ = std::make_unique<platform::gl::FencePoller>(layer_.context(), layer_, gl);
  // While running, drawing is left to the ticks; a hidden or running renderer ignores the request.
  layer_.setRecomposite([this] {
    if (visible_ && !running_) drawStill();
  });

  const auto* device = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
  metrics_.event("renderer",
                 {{"device", std::string(device ? device : "")},
                  {"pixelFormat", std::string("NV12 video-range -> premultiplied BGRA")},
                  {"experiment", std::string(startup::rawValue(experiment_))},
                  {"profileMedia", profile_}});
}

MetalRenderer::~MetalRenderer() {
  // The layer's handler and the link both call into this object, so they go before anything they
  // use.
  layer_.setRecomposite(nullptr);
  link_.reset();
  // GL objects go with their context current.
  layer_.makeCurrent();
  fences_.reset();
  for (auto& planes : planes_) planes.reset();
  program_.reset();
}

void MetalRenderer::configureLink(double fps) {
  if (link_) return;
  link_ = std::make_unique<platform::gl::DisplayLink>(fps, [this] { displayTick(); });
}

void MetalRenderer::start(double fps) {
  if (running_) return;
  running_ = true;
  // Reports still queued from before this start carry the old epoch and are ignored. Clearing the
  // presented sequence lets the new run report its first frame even if its sequence number is not
  // higher.
  ++epoch_;
  presentedSequence_.reset();
  stillRequested_ = false;
  // A clip at 30 frames a second asks for 60 ticks, about 16.7 ms apart.
  configureLink(fps * kTicksPerFrame);
  link_->setPaused(false);
}

void MetalRenderer::pause() {
  running_ = false;
  stillRequested_ = false;
  ++epoch_;
  if (link_) link_->setPaused(true);
}

// Unlike pause(), this also drops the link, the callbacks and the cached frame. The cache is
// shared, so another renderer using it loses its still too.
void MetalRenderer::stop() {
  pause();
  link_.reset();
  source_ = nullptr;
  firstFrame_ = nullptr;
  didUpdate_ = nullptr;
  frameCache_->frame.reset();
  layer_.setRecomposite(nullptr);
}

void MetalRenderer::setVisible(bool visible) {
  visible_ = visible;
  if (visible) return;
  stillRequested_ = false;
  if (link_) link_->setPaused(true);
}

// Draws nothing itself: it wakes the link, and the next displayTick() draws the still once and
// pauses the link again.
void MetalRenderer::redrawStillFrame() {
  if (running_ || !visible_ || !frameCache_->frame) return;
  stillRequested_ = true;
  configureLink(kStillRate);
  link_->setPaused(false);
}

void MetalRenderer::displayTick() {
  // Polled first, so that permits of frames the GPU has finished are free for this tick.
  fences_->poll();
  if (!running_) {
    if (link_) link_->setPaused(true);
    if (stillRequested_ && visible_) {
      stillRequested_ = false;
      drawStill();
    }
    return;
  }
  Tick tick = drawNewFrame(epoch_);
  if (tickObserver_) {
    tick.late = link_ ? std::chrono::duration<double>(link_->lateness()).count() : 0;
    tick.exposed = layer_.isExposed();
    tickObserver_(tick);
  }
  if (didUpdate_) {
    // Called through a copy, because the callback may call stop(), which clears the member while
    // it would still be executing.
    const auto didUpdate = didUpdate_;
    didUpdate();
  }
}

// The outcome is set ahead of each step, so an early return reports the step that ended the tick.
// For example, a new frame with all permits in use leaves as noPermit, with its item time filled
// in.
MetalRenderer::Tick MetalRenderer::drawNewFrame(uint64_t token) {
  Tick tick;
  const std::shared_ptr<NativeVideoSource> source = source_ ? source_() : nullptr;
  if (!source) return tick;
  const std::optional<double> itemTime = tap_->newFrameTime(*source);
  tick.outcome = Tick::Outcome::noNewFrame;
  if (!itemTime) return tick;
  tick.itemTime = *itemTime;
  tick.outcome = Tick::Outcome::noPermit;
  // Taken before the copy, so no pixels are fetched without textures to put them in. From here
  // each path must return the permit or pass it to render().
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
  // Read before the buffer is moved into the cache on the next line.
  tick.frameTime = buffer->time();
  // Cached before drawing, so the frame is there for a later still even if this draw fails.
  frameCache_->frame = NativeFrameCache::Frame{std::move(buffer), source->regions(),
                                               source->sequence(), source->lease()};
  if (render(*frameCache_->frame, token, false, *permit)) tick.outcome = Tick::Outcome::drawn;
  // Counted from before the copy, so it covers copying, upload, drawing and any swap.
  tick.drawSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count();
  return tick;
}

void MetalRenderer::drawStill() {
  if (!frameCache_->frame) return;
  const std::optional<int> permit = takePermit();
  if (!permit) return;
  // A copy: the still keeps its frame even if the cache moves on meanwhile.
  const NativeFrameCache::Frame frame = *frameCache_->frame;
  render(frame, epoch_, true, *permit);
}

// Takes over the permit: a failed draw returns it at once, a successful one leaves it to the
// fence. True means drawn, not necessarily shown on screen.
bool MetalRenderer::render(const NativeFrameCache::Frame& frame, uint64_t token, bool still,
                           int permit) {
  const auto encodeStart = std::chrono::steady_clock::now();
  if (!draw(frame, permit)) {
    returnPermit(permit);
    return false;
  }
  if (profile_) {
    metrics_.timing(
        "mapAndEncode",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - encodeStart).count());
  }
  auto lease = std::make_shared<GPUFrameLease>(GPUFrameLease{frame.lease, frame.buffer, permit});
  // The closure owns the lease, so the pixels stay alive until the fence poller lets go of it. The
  // textures must not be reused before then, as the GPU may still be reading them.
  fences_->fence([this, lease] {
    lease->resource.reset();
    returnPermit(lease->planes);
  });

  // Nothing is swapped onto a window that is not on screen; such a frame
  // counts as never shown.
  double presentedTime = 0;
  if (layer_.isExposed()) {
    layer_.swapBuffers();
    presentedTime = monotonicNow();
  }
  if (still || !startup::presents(experiment_)) return true;
  // Queued, so the first-frame callback never runs in the middle of a draw. The call is bound to
  // the application, not to this object, so the weak pointer is what stops it from reaching a
  // destroyed renderer.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, alive = std::weak_ptr<int>(life_), token, sequence = frame.sequence, presentedTime] {
        if (alive.lock()) presented(token, sequence, presentedTime);
      },
      Qt::QueuedConnection);
  return true;
}

bool MetalRenderer::draw(const NativeFrameCache::Frame& frame, int permit) {
  if (!frame.buffer || !layer_.makeCurrent()) return false;
  auto& gl = *layer_.functions();
  platform::gl::PlaneTextures& planes = *planes_[permit];
  if (!planes.upload(*frame.buffer)) return false;
  reportTarget();

  const QSize drawable = layer_.drawableSize();
  gl.glBindFramebuffer(GL_FRAMEBUFFER, layer_.context().defaultFramebufferObject());
  // glClear obeys the scissor, so a leftover one would keep old pixels outside it. The whole
  // drawable is cleared to transparent, and the picture then fills only the canvas viewport.
  gl.glDisable(GL_SCISSOR_TEST);
  gl.glViewport(0, 0, drawable.width(), drawable.height());
  gl.glClearColor(0, 0, 0, 0);
  gl.glClear(GL_COLOR_BUFFER_BIT);
  const QRect canvas = layer_.canvasViewport();
  gl.glViewport(canvas.x(), canvas.y(), canvas.width(), canvas.height());
  program_->draw(planes, regionBytes(frame.regions));
  return gl.glGetError() == GL_NO_ERROR;
}

void MetalRenderer::reportTarget() {
  const QSize target = layer_.drawableSize();
  if (target == reportedTarget_) return;
  reportedTarget_ = target;
  metrics_.event("renderTarget",
                 {{"width", target.width()}, {"height", target.height()}, {"opaque", false}});
}

// A time of 0 means the frame was never swapped: it reaches the metrics but is not counted. The
// first-frame callback fires only when the sequence rises: shown frames with sequences 4, 4, 5 add
// three to the count and call it for 4 and 5.
void MetalRenderer::presented(uint64_t token, uint64_t sequence, double time) {
  if (!running_ || epoch_ != token) return;
  metrics_.displayed(time);
  if (time <= 0) return;
  ++presentedFrameCount_;
  if (presentedSequence_ && *presentedSequence_ >= sequence) return;
  presentedSequence_ = sequence;
  if (firstFrame_) {
    // A copy for the same reason as in displayTick(): the callback may call stop().
    const FirstFrame firstFrame = firstFrame_;
    firstFrame(sequence, std::string(startup::acknowledgement(experiment_)));
  }
}

// Empty when every texture pair is in flight; callers then skip the draw instead of waiting.
std::optional<int> MetalRenderer::takePermit() {
  if (freePermits_.empty()) return std::nullopt;
  const int permit = freePermits_.back();
  freePermits_.pop_back();
  return permit;
}

// Must be called once per permit taken; a second return would let two frames share one texture
// pair.
void MetalRenderer::returnPermit(int permit) { freePermits_.push_back(permit); }

}  // namespace presentation
