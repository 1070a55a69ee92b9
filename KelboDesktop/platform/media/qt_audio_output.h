// The sound device: Qt Multimedia's QAudioSink on the default output
// device, fed in push mode. Without a device start() says so and the player
// plays on silently; a device that stops counting played samples is the
// player's to notice (its position stands still). The volume is applied to
// the samples as they are written, because the sink's own volume is not
// linear on every backend; so a change is heard after what is already
// buffered (the sink's 100 ms). Lives on the GUI thread.
#pragma once

#include <QAudioSink>
#include <QIODevice>

#include <memory>
#include <vector>

#include "platform/media/audio_output.h"

namespace platform::media {

class QtAudioOutput final : public AudioOutput {
 public:
  explicit QtAudioOutput(AudioFormat format = {});
  ~QtAudioOutput() override;

  AudioFormat format() const override { return format_; }
  bool start() override;
  void suspend() override;
  void resume() override;
  void stop() override;
  size_t writable() const override;
  size_t write(const int16_t* samples, size_t frames) override;
  std::optional<double> position() const override;
  // More than the sink's buffer, so that it fills: the server starts a
  // stream only once its buffer is full.
  double lead() const override { return 0.15; }
  void setVolume(float volume) override;
  bool failed() const override;

 private:
  size_t frameBytes() const { return sizeof(int16_t) * static_cast<size_t>(format_.channels); }

  const AudioFormat format_;
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* device_ = nullptr;
  float volume_ = 1;
  std::vector<int16_t> scaled_;
};

}  // namespace platform::media
