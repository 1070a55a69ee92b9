// An item on a movie surface's queue player with the video output its
// pictures are read from. The surface owns both; GUI thread only.
#pragma once

#include <memory>

#include "platform/media/player_item.h"

namespace platform::media {
class PlayerItemVideoOutput;
}

namespace works {

struct QueuedMovieItem {
  std::shared_ptr<platform::media::PlayerItem> item;
  std::shared_ptr<platform::media::PlayerItemVideoOutput> output;
};

// A new item of `composition` with `options`, with its output added, for
// the caller to insert into its player.
QueuedMovieItem makeQueuedMovieItem(platform::media::MediaComposition composition,
                                    platform::media::PlayerItem::Options options);

}  // namespace works
