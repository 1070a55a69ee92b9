#include "platform/media/player_item.h"

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/async-core/utility_pool.h"
#include "platform/async/gui_thread.h"
#include "platform/media/ffmpeg_input.h"
#include "platform/media/media_error.h"
#include "platform/media/open_movie_shelf.h"
#include "platform/media/player_item_video_output.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::media {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}

// Shared by an item (GUI thread) and its decode thread; every field but
// `owner` is guarded by `mutex`. `owner` is touched on the GUI thread only,
// and cleared when the item goes, so late reports find nobody.
struct DecodeState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<VideoFramePtr> frames;
  VideoFramePtr current;
  size_t capacity = 4;
  // Until the player first asks for a frame, or tells the item it plays
  // next, the item decodes only its first one: a clip waiting for its turn
  // holds one frame, not a queue.
  bool playing = false;
  // The decode thread holds an open input and decoder.
  bool decoderOpen = false;
  bool stopping = false;
  bool pausedForTesting = false;
  bool finished = false;
  bool failed = false;
  std::string error;
  double containerDuration = 0;
  double decodedUntil = 0;
  // Decoded sound not yet taken by the item.
  std::vector<int16_t> sound;
  bool soundComplete = true;
  PlayerItem* owner = nullptr;

  bool interrupted() {
    std::lock_guard lock(mutex);
    return stopping;
  }
  void deliver(bool ok, const std::string& error) {
    if (owner) owner->decodedForPlayer(ok, error);
  }
};

namespace {

struct PoolUninit {
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};

struct SwrFree {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

int64_t toFrames(int64_t units, int sampleRate) {
  return static_cast<int64_t>(
      std::llround(static_cast<double>(units) * sampleRate / kCompositionTimescale));
}

// Resamples decoded sound to the output's format, interleaved. Mono is
// resampled as mono and copied to every channel: FFmpeg's own upmix would
// raise its level by 3 dB and clip loud sound.
class SoundResampler {
 public:
  SoundResampler(AVCodecContext& decoder, AudioFormat format)
      : mono_(decoder.ch_layout.nb_channels == 1), channels_(format.channels) {
    const int mixed = mono_ ? 1 : format.channels;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, mixed);
    SwrContext* raw = nullptr;
    const int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, format.sampleRate,
                                       &decoder.ch_layout, decoder.sample_fmt, decoder.sample_rate,
                                       0, nullptr);
    context_.reset(raw);
    if (rc < 0 || swr_init(raw) < 0) throw MediaError("Unable to resample the sound");
  }

  // Appends the samples of `in` (null: what the resampler still holds).
  void convert(const AVFrame* in, std::vector<int16_t>& out) {
    const int room = swr_get_out_samples(context_.get(), in ? in->nb_samples : 0);
    if (room <= 0) return;
    const size_t mixed = mono_ ? 1 : static_cast<size_t>(channels_);
    converted_.resize(static_cast<size_t>(room) * mixed);
    uint8_t* target = reinterpret_cast<uint8_t*>(converted_.data());
    const int got = swr_convert(context_.get(), &target, room,
                                in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                                in ? in->nb_samples : 0);
    if (got <= 0) return;
    const size_t samples = static_cast<size_t>(got) * mixed;
    if (!mono_) {
      out.insert(out.end(), converted_.begin(),
                 converted_.begin() + static_cast<ptrdiff_t>(samples));
      return;
    }
    for (size_t i = 0; i < samples; ++i)
      out.insert(out.end(), static_cast<size_t>(channels_), converted_[i]);
  }

 private:
  std::unique_ptr<SwrContext, SwrFree> context_;
  const bool mono_;
  const int channels_;
  std::vector<int16_t> converted_;
};

// Decodes the whole audio file and resamples it to `format`.
std::vector<int16_t> decodeSound(const AudioPlacement& placement, AudioFormat format,
                                 const InterruptCheck& interrupted, const std::string& subject) {
  const InputFile input =
      InputFile::open(placement.path, placement.forcedFormat, interrupted, subject);
  const DecoderLogSource::Reading reading = input.reading();
  const AVStream* stream = input.firstStream(AVMEDIA_TYPE_AUDIO);
  if (!stream) throw MediaError(placement.path + ": no audio track");
  CodecPtr decoder = input.openDecoder(*stream, 1);
  SoundResampler resampler(*decoder, format);

  std::vector<int16_t> samples;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  const auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      resampler.convert(frame.get(), samples);
      av_frame_unref(frame.get());
    }
  };
  int rc;
  while ((rc = av_read_frame(&input.format(), packet.get())) >= 0) {
    if (packet->stream_index == stream->index) {
      if (avcodec_send_packet(decoder.get(), packet.get()) < 0) {
        av_packet_unref(packet.get());
        throw MediaError(placement.path + ": undecodable sound");
      }
      drain();
    }
    av_packet_unref(packet.get());
  }
  if (rc != AVERROR_EOF) throw MediaError(placement.path + ": " + ffmpegErrorText(rc));
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  resampler.convert(nullptr, samples);

  // Silence up to the insertion, then `length` from `skip` on.
  const size_t channels = static_cast<size_t>(format.channels);
  const int64_t available = static_cast<int64_t>(samples.size() / channels);
  const int64_t skip = std::min(toFrames(placement.skip, format.sampleRate), available);
  const int64_t length =
      std::clamp<int64_t>(toFrames(placement.length, format.sampleRate), 0, available - skip);
  std::vector<int16_t> placed(
      static_cast<size_t>(toFrames(placement.insertion, format.sampleRate) + length) * channels, 0);
  std::copy_n(samples.begin() + skip * static_cast<int64_t>(channels), length * channels,
              placed.end() - length * static_cast<int64_t>(channels));
  return placed;
}

// A movie's own sound track, decoded as its packets come through the
// demuxer and placed on the item's timeline: what lies before the item's
// start is dropped, a gap before the first sample filled with silence.
class OwnSound {
 public:
  OwnSound(const InputFile& input, const AVStream& stream, AudioFormat format, double origin)
      : stream_(stream),
        decoder_(input.openDecoder(stream, 1)),
        resampler_(*decoder_, format),
        format_(format),
        origin_(origin),
        frame_(av_frame_alloc()) {}

  int index() const { return stream_.index; }

  // Decodes `packet` (null: the end) into `out`. A damaged packet is
  // skipped.
  void decode(const AVPacket* packet, std::vector<int16_t>& out) {
    if (avcodec_send_packet(decoder_.get(), packet) < 0 && packet) return;
    while (avcodec_receive_frame(decoder_.get(), frame_.get()) == 0) {
      if (!aligned_) align(*frame_, out);
      place(frame_.get(), out);
      av_frame_unref(frame_.get());
    }
    if (!packet) place(nullptr, out);
  }

 private:
  void align(const AVFrame& frame, std::vector<int16_t>& out) {
    aligned_ = true;
    if (frame.best_effort_timestamp == AV_NOPTS_VALUE) return;
    const double time =
        static_cast<double>(frame.best_effort_timestamp) * av_q2d(stream_.time_base) - origin_;
    const auto lead = static_cast<int64_t>(std::llround(time * format_.sampleRate));
    if (lead > 0) out.insert(out.end(), static_cast<size_t>(lead) * channels(), 0);
    if (lead < 0) drop_ = static_cast<size_t>(-lead) * channels();
  }

  void place(const AVFrame* frame, std::vector<int16_t>& out) {
    const size_t before = out.size();
    resampler_.convert(frame, out);
    const size_t dropped = std::min(drop_, out.size() - before);
    out.erase(out.begin() + static_cast<ptrdiff_t>(before),
              out.begin() + static_cast<ptrdiff_t>(before + dropped));
    drop_ -= dropped;
  }

  size_t channels() const { return static_cast<size_t>(format_.channels); }

  const AVStream& stream_;
  CodecPtr decoder_;
  SoundResampler resampler_;
  const AudioFormat format_;
  // The item's start, in seconds of the stream's timestamps.
  const double origin_;
  FramePtr frame_;
  bool aligned_ = false;
  size_t drop_ = 0;
};

// Marks the state's decoder open for as long as it lives.
class DecoderOpen {
 public:
  explicit DecoderOpen(DecodeState& state) : state_(state) { set(true); }
  ~DecoderOpen() { set(false); }
  DecoderOpen(const DecoderOpen&) = delete;
  DecoderOpen& operator=(const DecoderOpen&) = delete;

 private:
  void set(bool open) {
    std::lock_guard lock(state_.mutex);
    state_.decoderOpen = open;
  }
  DecodeState& state_;
};

// The decode thread's work: the composed sound first, then the picture
// into the bounded queue (and the movie's own sound beside it). Reports
// readiness (the first frame) or failure once.
class Decoder {
 public:
  Decoder(std::shared_ptr<DecodeState> state, MediaComposition composition, AudioFormat format,
          PlayerItem::Options options)
      : state_(std::move(state)),
        composition_(std::move(composition)),
        format_(format),
        options_(std::move(options)) {}

  void run() {
    pthread_setname_np(pthread_self(), "kelbo-decode");
    try {
      decode();
    } catch (const MediaError& error) {
      finish(error.what());
    } catch (const std::bad_alloc&) {
      finish("Out of memory");
    }
  }

 private:
  std::string sourceName() const {
    return options_.network ? options_.network->url.toDisplayString().toStdString()
                            : composition_.videoPath;
  }

  // The movie left on the shelf, rewound, else opened now.
  OpenMovie openMovie(const InterruptCheck& interrupted) const {
    const std::string name = sourceName();
    if (options_.shelf) {
      if (std::optional<OpenMovie> kept = options_.shelf->take(name); kept && rewind(*kept)) {
        kept->input.setInterruptCheck(interrupted);
        return std::move(*kept);
      }
    }
    InputFile input = options_.network ? InputFile::openNetwork(*options_.network, interrupted)
                                       : InputFile::open(composition_.videoPath, "", interrupted,
                                                         options_.logSubject);
    const AVStream* stream = input.firstStream(AVMEDIA_TYPE_VIDEO);
    if (!stream) throw MediaError(name + ": no video track");
    CodecPtr decoder = input.openDecoder(*stream, options_.decoderThreads);
    return {name, std::move(input), std::move(decoder)};
  }

  static bool rewind(OpenMovie& movie) {
    const AVStream* stream = movie.input.firstStream(AVMEDIA_TYPE_VIDEO);
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    if (av_seek_frame(&movie.input.format(), stream->index, start, AVSEEK_FLAG_BACKWARD) < 0)
      return false;
    avcodec_flush_buffers(movie.decoder.get());
    return true;
  }

  // Leaves the movie, decoded to its end, on the shelf, if there is one,
  // for the next item.
  void leave(OpenMovie& movie) const {
    if (options_.shelf) options_.shelf->put(std::move(movie));
  }

  void decode() {
    const InterruptCheck interrupted = [state = state_] { return state->interrupted(); };
    if (composition_.audio) {
      std::vector<int16_t> sound =
          decodeSound(*composition_.audio, format_, interrupted, options_.logSubject);
      std::lock_guard lock(state_->mutex);
      state_->sound = std::move(sound);
    }
    decodePicture(interrupted);
  }

  // The picture from the item's start to its end, unless told to stop.
  void decodePicture(const InterruptCheck& interrupted) {
    const DecoderOpen open(*state_);
    OpenMovie movie = openMovie(interrupted);
    const InputFile& input = movie.input;
    const DecoderLogSource::Reading reading = input.reading();
    const std::string& name = movie.source;
    const AVStream* stream = input.firstStream(AVMEDIA_TYPE_VIDEO);
    AVCodecContext& decoder = *movie.decoder;
    start_ = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    timeBase_ = stream->time_base;
    skipUntil_ = std::max(options_.start, 0.0);
    const double origin = static_cast<double>(start_) * av_q2d(timeBase_) + skipUntil_;
    std::optional<OwnSound> own;
    if (const AVStream* track = options_.ownSound ? input.firstStream(AVMEDIA_TYPE_AUDIO) : nullptr)
      own.emplace(input, *track, format_, origin);
    {
      std::lock_guard lock(state_->mutex);
      const double whole = input.durationOf(*stream);
      // An item starting at (or past) the end still shows its last frame.
      state_->containerDuration = whole > 0 ? std::max(whole - skipUntil_, 1e-3) : 0;
      state_->soundComplete = !own;
    }
    const AVRational rate =
        av_guess_frame_rate(&input.format(), const_cast<AVStream*>(stream), nullptr);
    frameDuration_ = rate.num > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 24;
    if (skipUntil_ > 0) {
      const auto target = start_ + static_cast<int64_t>(skipUntil_ / av_q2d(timeBase_));
      // A failed seek plays from the start, skipping up to the position.
      av_seek_frame(&input.format(), stream->index, target, AVSEEK_FLAG_BACKWARD);
    }

    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    std::vector<int16_t> samples;
    int rc;
    while ((rc = av_read_frame(&input.format(), packet.get())) >= 0) {
      if (packet->stream_index == stream->index) {
        // A damaged packet is skipped, as players do; the frames around it
        // still play.
        if (avcodec_send_packet(&decoder, packet.get()) >= 0 && !receive(decoder, *frame)) {
          return;
        }
      } else if (own && packet->stream_index == own->index()) {
        own->decode(packet.get(), samples);
        addSound(samples);
      }
      av_packet_unref(packet.get());
    }
    if (rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA) {
      if (state_->interrupted()) return;
      throw MediaError(name + ": " + input.describe(rc));
    }
    avcodec_send_packet(&decoder, nullptr);
    if (!receive(decoder, *frame)) return;
    if (own) {
      own->decode(nullptr, samples);
      addSound(samples);
    }
    if (frames_ == 0 && held_ && !push(std::move(held_))) return;
    if (frames_ == 0) throw MediaError(name + ": no picture");
    leave(movie);
    finish("");
  }

  void addSound(std::vector<int16_t>& samples) {
    if (samples.empty()) return;
    std::lock_guard lock(state_->mutex);
    state_->sound.insert(state_->sound.end(), samples.begin(), samples.end());
    samples.clear();
  }

  // Queues every frame the decoder has; false once told to stop.
  bool receive(AVCodecContext& decoder, AVFrame& frame) {
    while (avcodec_receive_frame(&decoder, &frame) == 0) {
      const int64_t pts = frame.best_effort_timestamp == AV_NOPTS_VALUE
                              ? static_cast<int64_t>(frames_)
                              : frame.best_effort_timestamp - start_;
      const double time = (frame.best_effort_timestamp == AV_NOPTS_VALUE
                               ? static_cast<double>(frames_) * frameDuration_
                               : static_cast<double>(pts) * av_q2d(timeBase_)) -
                          skipUntil_;
      if (!chromaPool_ || poolWidth_ != frame.width || poolHeight_ != frame.height) {
        chromaPool_.reset(
            av_buffer_pool_init(VideoFrame::chromaBytes(frame.width, frame.height), nullptr));
        poolWidth_ = frame.width;
        poolHeight_ = frame.height;
      }
      VideoFramePtr picture =
          VideoFrame::fromDecoded(frame, std::max(time, 0.0), chromaPool_.get());
      av_frame_unref(&frame);
      // Frames before the item's start are skipped; the last of them is
      // shown at the start when the next one comes later.
      if (time < -1e-6) {
        held_ = std::move(picture);
        continue;
      }
      if (held_ && time > 1e-6 && !push(std::move(held_))) return false;
      held_.reset();
      if (!push(std::move(picture))) return false;
    }
    return true;
  }

  // False once told to stop. A clip waiting for its turn keeps its decoder
  // open with its first frame decoded: closing it and decoding from the
  // start again when the clip plays saved about a MiB of codec state a
  // waiting clip, but made each clip's decoder open twice, its frame
  // buffers mapped, zeroed and unmapped twice, and the next clip's first
  // frames late.
  bool push(VideoFramePtr picture) {
    std::unique_lock lock(state_->mutex);
    state_->wake.wait(lock, [&] {
      const size_t room = state_->playing ? state_->capacity : 1;
      return state_->stopping || (!state_->pausedForTesting && state_->frames.size() < room);
    });
    if (state_->stopping) return false;
    state_->decodedUntil = std::max(state_->decodedUntil, picture->time() + frameDuration_);
    state_->frames.push_back(std::move(picture));
    if (++frames_ == 1) report(true, "");
    return true;
  }

  void finish(const std::string& error) {
    std::lock_guard lock(state_->mutex);
    state_->finished = true;
    state_->soundComplete = true;
    if (error.empty()) return;
    state_->failed = true;
    state_->error = error;
    if (frames_ == 0) report(false, error);
  }

  // With the state's mutex held.
  void report(bool ok, const std::string& error) {
    async::postToGuiThread([state = state_, ok, error] { state->deliver(ok, error); });
  }

  std::shared_ptr<DecodeState> state_;
  const MediaComposition composition_;
  const AudioFormat format_;
  const PlayerItem::Options options_;
  double frameDuration_ = 1.0 / 24;
  int64_t start_ = 0;
  // Seconds of the movie before the item's start.
  double skipUntil_ = 0;
  VideoFramePtr held_;
  AVRational timeBase_{1, 1};
  // Frames queued.
  size_t frames_ = 0;
  // Chroma planes are reused: a fresh large allocation per frame costs
  // more than the interleaving. The pool lives on until its last buffer
  // is back.
  std::unique_ptr<AVBufferPool, PoolUninit> chromaPool_;
  int poolWidth_ = 0;
  int poolHeight_ = 0;
};

}  // namespace

PlayerItem::PlayerItem(MediaComposition composition) : PlayerItem(std::move(composition), {}) {}

PlayerItem::PlayerItem(MediaComposition composition, Options options)
    : composition_(std::move(composition)),
      options_(options),
      state_(std::make_shared<DecodeState>()) {
  state_->capacity = std::max<size_t>(options_.queueCapacity, 1);
  state_->owner = this;
}

PlayerItem::~PlayerItem() {
  state_->owner = nullptr;
  for (const auto& output : outputs_) output->detach();
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // The thread ends soon after `stopping`; the pool waits for it, so the
  // GUI thread never does.
  if (thread_) async::utilityPool().async([thread = thread_] { thread->join(); });
}

bool PlayerItem::startDecoding(AudioFormat format) {
  if (started_) return true;
  started_ = true;
  try {
    auto decoder = std::make_shared<Decoder>(state_, composition_, format, options_);
    thread_ = std::make_shared<std::thread>([decoder] { decoder->run(); });
    return true;
  } catch (const std::system_error& error) {
    decodedForPlayer(false, std::string("Unable to start decoding: ") + error.what());
    return false;
  }
}

void PlayerItem::decodedForPlayer(bool ok, const std::string& error) {
  if (status_ != Status::unknown) return;
  if (ok) {
    gatherSound();
  } else {
    error_ = error;
  }
  status_ = ok ? Status::readyToPlay : Status::failed;
  emit statusChanged(status_);
}

void PlayerItem::addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
  if (std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return;
  outputs_.push_back(output);
  output->attach(this);
}

void PlayerItem::removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
  const auto found = std::find(outputs_.begin(), outputs_.end(), output);
  if (found == outputs_.end()) return;
  output->detach();
  outputs_.erase(found);
}

void PlayerItem::pauseDecodingForTesting(bool paused) {
  {
    std::lock_guard lock(state_->mutex);
    state_->pausedForTesting = paused;
  }
  state_->wake.notify_all();
}

void PlayerItem::decodeAhead() {
  {
    std::lock_guard lock(state_->mutex);
    if (std::exchange(state_->playing, true)) return;
  }
  state_->wake.notify_all();
}

VideoFramePtr PlayerItem::frameAt(double itemTime) {
  VideoFramePtr current;
  bool room = false;
  {
    std::lock_guard lock(state_->mutex);
    room = !std::exchange(state_->playing, true);
    while (!state_->frames.empty() && state_->frames.front()->time() <= itemTime + 1e-6) {
      state_->current = std::move(state_->frames.front());
      state_->frames.pop_front();
      room = true;
    }
    current = state_->current;
  }
  if (room) state_->wake.notify_all();
  return current;
}

std::optional<double> PlayerItem::nextFrameTime() const {
  std::lock_guard lock(state_->mutex);
  if (state_->frames.empty()) return std::nullopt;
  return state_->frames.front()->time();
}

double PlayerItem::duration() const {
  std::lock_guard lock(state_->mutex);
  if (state_->containerDuration > 0) return state_->containerDuration;
  return state_->finished ? state_->decodedUntil : kInfinity;
}

double PlayerItem::bufferedUntil() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished ? kInfinity : state_->decodedUntil;
}

void PlayerItem::gatherSound() {
  std::lock_guard lock(state_->mutex);
  if (state_->sound.empty()) return;
  if (sound_.empty()) {
    sound_.swap(state_->sound);
  } else {
    sound_.insert(sound_.end(), state_->sound.begin(), state_->sound.end());
    state_->sound.clear();
  }
}

bool PlayerItem::soundComplete() const {
  std::lock_guard lock(state_->mutex);
  return state_->soundComplete && state_->sound.empty();
}

bool PlayerItem::decoderOpen() const {
  std::lock_guard lock(state_->mutex);
  return state_->decoderOpen;
}

bool PlayerItem::decodingFailed() const {
  std::lock_guard lock(state_->mutex);
  return state_->failed;
}

std::string PlayerItem::decodingError() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

}  // namespace platform::media
