// Where a player's sound goes: interleaved signed 16-bit samples at the
// output's format. The player writes what it has on each turn, never
// waiting: write() takes what fits now. An output that has a device tells
// how much it has played (position), which paces the player's timeline
// while a clip with sound plays; one without a device gives no position.
// Outputs are driven from the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::media {

struct AudioFormat {
  int sampleRate = 48000;
  int channels = 2;
  bool operator==(const AudioFormat&) const = default;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  virtual AudioFormat format() const = 0;
  // Opens the device and starts taking samples; false when there is no
  // device (the player then plays on silently).
  virtual bool start() = 0;
  virtual void suspend() = 0;
  virtual void resume() = 0;
  virtual void stop() = 0;
  // Sample frames (one sample per channel) that write() would take now.
  virtual size_t writable() const = 0;
  // Takes up to `frames` sample frames; returns how many it took.
  virtual size_t write(const int16_t* samples, size_t frames) = 0;
  // Seconds of sound the device has played since start(); none when the
  // output has no device to count.
  virtual std::optional<double> position() const = 0;
  // How far ahead of the timeline the player should keep the output fed.
  virtual double lead() const = 0;
  // Linear volume in 0...1, applied to what the device plays from now on.
  virtual void setVolume(float volume) = 0;
  // True once the device is lost for good.
  virtual bool failed() const = 0;
};

// An output with no device, for players whose items never have sound (the
// silent previews): the player plays on silently, paced by its clock, and
// no sound stream is ever opened. Any thread.
class NoAudioOutput final : public AudioOutput {
 public:
  AudioFormat format() const override { return {}; }
  bool start() override { return false; }
  void suspend() override {}
  void resume() override {}
  void stop() override {}
  size_t writable() const override { return 0; }
  size_t write(const int16_t*, size_t) override { return 0; }
  std::optional<double> position() const override { return std::nullopt; }
  double lead() const override { return 0; }
  void setVolume(float) override {}
  bool failed() const override { return false; }
};

// An output for tests: keeps every sample as a device would get it, with
// the volume in force when it was written applied, and plays nothing. It
// has no position, so the player's own clock paces the timeline, and the
// player writes exactly up to the timeline (no lead). Any thread.
class CaptureAudioOutput final : public AudioOutput {
 public:
  explicit CaptureAudioOutput(AudioFormat format = {}) : format_(format) {}

  AudioFormat format() const override { return format_; }
  bool start() override;
  void suspend() override {}
  void resume() override {}
  void stop() override;
  size_t writable() const override { return SIZE_MAX / 4; }
  size_t write(const int16_t* samples, size_t frames) override;
  std::optional<double> position() const override { return std::nullopt; }
  double lead() const override { return 0; }
  void setVolume(float volume) override;
  bool failed() const override { return false; }

  // The samples so far, interleaved.
  std::vector<int16_t> captured() const;
  int starts() const;
  int stops() const;

 private:
  const AudioFormat format_;
  mutable std::mutex mutex_;
  std::vector<int16_t> samples_;
  float volume_ = 1;
  int starts_ = 0;
  int stops_ = 0;
};

}  // namespace platform::media
