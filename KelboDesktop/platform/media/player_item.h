// One clip as a player plays it: its composition, a decode thread of its
// own that decodes the picture ahead into a bounded queue of NV12 frames
// and, first, the composed sound resampled to the output's format, and the
// video outputs that hand frames to the renderers. A movie may instead be
// read over HTTPS, start part-way through (the earlier frames and sound
// skipped: this is how players seek), and play its own sound track, which
// is decoded beside the picture. The status moves from
// unknown to readyToPlay (the first frame is decoded) or failed, once, and
// is announced on the GUI thread.
//
// The item is created, used and destroyed on the GUI thread; only its
// decode thread runs elsewhere and shares nothing with it but the guarded
// decode state. Destroying an item never waits for that thread: the thread
// is told to stop and is joined on the utility pool. Shared through
// std::shared_ptr by the player's queue and whoever built the item.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/audio_output.h"
#include "platform/media/media_composition.h"
#include "platform/media/network_input.h"
#include "platform/media/video_frame.h"

namespace platform::media {

class OpenMovieShelf;
class PlayerItemVideoOutput;
class QueuePlayer;
struct DecodeState;

class PlayerItem : public QObject {
  Q_OBJECT

 public:
  enum class Status { unknown, readyToPlay, failed };
  struct Options {
    // Threads of the video decoder (0: FFmpeg chooses).
    int decoderThreads = 1;
    // Frames decoded ahead of the one on screen once the item plays or is
    // about to (decodeAhead()); before that, only the first frame is
    // decoded.
    size_t queueCapacity = 4;
    // Where the item starts, in seconds of the movie.
    double start = 0;
    // Plays the movie's own sound track (never with a composed sound).
    bool ownSound = false;
    // Reads the movie over HTTPS instead of from the composition's file.
    std::optional<NetworkSource> network;
    // Where the movie, open, is taken from when another item left it there,
    // and left once decoded to its end.
    std::shared_ptr<OpenMovieShelf> shelf;
    // Whom the item plays for, named with its files in FFmpeg's messages.
    std::string logSubject;
  };

  explicit PlayerItem(MediaComposition composition);
  PlayerItem(MediaComposition composition, Options options);
  ~PlayerItem() override;

  const MediaComposition& composition() const { return composition_; }
  // Plays no sound at all: none composed, and not its own track.
  bool silent() const { return !composition_.audio && !options_.ownSound; }
  Status status() const { return status_; }
  // Why the item failed; empty otherwise.
  const std::string& error() const { return error_; }

  // Kept alive as long as the item (a resource lease, for one).
  void setAttachment(std::shared_ptr<void> attachment) { attachment_ = std::move(attachment); }
  void addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
  void removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
  const std::vector<std::shared_ptr<PlayerItemVideoOutput>>& outputs() const { return outputs_; }

  // Stops the decode thread where it stands (and lets it go on), so that a
  // test can make the picture stall for real.
  void pauseDecodingForTesting(bool paused);

  // --- For the player (GUI thread). ---
  QueuePlayer* player() const { return player_; }
  void setPlayer(QueuePlayer* player) { player_ = player; }
  // Starts the decode thread, once; sound is resampled to `format`. Returns
  // false when no thread could be made.
  bool startDecoding(AudioFormat format);
  // The item plays next and soon: its decoder fills its queue now, as it
  // would once playing, so that its first frames are not decoded while the
  // clip change is due. Once only; playing does the same.
  void decodeAhead();
  // The newest frame at or before `itemTime` (seconds from the item's
  // start); frames older than it are dropped. Null before the first.
  VideoFramePtr frameAt(double itemTime);
  // When the oldest frame decoded ahead of the current one is due (seconds
  // from the item's start); none while none is.
  std::optional<double> nextFrameTime() const;
  // The item's length in seconds: the container's, else (once decoding has
  // finished) up to the end of the last frame; infinity while unknown.
  double duration() const;
  // How far the decoded picture reaches, in seconds from the item's start;
  // infinity once decoding has finished.
  double bufferedUntil() const;
  // Decoding stopped early on an error after the item became ready.
  bool decodingFailed() const;
  // That error's text; empty while there is none.
  std::string decodingError() const;
  // The decode thread holds the movie open with its decoder: not before it
  // starts nor after it ends.
  bool decoderOpen() const;
  // The sound at the output's format, interleaved, as far as it is
  // decoded and gathered; empty for a silent item or before it is ready.
  const std::vector<int16_t>& sound() const { return sound_; }
  // Takes in the sound decoded since the last call.
  void gatherSound();
  // Every sample of the item's sound has been gathered.
  bool soundComplete() const;
  const Options& options() const { return options_; }

 signals:
  void statusChanged(platform::media::PlayerItem::Status status);

 private:
  friend struct DecodeState;
  // The decode thread's one report, delivered on the GUI thread.
  void decodedForPlayer(bool ok, const std::string& error);

  const MediaComposition composition_;
  const Options options_;
  Status status_ = Status::unknown;
  std::string error_;
  std::shared_ptr<void> attachment_;
  std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs_;
  QueuePlayer* player_ = nullptr;
  std::shared_ptr<DecodeState> state_;
  bool started_ = false;
  std::shared_ptr<std::thread> thread_;
  std::vector<int16_t> sound_;
};

}  // namespace platform::media
