// Draws a pet's frames into the dock tile: on a timer it pulls the newest
// NV12 frame of the current source, draws it with the packed-alpha shader
// into a 128 x 128 off-screen framebuffer of its own context, reads the
// pixels back once the GPU fence has signalled (65,536 bytes of
// premultiplied BGRA, rows top first) and shows them through a view it
// installs as the tile's content view. One frame at most is in flight;
// frames arriving meanwhile are skipped. Hidden or stopped, it gives the
// tile back the content view it had before.
//
// The tile must outlive the renderer; the frame cache is shared with the
// desktop renderer. GUI thread only.
#pragma once

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

#include "platform/gl/fence_poller.h"
#include "platform/gl/frame_timer.h"
#include "platform/gl/packed_alpha_program.h"
#include "platform/gl/picture_texture.h"
#include "platform/resources/resource_folder.h"
#include "presentation/dock_tile.h"
#include "presentation/frame_renderer.h"
#include "presentation/last_frame_cache.h"
#include "presentation/packed_alpha_picture.h"
#include "presentation/run_metrics.h"
#include "presentation/video_output_tap.h"

namespace presentation {

class DockFrameView;

class DockFrameRenderer final : public FrameRenderer {
 public:
  static constexpr int kSide = 128;
  static constexpr int kFrameBytes = kSide * kSide * 4;

  // Throws DesktopError "Dock OpenGL context or shader unavailable" (no
  // OpenGL 3.3 core context, or no shader resource), ShaderError with GL's
  // log, std::system_error when the shader cannot be read, "Dock texture
  // unavailable" (no complete framebuffer) and "Dock texture cache
  // unavailable" (no plane textures). With driven ticks its timer never
  // fires by itself: only tick() draws.
  DockFrameRenderer(DockTile& tile, RunMetrics& metrics, std::shared_ptr<LastFrameCache> frameCache,
                    bool profile = false,
                    const platform::resources::ResourceFolder& bundle =
                        platform::resources::ResourceFolder::main(),
                    std::shared_ptr<VideoOutputTap> tap = std::make_shared<VideoOutputTap>(),
                    platform::gl::Ticks ticks = platform::gl::Ticks::timed);
  ~DockFrameRenderer() override;
  DockFrameRenderer(const DockFrameRenderer&) = delete;
  DockFrameRenderer& operator=(const DockFrameRenderer&) = delete;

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

  // One timer firing, as the timer calls it.
  void tick();
  // The timer's interval in ms; none while not running.
  std::optional<int> timerInterval() const;
  bool inFlight() const { return inFlight_; }
  // The image the tile shows; null before the first read-back.
  QImage image() const;
  // How often the tile has drawn an image.
  int draws() const;
  platform::gl::FencePoller& fences() { return *fences_; }

 private:
  bool makeCurrent();
  void render(const LastFrameCache::Frame& frame, bool still);
  void completed(uint64_t epoch, bool still, uint64_t sequence, bool ok);
  void publish(uint64_t sequence, bool still);

  DockTile& tile_;
  RunMetrics& metrics_;
  std::shared_ptr<LastFrameCache> frameCache_;
  const bool profile_;
  std::shared_ptr<VideoOutputTap> tap_;
  const platform::gl::Ticks ticks_;

  QOffscreenSurface surface_;
  QOpenGLContext context_;
  QOpenGLFunctions_3_3_Core* gl_ = nullptr;
  std::unique_ptr<platform::gl::PackedAlphaProgram> program_;
  std::unique_ptr<platform::gl::PictureTexture> texture_;
  PackedAlphaPicture picture_;
  GLuint target_ = 0;
  GLuint framebuffer_ = 0;
  std::unique_ptr<platform::gl::FencePoller> fences_;
  std::unique_ptr<DockFrameView> view_;

  SourceProvider source_;
  FirstFrame firstFrame_;
  uint64_t presentedFrameCount_ = 0;
  std::unique_ptr<QTimer> timer_;
  bool inFlight_ = false;
  uint64_t epoch_ = 0;
  std::optional<uint64_t> sequence_;
  bool visible_ = false;
  bool stopped_ = false;
  QPointer<QWidget> priorView_;
  bool pendingStill_ = false;
};

}  // namespace presentation
