// Frames due against frames shown for the pets of the running program, as
// the soak benchmark counts them inside the program's process.
//
// Frames fall due with the wall clock: while a pet's playback is not
// paused, each second owes the frame rate of the clip it plays (read once
// per clip file from its video packets' times, on a thread of its own;
// seconds of a clip not read yet count once it is), so a picture that stands
// still, whatever holds it, counts as dropping frames. Frames shown are
// the desktop renderers' presented counts (a new clip frame swapped onto
// the pet's exposed window). Dropped = due - shown, counted from the
// ledger's making; a pet whose renderer is rebuilt is followed onto the
// new one. Given a DropCauses, the ledger has it follow the pets' renderers
// and playbacks too. The state of a pet is sampled at each count, so counts a second
// apart are exact to within the pause changes of that second.
// GUI thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "app_composition.h"
#include "app_drop_causes.h"
#include "platform/media/player_item.h"
#include "platform/media/queue_player.h"
#include "presentation/gl_pet_renderer.h"
#include "startup/app_services.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace app_bench {

// The frames a second of a video file, from its video packets' times; 0
// when the file cannot be read or holds fewer than two frames.
inline double frameRate(const std::string& path) {
  std::vector<double> times;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return 0;
  const int stream = avformat_find_stream_info(context, nullptr) < 0
                         ? -1
                         : av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream >= 0) {
    const AVRational base = context->streams[stream]->time_base;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (packet->stream_index == stream && pts != AV_NOPTS_VALUE) {
        times.push_back(static_cast<double>(pts) * av_q2d(base));
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&context);
  if (times.size() < 2) return 0;
  const auto [first, last] = std::minmax_element(times.begin(), times.end());
  return *last > *first ? static_cast<double>(times.size() - 1) / (*last - *first) : 0;
}

class FrameLedger {
 public:
  struct Count {
    uint64_t due = 0;
    uint64_t shown = 0;
    uint64_t dropped() const { return due > shown ? due - shown : 0; }
  };

  FrameLedger(startup::AppServices& services, std::vector<int64_t> pets,
              DropCauses* causes = nullptr)
      : services_(services), pets_(std::move(pets)), causes_(causes) {
    sample();
    for (auto& [id, pet] : state_) pet.shownAtStart = pet.shownBefore + pet.lastShown;
  }

  Count count() {
    sample();
    Count sum;
    for (const auto& [id, pet] : state_) {
      sum.due += static_cast<uint64_t>(pet.due);
      sum.shown += pet.shownBefore + pet.lastShown - pet.shownAtStart;
    }
    return sum;
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Pet {
    const presentation::GlPetRenderer* renderer = nullptr;
    const presentation::PetPlayback* playback = nullptr;
    uint64_t shownBefore = 0;  // by renderers replaced since
    uint64_t lastShown = 0;
    uint64_t shownAtStart = 0;
    std::string clip;  // last seen playing
    // Seconds played by clip file, each owing its clip's rate.
    std::map<std::string, double> played;
    bool playing = false;
    double due = 0;
  };

  void sample() {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - lastSample_).count();
    lastSample_ = now;
    for (const int64_t id : pets_) {
      Pet& pet = state_[id];
      auto* controller = controllerOf(services_, id);
      presentation::GlPetRenderer* renderer = controller ? controller->desktopRenderer() : nullptr;
      const auto& playback = controller ? controller->playback() : nullptr;
      if (renderer != pet.renderer) {
        pet.shownBefore += pet.lastShown;
        pet.lastShown = 0;
      }
      if (causes_ && renderer && playback &&
          (renderer != pet.renderer || playback.get() != pet.playback)) {
        causes_->follow(id, *renderer, playback);
      }
      pet.renderer = renderer;
      pet.playback = playback.get();
      if (renderer) pet.lastShown = renderer->presentedFrameCount();
      const bool playing = playback && !playback->isPaused() && !playback->isStopped();
      // A second owes frames when the pet played at both of its ends, at
      // the rate of the clip last seen playing.
      if (pet.playing && playing && !pet.clip.empty()) pet.played[pet.clip] += seconds;
      pet.playing = playing;
      const platform::media::PlayerItem* item =
          playback ? playback->player().currentItem() : nullptr;
      if (item) pet.clip = item->composition().videoPath;
      pet.due = 0;
      for (const auto& [clip, played] : pet.played) pet.due += played * rateOf(clip);
      if (causes_) {
        if (const double rate = rateOf(pet.clip); rate > 0) causes_->setRate(id, rate);
        if (!playing) causes_->paused(id);
      }
    }
  }

  // The clip's rate once read; 0 meanwhile. A clip is read on a thread of
  // its own: reading it here would keep the GUI thread from the pets'
  // ticks, the very lateness the ledger counts.
  double rateOf(const std::string& path) {
    if (path.empty()) return 0;
    auto found = rates_.find(path);
    if (found == rates_.end()) {
      found = rates_.emplace(path, std::async(std::launch::async, frameRate, path).share()).first;
    }
    const auto& rate = found->second;
    return rate.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? rate.get() : 0;
  }

  startup::AppServices& services_;
  const std::vector<int64_t> pets_;
  DropCauses* const causes_;
  std::map<int64_t, Pet> state_;
  std::map<std::string, std::shared_future<double>> rates_;
  Clock::time_point lastSample_ = Clock::now();
};

}  // namespace app_bench
