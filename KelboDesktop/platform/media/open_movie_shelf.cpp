#include "platform/media/open_movie_shelf.h"

#include <utility>

namespace platform::media {

void OpenMovieShelf::put(OpenMovie movie) {
  // The one replaced closes after the lock is let go.
  std::optional<OpenMovie> replaced;
  std::lock_guard lock(mutex_);
  if (movie_) replaced.emplace(std::move(*movie_));
  movie_.emplace(std::move(movie));
}

std::optional<OpenMovie> OpenMovieShelf::take(const std::string& source) {
  std::lock_guard lock(mutex_);
  if (!movie_ || movie_->source != source) return std::nullopt;
  std::optional<OpenMovie> taken(std::move(*movie_));
  movie_.reset();
  return taken;
}

}  // namespace platform::media
