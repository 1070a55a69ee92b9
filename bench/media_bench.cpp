// The media layer's figures:
// - CPU per frame decoding a 1024x512 packed clip into NV12 frames through
//   a player item, unpaced, against a bare libavcodec loop over the same
//   file with the same one decoder thread (target <= 1.1);
// - the largest gap between the last frame of one clip and the first of
//   the next over 100 transitions played in real time, against one frame
//   interval (target <= 1.25).
#include <QCoreApplication>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "figure.h"
#include "fixtures.h"
#include "platform/media/ffmpeg_input.h"
#include "platform/media/player_item.h"
#include "platform/media/player_item_video_output.h"
#include "platform/media/queue_player.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace platform::media;

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void runEvents(int milliseconds) {
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                  milliseconds);
}

// CPU seconds of a bare decode of every frame, on this thread.
double bareDecode(const std::string& path, int* frames) {
  const double start = cpuSeconds();
  const InputFile input = InputFile::open(path, "", {});
  const AVStream* stream = input.firstStream(AVMEDIA_TYPE_VIDEO);
  CodecPtr decoder = input.openDecoder(*stream, 1);
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  *frames = 0;
  const auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      ++*frames;
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(&input.format(), packet.get()) >= 0) {
    if (packet->stream_index == stream->index &&
        avcodec_send_packet(decoder.get(), packet.get()) >= 0)
      drain();
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return cpuSeconds() - start;
}

// CPU seconds of the process while a player item decodes every frame into
// NV12, taken as fast as they come.
double itemDecode(const std::string& path) {
  const double start = cpuSeconds();
  MediaComposition composition;
  composition.videoPath = path;
  PlayerItem item(composition);
  item.startDecoding({});
  // The decode thread does the work; this thread only takes the frames.
  while (std::isfinite(item.bufferedUntil())) {
    item.frameAt(1e9);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  item.frameAt(1e9);
  return cpuSeconds() - start;
}

// The intervals between the last frame of a clip and the first of the next,
// pulled every millisecond from the current item's output, over
// `transitions` clip changes in real time.
std::vector<double> transitionGaps(const std::vector<std::string>& clips, int transitions) {
  QueuePlayer player(std::make_shared<CaptureAudioOutput>());
  std::vector<std::shared_ptr<PlayerItem>> items;
  std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs;
  int next = 0;
  const auto refill = [&] {
    while (player.items().size() < 3 && next <= transitions) {
      MediaComposition composition;
      composition.videoPath = clips[static_cast<size_t>(next++) % clips.size()];
      auto item = std::make_shared<PlayerItem>(composition);
      auto output = std::make_shared<PlayerItemVideoOutput>();
      item->addOutput(output);
      items.push_back(item);
      outputs.push_back(output);
      player.insert(item);
    }
  };
  refill();
  player.play();
  PlayerItem* shownItem = nullptr;
  double lastShown = 0;
  std::vector<double> gaps;
  int changes = 0;
  while (changes < transitions) {
    refill();
    PlayerItem* current = player.currentItem();
    if (current) {
      auto& output = *outputs[static_cast<size_t>(
          std::find_if(items.begin(), items.end(),
                       [&](const auto& item) { return item.get() == current; }) -
          items.begin())];
      const double now = player.clock().now();
      if (output.copyFrame(output.itemTime(now))) {
        if (shownItem && shownItem != current) {
          gaps.push_back(now - lastShown);
          ++changes;
        }
        shownItem = current;
        lastShown = now;
      }
    }
    runEvents(1);
  }
  std::sort(gaps.begin(), gaps.end());
  return gaps;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  QTemporaryDir folder;
  const std::string big = folder.filePath("big.mp4").toStdString();
  if (!sample_content::write_figure_clip(big, 512, 96, 7).ok()) return 1;

  int frames = 0;
  bareDecode(big, &frames);  // warms the caches and the file
  double bare = 1e9, ours = 1e9;
  for (int run = 0; run < 3; ++run) {
    bare = std::min(bare, bareDecode(big, &frames));
    ours = std::min(ours, itemDecode(big));
  }
  const double bareUs = bare / frames * 1e6, oursUs = ours / frames * 1e6;
  std::printf(
      "decode to NV12, 1024x512: %.1f us CPU per frame, bare libavcodec %.1f us; ratio %.2f "
      "(target <= 1.1)\n",
      oursUs, bareUs, oursUs / bareUs);
  print_figure("media decode CPU per frame", oursUs, "bare libavcodec loop", bareUs, "us");

  std::vector<std::string> clips;
  for (int i = 0; i < 3; ++i) {
    clips.push_back(folder.filePath(QString("short%1.mp4").arg(i)).toStdString());
    if (!sample_content::write_figure_clip(clips.back(), 64, 3, i + 1).ok()) return 1;
  }
  const double interval = 1.0 / 24;
  const std::vector<double> gaps = transitionGaps(clips, 100);
  const double gap = gaps.back();
  // The median and the 95th percentile show whether the largest is the
  // player or a busy machine.
  std::printf(
      "gaps over 100 clip transitions: median %.1f ms, 95th percentile %.1f ms, largest "
      "%.1f ms; frame interval %.1f ms; ratio %.2f (target <= 1.25)\n",
      gaps[gaps.size() / 2] * 1e3, gaps[gaps.size() * 95 / 100] * 1e3, gap * 1e3, interval * 1e3,
      gap / interval);
  print_figure("media largest transition gap", gap * 1e3, "one frame interval", interval * 1e3,
               "ms");
  return 0;
}
