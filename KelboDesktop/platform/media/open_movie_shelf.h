// A movie's input and picture decoder left by the item that finished
// decoding it, for the next item that plays the same movie: a looping
// preview plays one short movie over and over, and opening it again (its
// streams probed, a new decoder with a fresh frame pool) costs more than
// decoding it. The next item rewinds it and decodes on.
//
// Shared through std::shared_ptr by a movie's owner and the items it makes
// (PlayerItem::Options::shelf); any thread. Holds one movie at a time.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/media/ffmpeg_input.h"

namespace platform::media {

struct OpenMovie {
  // Where the movie was read from: a file's path or the address it came
  // from.
  std::string source;
  InputFile input;
  CodecPtr decoder;
};

class OpenMovieShelf {
 public:
  // Keeps `movie`, in place of any kept before.
  void put(OpenMovie movie);
  // The movie kept for `source`, taken off the shelf; none when the shelf
  // is empty or holds another movie.
  std::optional<OpenMovie> take(const std::string& source);

 private:
  std::mutex mutex_;
  std::optional<OpenMovie> movie_;
};

}  // namespace platform::media
