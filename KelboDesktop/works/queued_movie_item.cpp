/*
 * Makes a player item with its video output already attached, so the caller receives the two
 * together and can go on to queue the item.
 */
#include "works/queued_movie_item.h"

#include "platform/media/player_item_video_output.h"

namespace works {

QueuedMovieItem makeQueuedMovieItem(platform::media::MediaComposition composition,
                                    platform::media::PlayerItem::Options options) {
  QueuedMovieItem queued{
      std::make_shared<platform::media::PlayerItem>(std::move(composition), std::move(options)),
      std::make_shared<platform::media::PlayerItemVideoOutput>()};
  queued.item->addOutput(queued.output);
  return queued;
}

}  // namespace works
