// Work movies on the media layer, each figure against a baseline measured
// in the same run:
// - the first frame of the local service's 720p movie over HTTPS (a fresh
//   connection, range requests) against the same file read from disk
//   (target at most 2);
// - decoding and converting for painting every frame of a 10 s 720p H.264
//   movie, the conversion pipelined beside the decode thread as the views
//   do, against `ffmpeg -threads 1 -f null` decoding the same file (target
//   at most 1.5).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "build_paths.h"
#include "figure.h"
#include "median_time.h"
#include "platform/media/player_item.h"
#include "platform/media/queue_player.h"
#include "platform/network/tls_configuration.h"
#include "service_child.h"
#include "testing/event_loop.h"
#include "works/video_frame_image.h"
#include "works/work_movie_surface.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using platform::media::AudioFormat;
using platform::media::CaptureAudioOutput;
using platform::media::MediaComposition;
using platform::media::PlayerItem;
using platform::media::QueuePlayer;

const std::string kMovie = "movie-720p.mp4";

// Milliseconds from inserting the item to its first decoded frame.
double firstFrame(MediaComposition composition, PlayerItem::Options options) {
  QueuePlayer player(std::make_shared<CaptureAudioOutput>());
  auto item = std::make_shared<PlayerItem>(std::move(composition), std::move(options));
  QElapsedTimer elapsed;
  elapsed.start();
  player.insert(item);
  testing_support::runUntil([&] { return item->status() != PlayerItem::Status::unknown; });
  if (item->status() != PlayerItem::Status::readyToPlay) {
    std::fprintf(stderr, "%s\n", item->error().c_str());
    std::abort();
  }
  return static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
}

// Decodes every frame on the item's decode thread and converts each for
// painting here, as the views do on their worker; milliseconds.
double decodeAndConvert(const std::string& path) {
  MediaComposition composition;
  composition.videoPath = path;
  PlayerItem item(composition);
  QElapsedTimer elapsed;
  elapsed.start();
  item.startDecoding(AudioFormat{});
  platform::media::VideoFramePtr last;
  // The movie's frame rate: each step shows the next frame.
  constexpr double kStep = 1.0 / 30;
  double time = 0;
  int frames = 0;
  while (!std::isinf(item.bufferedUntil()) || time <= item.duration()) {
    if (item.decodingFailed()) std::abort();
    platform::media::VideoFramePtr frame = item.frameAt(time);
    if (frame && frame != last) {
      if (works::videoFrameImage(*frame, works::WorkMovieSurface::kMaxSide).isNull()) std::abort();
      last = std::move(frame);
      ++frames;
    }
    if (item.bufferedUntil() >= time + kStep - 1e-6) {
      time += kStep;
    } else {
      std::this_thread::yield();
    }
  }
  if (frames < 250) std::abort();
  return static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
}

double ffmpegNull(const QString& path) {
  QElapsedTimer elapsed;
  elapsed.start();
  const int status = QProcess::execute(
      QStringLiteral("ffmpeg"), {"-v", "error", "-threads", "1", "-i", path, "-f", "null", "-"});
  if (status != 0) std::abort();
  return static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string world = KELBO_LOCAL_SERVICE_WORLD;
  ServiceChild child = ServiceChild::start([&] {
    ServiceChild::Started started;
    local_service::Options options;
    options.world = world;
    options.state = std::filesystem::temp_directory_path() /
                    ("kelbo-work-movie-bench-" + std::to_string(::getpid()));
    options.logLine = [](const std::string&) {};
    started.services.push_back(local_service::Service::start(std::move(options)));
    started.lines = {started.services[0]->origin(), started.services[0]->caPath().string()};
    return started;
  });
  QCoreApplication app(argc, argv);
  av_log_set_level(AV_LOG_FATAL);

  const std::string local = world + "/works/" + kMovie;
  PlayerItem::Options remote;
  remote.network = platform::media::NetworkSource{
      QUrl(QString::fromStdString(child.lines[0] + "/files/works/" + kMovie)),
      platform::network::tlsConfiguration(child.lines[1])};
  MediaComposition file;
  file.videoPath = local;
  // Turns taken, so that a busy machine slows both alike.
  std::vector<double> overNetwork, fromDisk;
  for (int i = 0; i < 15; ++i) {
    overNetwork.push_back(firstFrame({}, remote));
    fromDisk.push_back(firstFrame(file, {}));
  }
  const auto median = [](std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + static_cast<ptrdiff_t>(times.size() / 2),
                     times.end());
    return times[times.size() / 2];
  };
  const double https = median(overNetwork);
  const double disk = median(fromDisk);
  std::printf(
      "720p movie first frame: over HTTPS %.1f ms, from disk %.1f ms, ratio %.2f "
      "(target <= 2)\n",
      https, disk, https / disk);
  print_figure("works.movie_first_frame_https", https, "same_file_from_disk", disk, "ms");

  const QTemporaryDir folder;
  const QString movie = folder.filePath(QStringLiteral("720p.mp4"));
  if (QProcess::execute(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30:d=10",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", movie}) !=
      0) {
    std::abort();
  }
  std::vector<double> ours, theirs;
  for (int i = 0; i < 5; ++i) {
    ours.push_back(decodeAndConvert(movie.toStdString()));
    theirs.push_back(ffmpegNull(movie));
  }
  const double frames = 300;
  const double perFrame = median(ours) / frames;
  const double baseline = median(theirs) / frames;
  std::printf(
      "720p frame decode and conversion %.2f ms, ffmpeg -f null %.2f ms, ratio %.2f "
      "(target <= 1.5)\n",
      perFrame, baseline, perFrame / baseline);
  print_figure("works.movie_720p_frame", perFrame, "ffmpeg_null_decode", baseline, "ms");
  child.stop();
  return 0;
}
