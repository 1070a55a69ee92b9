// For tests of the media layer and of playback over it: fixture files in a
// scratch folder (clips whose frames tell their index, AAC tones, damaged
// copies) and a loop that plays a player on a manual clock while pulling
// frames the way a renderer does. GUI thread.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"

extern "C" {
#include <libavutil/log.h>
}

#include "platform/media/player_item.h"
#include "platform/media/player_item_video_output.h"
#include "platform/media/queue_player.h"
#include "testing/event_loop.h"

namespace platform::media::testing {

namespace fs = std::filesystem;

class MediaScratch {
 public:
  // The encoders' reports would drown the tests' output.
  MediaScratch() { av_log_set_level(AV_LOG_FATAL); }

  fs::path path(const std::string& name) const {
    return fs::path(folder_.path().toStdString()) / name;
  }

  // A packed clip of `frames` frames (canvas side 16 unless told).
  std::string clip(const std::string& name, uint32_t frames, int side = 16) const {
    const fs::path file = path(name);
    const auto written = sample_content::write_fixture_clip(file, side, frames);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    return file.string();
  }
  // An .m4a of mono samples.
  std::string sound(const std::string& name, const std::vector<float>& samples) const {
    const fs::path file = path(name);
    const auto written = sample_content::write_aac(file, samples);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    return file.string();
  }
  std::string text(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name).string();
  }
  // A copy of `source` cut to `fraction` of its length.
  std::string truncated(const std::string& name, const std::string& source, double fraction) const {
    std::string bytes = read(source);
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
    return text(name, bytes);
  }
  // A copy of `source` with every byte after the first `keep` overwritten
  // by a fixed pattern of noise at every `stride`th position.
  std::string damaged(const std::string& name, const std::string& source, size_t keep,
                      size_t stride) const {
    std::string bytes = read(source);
    uint32_t state = 12345;
    for (size_t i = keep; i < bytes.size(); i += stride) {
      state = state * 1103515245 + 12345;
      bytes[i] = static_cast<char>(state >> 16);
    }
    return text(name, bytes);
  }
  // `video` with `audio` muxed in as its own second track, by the ffmpeg
  // program; empty when the program is missing.
  std::string withOwnAudio(const std::string& name, const std::string& video,
                           const std::string& audio) const {
    const std::string out = path(name).string();
    const std::string command = "ffmpeg -loglevel error -y -i '" + video + "' -i '" + audio +
                                "' -map 0:v -map 1:a -c copy '" + out + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  QTemporaryDir folder_;
};

// A composition of the picture alone.
inline MediaComposition pictureOnly(std::string path) {
  MediaComposition composition;
  composition.videoPath = std::move(path);
  return composition;
}

// The decoded luma of a frame's first colour pixel, as a fixture index.
inline uint32_t frameIndex(const VideoFrame& frame) {
  return sample_content::fixture_index(frame.plane(0)[0]);
}

// Waits (on the event loop) until the item has left the unknown status.
inline bool settleItem(const PlayerItem& item) {
  return testing_support::runUntil([&] { return item.status() != PlayerItem::Status::unknown; });
}

// Plays `player` on `clock` in steps of `step` seconds, giving the event
// loop a turn after each (so decode threads and their reports keep up),
// until `done` holds or `limit` steps passed. `onStep` runs after each tick.
inline bool playUntil(QueuePlayer& player, ManualHostClock& clock, double step,
                      const std::function<bool()>& done, int limit = 20000,
                      const std::function<void()>& onStep = {}) {
  const auto ready = [&] {
    const auto items = player.items();
    return std::all_of(items.begin(), items.end(), [](const auto& item) {
      return item->status() != PlayerItem::Status::unknown;
    });
  };
  testing_support::runUntil(ready);
  player.play();
  if (onStep) onStep();
  for (int i = 0; i < limit && !done(); ++i) {
    // Lets the decoders get clearly past the next step, and the queued
    // items ready, before time moves on, as real time would (the loop
    // itself runs far faster).
    PlayerItem* current = player.currentItem();
    testing_support::runUntil([&] {
      const bool queuedReady = ready();
      return !current || current != player.currentItem() ||
             current->status() == PlayerItem::Status::failed ||
             (queuedReady &&
              current->bufferedUntil() > player.itemTime(*current, clock.now()) + step + 1e-3);
    });
    clock.advance(step);
    player.tick();
    if (onStep) onStep();
    testing_support::settle();
  }
  return done();
}

}  // namespace platform::media::testing
