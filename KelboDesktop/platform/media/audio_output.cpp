/*
 * Keeps what a player writes in memory, scaled by the current volume, and counts starts and stops.
 * One mutex guards samples, volume and counters, and readers get copies, so a test may look while
 * another thread writes.
 */
#include "platform/media/audio_output.h"

#include <cmath>

namespace platform::media {

bool CaptureAudioOutput::start() {
  std::lock_guard lock(mutex_);
  ++starts_;
  return true;
}

void CaptureAudioOutput::stop() {
  std::lock_guard lock(mutex_);
  ++stops_;
}

size_t CaptureAudioOutput::write(const int16_t* samples, size_t frames) {
  std::lock_guard lock(mutex_);
  const size_t count = frames * static_cast<size_t>(format_.channels);
  for (size_t i = 0; i < count; ++i) {
    // Halves round away from zero: 3 at volume 0.5 is stored as 2.
    samples_.push_back(static_cast<int16_t>(std::lround(samples[i] * volume_)));
  }
  return frames;
}

void CaptureAudioOutput::setVolume(float volume) {
  std::lock_guard lock(mutex_);
  volume_ = volume;
}

std::vector<int16_t> CaptureAudioOutput::captured() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

int CaptureAudioOutput::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

int CaptureAudioOutput::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

}  // namespace platform::media
