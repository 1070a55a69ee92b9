// The renderers' tap on a player item's picture. On each display tick a
// renderer turns the host time into the item's time with itemTime(), asks
// hasNewFrame() and takes the frame with copyFrame(): the newest frame at
// or before that time, each frame handed out once. An output not added to
// an item, or whose item is gone, has nothing to give. GUI thread only.
#pragma once

#include <optional>

#include "platform/media/video_frame.h"

namespace platform::media {

class PlayerItem;

class PlayerItemVideoOutput {
 public:
  PlayerItemVideoOutput() = default;
  PlayerItemVideoOutput(const PlayerItemVideoOutput&) = delete;
  PlayerItemVideoOutput& operator=(const PlayerItemVideoOutput&) = delete;

  // Seconds from the item's start at `hostTime` (seconds on the player's
  // host clock); 0 when the item is not playing.
  double itemTime(double hostTime) const;
  bool hasNewFrame(double itemTime);
  // Null when there is nothing new.
  VideoFramePtr copyFrame(double itemTime);
  // When the item's next frame is due (item time); none while no frame is
  // decoded ahead.
  std::optional<double> nextFrameTime() const;

 private:
  friend class PlayerItem;
  void attach(PlayerItem* item) { item_ = item; }
  void detach() { item_ = nullptr; }

  PlayerItem* item_ = nullptr;
  VideoFramePtr handed_;
};

}  // namespace platform::media
