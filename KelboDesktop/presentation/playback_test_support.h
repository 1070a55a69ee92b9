// For tests of pet playback: a renderer that pulls the newest frame of the
// playback's source on each tick it is given (standing in for the GL
// renderers), a manual clock for the player and the health watch, and
// helpers to build clip resources from fixture files. GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine-bridge/runtime_message.h"
#include "platform/media/host_clock.h"
#include "platform/media/media_test_support.h"
#include "presentation/frame_renderer.h"
#include "presentation/playback_health_clock.h"

namespace presentation::testing {

class PullingRenderer final : public FrameRenderer {
 public:
  explicit PullingRenderer(platform::media::HostClock& clock) : clock_(clock) {}

  SourceProvider source() const override { return source_; }
  void setSource(SourceProvider source) override { source_ = std::move(source); }
  FirstFrame firstFrame() const override { return firstFrame_; }
  void setFirstFrame(FirstFrame firstFrame) override { firstFrame_ = std::move(firstFrame); }
  uint64_t presentedFrameCount() const override { return presented_; }
  void start(double fps) override {
    running_ = true;
    starts.push_back(fps);
  }
  void pause() override {
    running_ = false;
    ++pauses;
  }
  void stop() override {
    running_ = false;
    stopped = true;
    source_ = nullptr;
    firstFrame_ = nullptr;
    cached.reset();
  }

  // One display refresh: the newest frame of the source, once; a first
  // frame of a newer sequence is reported.
  void tick() {
    if (!running_ || !source_) return;
    const auto current = source_();
    if (!current) return;
    auto& output = current->output();
    const double time = output.itemTime(clock_.now());
    if (!output.hasNewFrame(time)) return;
    frame = output.copyFrame(time);
    cached = current;
    ++presented_;
    if (current->sequence() > reported_) {
      reported_ = current->sequence();
      if (firstFrame_) firstFrame_(current->sequence(), "presented");
    }
  }

  bool running() const { return running_; }
  std::vector<double> starts;
  int pauses = 0;
  bool stopped = false;
  platform::media::VideoFramePtr frame;
  // Holds the last source (and its lease) as a frame cache would.
  std::shared_ptr<ClipFrameSource> cached;

 private:
  platform::media::HostClock& clock_;
  SourceProvider source_;
  FirstFrame firstFrame_;
  uint64_t presented_ = 0;
  uint64_t reported_ = 0;
  bool running_ = false;
};

// A health clock on the same manual clock, fired by hand.
inline std::unique_ptr<PlaybackHealthClock> manualHealthClock(platform::media::HostClock& clock) {
  return std::make_unique<PlaybackHealthClock>([&clock] { return clock.now(); }, false);
}

// A clip resource over a fixture video (and optional sound) with the
// manifest of the seed's shape.
inline engine_bridge::LocalResource resourceFor(const std::string& video,
                                                std::optional<std::string> audio = std::nullopt,
                                                std::optional<double> offset = 0.0,
                                                const std::string& assetId = "asset") {
  engine_bridge::LocalResource resource;
  resource.videoPath = video;
  resource.audioPath = std::move(audio);
  resource.clip.assetId = assetId;
  resource.clip.videoId = "clip-" + assetId;
  auto& manifest = resource.clip.manifest;
  manifest.encoded = {32, 16, "h264", "yuv420p", "bt709", "limited"};
  manifest.regions.rgb = {0, 0, 16, 16};
  manifest.regions.alpha = {16, 0, 16, 16};
  if (resource.audioPath) {
    manifest.audio = engine_bridge::PackedManifest::Audio{"audio.m4a", offset, {}, {}};
    resource.clip.sound = engine_bridge::CompanionSoundFacts{true, {}, {}};
  }
  return resource;
}

}  // namespace presentation::testing
