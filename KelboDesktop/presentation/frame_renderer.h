// What playback drives to put frames on screen: the desktop renderer, the
// dock tile renderer and the router between them all implement it. On each
// display tick a renderer asks `source` for the frame source to show and,
// when a frame of a newer sequence reached the screen, calls `firstFrame`
// with the sequence and its reason text. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "presentation/clip_frame_source.h"

namespace presentation {

class FrameRenderer {
 public:
  using SourceProvider = std::function<std::shared_ptr<ClipFrameSource>()>;
  using FirstFrame = std::function<void(uint64_t sequence, const std::string& stage)>;

  virtual ~FrameRenderer() = default;

  virtual SourceProvider source() const = 0;
  virtual void setSource(SourceProvider source) = 0;
  virtual FirstFrame firstFrame() const = 0;
  virtual void setFirstFrame(FirstFrame firstFrame) = 0;
  // Frames shown so far; never goes back.
  virtual uint64_t presentedFrameCount() const = 0;
  // Begins or resumes drawing at `fps` frames a second.
  virtual void start(double fps) = 0;
  // Stops drawing new frames, keeping the last one.
  virtual void pause() = 0;
  // Terminal: lets go of the display machinery and all callbacks.
  virtual void stop() = 0;
  virtual void setVisible(bool) {}
  virtual void redrawStillFrame() {}
};

}  // namespace presentation
