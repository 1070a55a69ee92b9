/*
 * Answers from the attached item's frames and remembers the last one handed out, so polling an
 * unchanged picture yields nothing.
 */
#include "platform/media/player_item_video_output.h"

#include "platform/media/player_item.h"
#include "platform/media/queue_player.h"

namespace platform::media {

double PlayerItemVideoOutput::itemTime(double hostTime) const {
  if (!item_ || !item_->player()) return 0;
  return item_->player()->itemTime(*item_, hostTime);
}

bool PlayerItemVideoOutput::hasNewFrame(double itemTime) {
  if (!item_) return false;
  const VideoFramePtr frame = item_->frameAt(itemTime);
  // Compares frame identity, not time: asking again later still gives false while the same frame
  // is showing.
  return frame && frame != handed_;
}

VideoFramePtr PlayerItemVideoOutput::copyFrame(double itemTime) {
  if (!hasNewFrame(itemTime)) return nullptr;
  handed_ = item_->frameAt(itemTime);
  return handed_;
}

std::optional<double> PlayerItemVideoOutput::nextFrameTime() const {
  if (!item_) return std::nullopt;
  return item_->nextFrameTime();
}

}  // namespace platform::media
