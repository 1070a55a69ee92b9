/*
 * Turns a local resource into a composition for the player. prepare loads the video first and
 * calls compose only when sound is wanted, audible and present. An error from compose, other than
 * cancellation, is logged and leads to silent, which is also the direct path for clips without
 * sound. compose itself returns a silent clip, without an error or a log, when the sound and the
 * picture do not overlap.
 */
#include "presentation/companion_media_asset.h"

#include <algorithm>
#include <cmath>

#include "app-base/desktop_error.h"
#include "presentation/media_recovery_log.h"

namespace presentation {

using app_base::DesktopError;
using platform::media::AudioPlacement;
using platform::media::kCompositionTimescale;
using platform::media::MediaAsset;

namespace {

// Rounds to the nearest unit, so a fraction that binary cannot hold exactly does not lose one. The
// value must be finite.
int64_t units(double seconds) {
  return static_cast<int64_t>(std::llround(seconds * static_cast<double>(kCompositionTimescale)));
}

}  // namespace

QCoro::Task<CompanionMediaAsset> CompanionMediaAsset::prepare(
    engine_bridge::LocalResource resource, bool includeAudio,
    platform::async::CancellationToken token, std::string pet) {
  // Tasks are named before they are awaited (g++ 12, see continuation.h).
  auto loading = MediaAsset::loadAsync(resource.videoPath, "", token, pet);
  const MediaAsset video = co_await std::move(loading);
  if (!video.playable) {
    // Checked before the failure is thrown, so a load cut short by cancellation is not reported as
    // an unplayable video.
    token.throwIfCancelled();
    throw Failure(video.problem);
  }
  token.throwIfCancelled();
  const auto& audio = resource.clip.manifest.audio;
  const bool audible = resource.clip.sound && resource.clip.sound->isAudible();
  if (includeAudio && audible && resource.audioPath && audio) {
    try {
      auto composing =
          compose(video, *resource.audioPath, audio->startTimeSeconds.value_or(0), token, pet);
      co_return co_await std::move(composing);
    } catch (const platform::async::CancellationError&) {
      // Cancellation must not end in the silent fallback below.
      throw;
    } catch (const std::exception&) {
      MediaRecoveryLog::record("audio_unplayable");
    }
  }
  co_return silent(video);
}

QCoro::Task<CompanionMediaAsset> CompanionMediaAsset::compose(
    MediaAsset video, std::string audioPath, double offset,
    platform::async::CancellationToken token, std::string pet) {
  // Not a number would fail both comparisons below and place the sound at 0; an infinity has no
  // value in units.
  if (!std::isfinite(offset)) throw DesktopError::invalid("Invalid audio offset");
  // The attachment is read as mp4 whatever its name says.
  auto loading = MediaAsset::loadAsync(audioPath, "mp4", token, std::move(pet));
  const MediaAsset sound = co_await std::move(loading);
  if (!sound.playable || !video.hasVideo() || !sound.hasAudio())
    throw DesktopError::invalid("Missing media track");
  token.throwIfCancelled();
  // At most one of the two is above 0. For a 3 s picture, offset 0.5 with 4 s of sound gives
  // min(4, 2.5) = 2.5 s; offset -1 with 2.5 s of sound gives min(1.5, 3) = 1.5 s.
  const int64_t insertion = offset >= 0 ? units(offset) : 0;
  const int64_t skip = offset <= 0 ? units(-offset) : 0;
  const int64_t length =
      std::min(units(*sound.audioDuration) - skip, units(*video.videoDuration) - insertion);
  // The sound falls entirely outside the picture.
  if (length <= 0) co_return silent(video);
  CompanionMediaAsset composed;
  composed.asset.videoPath = video.path;
  composed.openVideo = video.openVideo;
  composed.asset.audio = AudioPlacement{audioPath, "mp4", insertion, skip, length};
  co_return composed;
}

CompanionMediaAsset CompanionMediaAsset::silent(const MediaAsset& video) {
  if (!video.hasVideo()) throw Failure(video.path + ": no video track");
  CompanionMediaAsset silent;
  silent.asset.videoPath = video.path;
  silent.openVideo = video.openVideo;
  return silent;
}

}  // namespace presentation
