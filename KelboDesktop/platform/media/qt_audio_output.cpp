/*
 * Opens a push-mode sink for 16-bit samples, then scales and copies in as many frames as fit. The
 * stream that start() gets from the sink marks the output as open: without it, writable() and
 * write() give 0 and position() gives none. A caller carries on from the count write() returns,
 * which may be less than it offered.
 */
#include "platform/media/qt_audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QMediaDevices>

#include <cmath>

namespace platform::media {

QtAudioOutput::QtAudioOutput(AudioFormat format) : format_(format) {}

QtAudioOutput::~QtAudioOutput() { stop(); }

bool QtAudioOutput::start() {
  if (device_) return true;
  // A start that got no stream leaves its sink behind; drop it before trying again.
  sink_.reset();
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return false;
  QAudioFormat format;
  format.setSampleRate(format_.sampleRate);
  format.setChannelCount(format_.channels);
  format.setSampleFormat(QAudioFormat::Int16);
  if (!device.isFormatSupported(format)) return false;
  sink_ = std::make_unique<QAudioSink>(device, format);
  // About 200 ms of buffer: enough to ride over a busy GUI thread, short
  // enough that volume changes are heard promptly.
  sink_->setBufferSize(static_cast<qsizetype>(frameBytes()) * format_.sampleRate / 10);
  device_ = sink_->start();
  return device_ != nullptr;
}

void QtAudioOutput::suspend() {
  if (sink_) sink_->suspend();
}

void QtAudioOutput::resume() {
  if (sink_) sink_->resume();
}

void QtAudioOutput::stop() {
  if (sink_) sink_->stop();
  // The stream belongs to the sink, so the pointer must not outlive it.
  device_ = nullptr;
  sink_.reset();
}

size_t QtAudioOutput::writable() const {
  if (!device_) return 0;
  return static_cast<size_t>(sink_->bytesFree()) / frameBytes();
}

size_t QtAudioOutput::write(const int16_t* samples, size_t frames) {
  if (!device_) return 0;
  // Counts samples, not frames: 100 stereo frames make 200.
  const size_t count = std::min(frames, writable()) * static_cast<size_t>(format_.channels);
  scaled_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // Relies on a volume within 0 to 1 to stay in range: -32768 at 0.5 gives -16384.
    scaled_[i] = static_cast<int16_t>(std::lround(samples[i] * volume_));
  }
  const qint64 written = device_->write(reinterpret_cast<const char*>(scaled_.data()),
                                        static_cast<qint64>(count * sizeof(int16_t)));
  return written > 0 ? static_cast<size_t>(written) / frameBytes() : 0;
}

std::optional<double> QtAudioOutput::position() const {
  if (!device_) return std::nullopt;
  return static_cast<double>(sink_->processedUSecs()) * 1e-6;
}

void QtAudioOutput::setVolume(float volume) { volume_ = volume; }

bool QtAudioOutput::failed() const { return sink_ && sink_->error() == QAudio::FatalError; }

}  // namespace platform::media
