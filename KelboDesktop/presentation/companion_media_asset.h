// A clip made playable: its packed video alone, or the video with the
// clip's separate sound placed on the picture's timeline by the manifest's
// start offset and cut to the picture's length. A sound problem never costs
// the picture: when the sound cannot be composed the clip plays silently
// (and the stage "audio_unplayable" is logged). A video file's own audio
// track is never played.
//
// prepare() is awaited on the GUI thread; the file loading runs on the
// utility pool, and a cancelled token interrupts it. Plain value.
#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <string>

#include "engine-bridge/runtime_message.h"
#include "platform/async-core/cancellation.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_composition.h"

namespace presentation {

struct CompanionMediaAsset {
  // The clip's video cannot be played: not playable, or without a video
  // track. Reported to the runtime as "unplayable"; its text is
  // "Unplayable video: " and why.
  class Failure : public std::exception {
   public:
    explicit Failure(const std::string& problem) : text_("Unplayable video: " + problem) {}
    const char* what() const noexcept override { return text_.c_str(); }

   private:
    std::string text_;
  };

  platform::media::MediaComposition asset;
  // The video as loading left it open, for the clip's player item.
  std::shared_ptr<platform::media::OpenMovieShelf> openVideo;

  // True when the asset carries the clip's sound.
  bool hasAudioTrack() const { return asset.audio.has_value(); }

  // Throws Failure, CancellationError when `token` was cancelled, or (from
  // the silent fallback) platform::media::MediaError. FFmpeg's messages
  // name the files and `pet`.
  static QCoro::Task<CompanionMediaAsset> prepare(engine_bridge::LocalResource resource,
                                                  bool includeAudio,
                                                  platform::async::CancellationToken token,
                                                  std::string pet = {});

  // The composition of the video with the audio file at `offset` seconds.
  // Throws app_base::DesktopError "Invalid audio offset" or "Missing media
  // track", or CancellationError.
  static QCoro::Task<CompanionMediaAsset> compose(platform::media::MediaAsset video,
                                                  std::string audioPath, double offset,
                                                  platform::async::CancellationToken token,
                                                  std::string pet = {});
  // The video's picture alone. Throws Failure without a video track.
  static CompanionMediaAsset silent(const platform::media::MediaAsset& video);
};

}  // namespace presentation
