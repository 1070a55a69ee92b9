// Switches a pet between its desktop renderer and the dock tile renderer
// while playback drives it as one renderer. It keeps playback's state
// (running, visible, frame rate) and brings whichever renderer it switches
// to into that state; the dock renderer is made on the first switch to the
// dock and kept until stop. A renderer that is no longer active keeps
// callbacks that answer nothing. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app-base/presentation_target.h"
#include "presentation/frame_renderer.h"

namespace presentation {

class PresentationRouter final : public FrameRenderer {
 public:
  // Makes the dock renderer; may throw (the switch then changes nothing).
  using DockFactory = std::function<std::shared_ptr<FrameRenderer>()>;

  PresentationRouter(std::shared_ptr<FrameRenderer> desktop, DockFactory makeDock);
  ~PresentationRouter() override = default;
  PresentationRouter(const PresentationRouter&) = delete;
  PresentationRouter& operator=(const PresentationRouter&) = delete;

  // Rethrows the dock factory's error with nothing changed.
  void select(app_base::PresentationTarget target);
  app_base::PresentationTarget target() const { return target_; }

  SourceProvider source() const override { return source_; }
  void setSource(SourceProvider source) override { source_ = std::move(source); }
  FirstFrame firstFrame() const override { return firstFrame_; }
  void setFirstFrame(FirstFrame firstFrame) override { firstFrame_ = std::move(firstFrame); }
  uint64_t presentedFrameCount() const override;
  void start(double fps) override;
  void pause() override;
  void stop() override;
  void setVisible(bool visible) override;

 private:
  FrameRenderer& active() const;
  void bind(FrameRenderer& renderer);
  bool passes(uint64_t epoch) const;

  SourceProvider source_;
  FirstFrame firstFrame_;
  std::shared_ptr<FrameRenderer> desktop_;
  DockFactory makeDock_;
  std::shared_ptr<FrameRenderer> dock_;
  app_base::PresentationTarget target_ = app_base::PresentationTarget::desktop;
  bool running_ = false;
  bool visible_ = true;
  bool stopped_ = false;
  uint64_t epoch_ = 0;
  double fps_ = 24;
  // The renderers' callbacks hold it weakly.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace presentation
