// A media file as far as loading it tells: whether it plays (the container
// opens and holds a stream FFmpeg can decode) and how long its first video
// and audio tracks run. load() reads the file's headers and blocks, so the
// GUI thread uses loadAsync(), which runs it on the utility pool; a
// cancelled token interrupts FFmpeg's reads and ends the load with
// CancellationError. Plain value; any thread.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/async-core/cancellation.h"
#include "platform/media/open_movie_shelf.h"

namespace platform::media {

struct MediaAsset {
  std::string path;
  std::string forcedFormat;
  bool playable = false;
  // Why the file does not play; empty when it does.
  std::string problem;
  // Seconds of the first decodable track of each kind; none without one.
  std::optional<double> videoDuration;
  std::optional<double> audioDuration;
  // The file and its video decoder as loading opened them, for the item
  // that plays it (PlayerItem::Options::shelf): opening and probing it
  // again on the item's decode thread cost as much as loading it. None
  // without a video track.
  std::shared_ptr<OpenMovieShelf> openVideo;

  bool hasVideo() const { return videoDuration.has_value(); }
  bool hasAudio() const { return audioDuration.has_value(); }

  // Never throws but CancellationError: a file that cannot be read is an
  // asset that is not playable. FFmpeg's messages name the file and
  // `subject`, whom it is loaded for.
  static MediaAsset load(const std::string& path, const std::string& forcedFormat,
                         const async::CancellationToken& token, const std::string& subject = {});
  // load() on the utility pool; resumes on the caller's thread.
  static QCoro::Task<MediaAsset> loadAsync(std::string path, std::string forcedFormat,
                                           async::CancellationToken token,
                                           std::string subject = {});
};

}  // namespace platform::media
