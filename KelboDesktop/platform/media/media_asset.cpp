/*
 * Opens a media file once to find out whether it plays and for how long, and leaves its video open
 * for the player. A track's duration is set only after its decoder has opened, so a duration
 * present means a decodable track. A MediaError becomes the asset's problem text, and cancellation
 * is raised last, over whatever was found.
 */
#include "platform/media/media_asset.h"

#include "platform/async-core/utility_pool.h"
#include "platform/async/run_on.h"
#include "platform/media/ffmpeg_input.h"
#include "platform/media/media_error.h"

namespace platform::media {

MediaAsset MediaAsset::load(const std::string& path, const std::string& forcedFormat,
                            const async::CancellationToken& token, const std::string& subject) {
  MediaAsset asset;
  asset.path = path;
  asset.forcedFormat = forcedFormat;
  try {
    InputFile input = InputFile::open(
        path, forcedFormat, [token] { return token.isCancelled(); }, subject);
    CodecPtr videoDecoder;
    if (const AVStream* video = input.firstStream(AVMEDIA_TYPE_VIDEO)) {
      videoDecoder = input.openDecoder(*video, 1);
      asset.videoDuration = input.durationOf(*video);
    }
    if (const AVStream* audio = input.firstStream(AVMEDIA_TYPE_AUDIO)) {
      // The decoder is dropped at once: opening it only proves that the audio can be decoded.
      input.openDecoder(*audio, 1);
      asset.audioDuration = input.durationOf(*audio);
    }
    if (videoDecoder) {
      asset.openVideo = std::make_shared<OpenMovieShelf>();
      // The input is moved away here, so the audio stream has to be looked at before this.
      asset.openVideo->put({path, std::move(input), std::move(videoDecoder)});
    }
    asset.playable = asset.hasVideo() || asset.hasAudio();
    if (!asset.playable) asset.problem = path + ": no decodable stream";
  } catch (const MediaError& error) {
    // A duration read before the failure stays set while playable stays false, so callers must
    // look at playable first.
    asset.problem = error.what();
  }
  // An interrupted read may have surfaced above as a MediaError; without this check a cancelled
  // load would return as an unplayable file.
  token.throwIfCancelled();
  return asset;
}

QCoro::Task<MediaAsset> MediaAsset::loadAsync(std::string path, std::string forcedFormat,
                                              async::CancellationToken token, std::string subject) {
  auto work = [path, forcedFormat, token, subject] {
    return load(path, forcedFormat, token, subject);
  };
  auto loading = async::runOn(async::utilityPool(), std::move(work), token);
  co_return co_await std::move(loading);
}

}  // namespace platform::media
