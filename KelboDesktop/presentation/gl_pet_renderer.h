// The desktop renderer of one pet: on each display tick (two a frame at the
// rate it is started with) it pulls the newest
// NV12 frame of the current source, unpacks it into a premultiplied
// picture, uploads that and draws it through the packed-alpha shader into
// the pet's render window, then swaps. When a frame of a newer clip
// sequence has been presented it reports it once through `firstFrame`. At
// most three frames are on the GPU at once, one per texture (a permit); a
// tick with no free permit draws nothing and never waits. A frame's pixels
// and resource lease live until its GPU fence signals. Before its window
// shrinks in place it draws its last frame at the new size, where the pet
// stands (see RenderWindow).
//
// The render window must outlive the renderer; the frame cache is
// shared with the dock tile renderer. GUI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>

#include "app-base/media_experiment.h"
#include "platform/gl/fence_poller.h"
#include "platform/gl/frame_timer.h"
#include "platform/gl/packed_alpha_program.h"
#include "platform/gl/picture_texture.h"
#include "platform/gl/render_window.h"
#include "platform/resources/resource_folder.h"
#include "presentation/frame_renderer.h"
#include "presentation/last_frame_cache.h"
#include "presentation/packed_alpha_picture.h"
#include "presentation/run_metrics.h"
#include "presentation/video_output_tap.h"
#include "presentation/window_silhouette.h"

namespace presentation {

class GlPetRenderer final : public FrameRenderer {
 public:
  static constexpr int kPermits = 3;

  // Throws DesktopError "OpenGL context or shader unavailable" (no OpenGL
  // 3.3 core context, or no shader resource), platform::gl::ShaderError with
  // GL's log, std::system_error when the shader cannot be read, and
  // DesktopError "OpenGL plane textures unavailable" when its textures
  // cannot be made. With driven ticks its frame timer never fires by
  // itself: only displayTick() draws.
  GlPetRenderer(platform::gl::RenderWindow& window, RunMetrics& metrics,
                std::shared_ptr<LastFrameCache> frameCache,
                app_base::MediaExperiment experiment = app_base::MediaExperiment::transparent,
                bool profile = false,
                const platform::resources::ResourceFolder& bundle =
                    platform::resources::ResourceFolder::main(),
                std::shared_ptr<VideoOutputTap> tap = std::make_shared<VideoOutputTap>(),
                platform::gl::Ticks ticks = platform::gl::Ticks::timed);
  ~GlPetRenderer() override;
  GlPetRenderer(const GlPetRenderer&) = delete;
  GlPetRenderer& operator=(const GlPetRenderer&) = delete;

  SourceProvider source() const override { return source_; }
  void setSource(SourceProvider source) override { source_ = std::move(source); }
  FirstFrame firstFrame() const override { return firstFrame_; }
  void setFirstFrame(FirstFrame firstFrame) override { firstFrame_ = std::move(firstFrame); }
  uint64_t presentedFrameCount() const override { return presentedFrameCount_; }
  void start(double fps) override;
  void pause() override;
  void stop() override;
  void setVisible(bool visible) override;
  void redrawStillFrame() override;

  // Called after every display tick while running (the pet window applies
  // a pending resize in step with drawing).
  void setDidUpdate(std::function<void()> didUpdate) { didUpdate_ = std::move(didUpdate); }

  // What one display tick of a running renderer did, so that a frame that
  // never reached the screen can be traced to where its time went.
  struct Tick {
    enum class Outcome { drawn, noSource, noNewFrame, noPermit, notDrawn };
    Outcome outcome = Outcome::noSource;
    // Seconds the tick came after its due time.
    double late = 0;
    // The item time the source was asked at; the drawn frame's time.
    double itemTime = 0;
    double frameTime = 0;
    // Seconds spent taking, uploading, drawing and swapping the frame.
    double drawSeconds = 0;
    bool exposed = false;
  };
  void setTickObserver(std::function<void(const Tick&)> observer) {
    tickObserver_ = std::move(observer);
  }

  // One display tick, as the frame timer calls it.
  void displayTick();
  // The frame timer: none before the first start or still.
  const platform::gl::FrameTimer* frameTimer() const { return timer_.get(); }
  bool running() const { return running_; }
  int freePermits() const { return static_cast<int>(freePermits_.size()); }
  platform::gl::FencePoller& fences() { return *fences_; }

 private:
  // Where the canvas and the content lie in the window (native pixels,
  // origin top left), and the window's size in native pixels.
  struct Placement {
    QRect canvas;
    QRect content;
    QSize window;
    bool operator==(const Placement&) const = default;
  };
  void configureTimer(double fps);
  Tick drawNewFrame(uint64_t token);
  void drawStill(const Placement& where);
  // Draws the last frame again once the event loop turns, once however
  // often it is asked meanwhile.
  void queueStill();
  // Draws `frame` placed `where` (in a window of that size, whose top left
  // is the window's now). False when nothing could be drawn.
  bool render(const LastFrameCache::Frame& frame, uint64_t token, bool still, int permit,
              const Placement& where);
  // Clears and draws only `area` (window pixels, origin top left).
  bool draw(const LastFrameCache::Frame& frame, int permit, const Placement& where,
            const QRect& area);
  void reportTarget();
  // In the window now; in a window whose drawable is `drawable`, cut to
  // what lies right of and below `cut` (window pixels).
  Placement placement() const;
  Placement placement(QSize drawable, QPoint cut) const;
  // The content's offset in the window, in its pixels.
  QPoint contentOffset() const;
  // Before the window takes another geometry (see RenderWindow).
  void beforeResize(QSize drawable, bool shrinksInPlace);
  // Shapes the window to the last picture drawn, placed `shown`.
  void traceShown(const Placement& shown);
  // Swaps `area` of the frame drawn in, the window's shape with it.
  void swapShaped(const Placement& where, const QRect& area);
  // Shapes the window to the last picture and, when visible, draws the
  // frame shown again.
  void reshow();
  void presented(uint64_t token, uint64_t sequence, double time);
  void confirmPresented();
  void reportFirstFrame(uint64_t token, uint64_t sequence);
  std::optional<int> takePermit();
  void returnPermit(int permit);

  platform::gl::RenderWindow& window_;
  RunMetrics& metrics_;
  std::shared_ptr<LastFrameCache> frameCache_;
  const app_base::MediaExperiment experiment_;
  const bool profile_;
  std::shared_ptr<VideoOutputTap> tap_;
  const platform::gl::Ticks ticks_;

  std::unique_ptr<platform::gl::PackedAlphaProgram> program_;
  std::array<std::unique_ptr<platform::gl::PictureTexture>, kPermits> textures_;
  PackedAlphaPicture picture_;
  WindowSilhouette silhouette_{[this] { return &window_; }, [this] { reshow(); }};
  std::vector<int> freePermits_;
  std::unique_ptr<platform::gl::FencePoller> fences_;
  std::unique_ptr<platform::gl::FrameTimer> timer_;

  SourceProvider source_;
  FirstFrame firstFrame_;
  std::function<void()> didUpdate_;
  std::function<void(const Tick&)> tickObserver_;
  uint64_t presentedFrameCount_ = 0;
  // Swapped since the event loop last turned.
  uint64_t unconfirmedFrames_ = 0;
  std::array<QMetaObject::Connection, 2> loopTurns_;
  uint64_t epoch_ = 0;
  bool running_ = false;
  std::optional<uint64_t> presentedSequence_;
  QSize reportedTarget_;
  bool visible_ = true;
  bool stillRequested_ = false;
  // The next exposure or canvas change draws the frame again, even running.
  bool redrawOnRecomposite_ = false;
  // Where the last frame was drawn.
  Placement drawn_;
  // The drawable size the last frame cleared whole had.
  QSize clearedWhole_;
  // A still is to be drawn once the event loop turns: the changes that
  // come before then draw it once.
  bool stillQueued_ = false;
  // Presented reports posted to the GUI thread check it is still alive.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace presentation
