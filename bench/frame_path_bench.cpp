// The frame path's figures, on a display (under Xvfb when there is none):
// three pets at 24 fps, each playing a 1024x512 packed clip over and over
// in a 300 x 300 window through the desktop renderer, for 60 s (or the
// seconds given as the first argument):
// - process CPU per presented frame per pet, against a bare loop in the
//   same run: a plain QWindow with its own context per pet that takes the
//   same decoded frames, uploads the planes, draws one quad and swaps
//   (target <= 1.25);
// - GUI-thread time per drawn display tick, 95th percentile (target <= 4 ms);
// - ticks that found every permit taken, as a share of all ticks (target
//   <= 0.5 %);
// - the GUI thread's unpacking of one busy 1024x512 packed frame, the widest
//   vector path the processor has against the eight-lane one.
#include <time.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "figure.h"
#include "fixtures.h"
#include "median_time.h"
#include "platform/gl/render_window.h"
#include "platform/media/player_item.h"
#include "platform/media/player_item_video_output.h"
#include "platform/media/queue_player.h"
#include "presentation/clip_frame_source.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/last_frame_cache.h"
#include "presentation/packed_alpha_picture.h"
#include "private_display.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

using namespace platform::media;
using Clock = std::chrono::steady_clock;

// Both loops use the same number of windows and the same rate, so their CPU figures can be
// compared.
constexpr int kPets = 3;
constexpr double kFps = 24;

// The process clock adds up the CPU time of all threads, so decoding done on other threads of this
// process is counted too. Time spent waiting is not.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times every timer delivery on the GUI thread, so each display tick's cost
// is known; `observe` is told how long it took.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  // Empty outside the measured stretch of ours(), and notify then passes events straight on.
  std::function<void(double seconds)> observe;

  // Qt sends each event it delivers through notify, so timing the base call covers everything the
  // timer's receiver does, drawing included. Other event types are passed on untimed.
  bool notify(QObject* receiver, QEvent* event) override {
    if (!observe || event->type() != QEvent::Timer) return QApplication::notify(receiver, event);
    const auto start = Clock::now();
    const bool result = QApplication::notify(receiver, event);
    observe(std::chrono::duration<double>(Clock::now() - start).count());
    return result;
  }
};

// One pet's clip, queued again and again on a player of its own.
class LoopingClip {
 public:
  // The first items are queued and playback starts before the signal is connected, so a change of
  // item signalled directly from those two calls doesn't enter refill again. The connection
  // captures `this`, so the object must stay at one address; its users hold it through a
  // unique_ptr.
  explicit LoopingClip(std::string path)
      : path_(std::move(path)), player_(std::make_shared<CaptureAudioOutput>()) {
    refill();
    player_.play();
    QObject::connect(&player_, &QueuePlayer::currentItemChanged, [this] { refill(); });
  }

  // The output of the item on screen.
  std::shared_ptr<PlayerItemVideoOutput> output() const {
    const PlayerItem* current = player_.currentItem();
    for (const auto& [item, output] : items_) {
      if (item.get() == current) return output;
    }
    return nullptr;
  }
  QueuePlayer& player() { return player_; }

 private:
  // Drops the items ahead of the current one and tops the queue up to three. With A, B and C
  // queued and B now playing, A goes and a new D is added. When the player has no current item,
  // the whole list is dropped and three new ones are queued.
  void refill() {
    while (!items_.empty() && items_.front().first.get() != player_.currentItem())
      items_.pop_front();
    while (items_.size() < 3) {
      MediaComposition composition;
      composition.videoPath = path_;
      auto item = std::make_shared<PlayerItem>(composition);
      // Each item gets an output of its own, so a change of output tells the caller that the clip
      // has started over.
      auto output = std::make_shared<PlayerItemVideoOutput>();
      item->addOutput(output);
      items_.emplace_back(item, output);
      player_.insert(item);
    }
  }

  std::string path_;
  QueuePlayer player_;
  // Holds the items in the order they were inserted into the player, which is what lets refill
  // drop finished ones from the front.
  std::deque<std::pair<std::shared_ptr<PlayerItem>, std::shared_ptr<PlayerItemVideoOutput>>> items_;
};

// Describes the packed picture: the colour in the left 512x512 square and the alpha in the right
// one, together 1024x512.
engine_bridge::PackedManifest packedManifest() {
  engine_bridge::PackedManifest manifest;
  manifest.encoded.width = 1024;
  manifest.encoded.height = 512;
  manifest.regions.rgb = {0, 0, 512, 512};
  manifest.regions.alpha = {512, 0, 512, 512};
  return manifest;
}

// What one loop measured. bare() fills in only `cpu` and `frames`; the tick fields stay empty
// there because only ours() has permits and drawn ticks to report.
struct Run {
  double cpu = 0;
  uint64_t frames = 0;
  std::vector<double> drawnTicks;
  uint64_t ticks = 0;
  uint64_t fullTicks = 0;
};

// Keeps the GUI thread delivering events until the time is up. The clock is checked between
// passes, so the last pass can run slightly over.
void runFor(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
}

// Ours: the renderer in a render window, pulling from the playing item.
Run ours(TimedApplication& app, const std::string& clip, double seconds) {
  // The renderer is built from the window and the metrics, so both are declared before it and are
  // destroyed after it.
  struct Pet {
    platform::gl::RenderWindow window;
    presentation::RunMetrics metrics;
    std::unique_ptr<presentation::GlPetRenderer> renderer;
    std::unique_ptr<LoopingClip> clip;
    std::shared_ptr<presentation::ClipFrameSource> source;
    std::shared_ptr<PlayerItemVideoOutput> sourceOutput;
  };
  std::vector<std::unique_ptr<Pet>> pets;
  for (int i = 0; i < kPets; ++i) {
    auto pet = std::make_unique<Pet>();
    pet->window.setGeometry(40 + i * 320, 40, 300, 300);
    pet->window.show();
    pet->clip = std::make_unique<LoopingClip>(clip);
    pet->renderer = std::make_unique<presentation::GlPetRenderer>(
        pet->window, pet->metrics, std::make_shared<presentation::LastFrameCache>());
    // Each Pet lives on the heap, so this pointer stays valid when the unique_ptr moves into the
    // vector and when the vector grows.
    Pet* raw = pet.get();
    pet->renderer->setSource([raw]() -> std::shared_ptr<presentation::ClipFrameSource> {
      const auto output = raw->clip->output();
      if (!output) return nullptr;
      // A new source is built only when the clip has moved on to its next item. Until then the
      // same source is returned, and with it whatever state it has gathered.
      if (output != raw->sourceOutput) {
        raw->sourceOutput = output;
        raw->source =
            std::make_shared<presentation::ClipFrameSource>(output, packedManifest(), 1, nullptr);
      }
      return raw->source;
    });
    pets.push_back(std::move(pet));
  }
  runFor(1);  // windows shown, decoders ahead

  Run run;
  std::vector<uint64_t> swaps(kPets);
  // Runs after each timer delivery and compares each window's swap count with the last one seen.
  // If the counts go from 10, 10, 10 to 10, 11, 10, the delivery drew and its time is kept.
  // Deliveries that swapped nothing are left out, so cheap idle timers don't pull the percentile
  // down.
  app.observe = [&](double spent) {
    bool drew = false;
    for (int i = 0; i < kPets; ++i) {
      const uint64_t now = pets[static_cast<size_t>(i)]->window.swaps();
      drew = drew || now != swaps[static_cast<size_t>(i)];
      swaps[static_cast<size_t>(i)] = now;
    }
    if (drew) run.drawnTicks.push_back(spent);
  };
  // Every tick of a frame timer, and whether it found all of its permits taken.
  for (auto& pet : pets) {
    presentation::GlPetRenderer* renderer = pet->renderer.get();
    // Counts every update of the three renderers together, so the share of full ticks is over all
    // pets.
    renderer->setDidUpdate([&run, renderer] {
      ++run.ticks;
      if (renderer->freePermits() == 0) ++run.fullTicks;
    });
    renderer->start(kFps);
  }
  // Starts from the present counts; otherwise swaps from before the measurement would make the
  // first timer delivery look like a drawn tick.
  for (int i = 0; i < kPets; ++i)
    swaps[static_cast<size_t>(i)] = pets[static_cast<size_t>(i)]->window.swaps();
  const double cpuStart = cpuSeconds();
  // The frame counters run from the renderer's creation, so the sum at the start is subtracted
  // from the sum at the end.
  uint64_t framesStart = 0;
  for (auto& pet : pets) framesStart += pet->renderer->presentedFrameCount();
  runFor(seconds);
  run.cpu = cpuSeconds() - cpuStart;
  for (auto& pet : pets) run.frames += pet->renderer->presentedFrameCount();
  run.frames -= framesStart;
  // The callback refers to locals of this function while the application outlives it, so it must
  // be cleared before returning.
  app.observe = nullptr;
  // The update callbacks refer to `run`, so the renderers are stopped before it is handed back.
  for (auto& pet : pets) pet->renderer->stop();
  return run;
}

// The bare loop: a plain window with its own context per pet, drawing the
// luma of the newest frame with one quad.
class BareWindow : public QWindow {
 public:
  explicit BareWindow(std::unique_ptr<LoopingClip> clip) : clip_(std::move(clip)) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(platform::gl::RenderWindow::surfaceFormat());
    context_.setFormat(format());
    context_.create();
    // The native window has to exist before the context can be made current on it, and the format
    // must be set before it is created.
    create();
    context_.makeCurrent(this);
    gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context_);
    gl_->initializeOpenGLFunctions();
    // The corners come from gl_VertexID alone: 0 to 3 give (0,0), (1,0), (0,1) and (1,1), so no
    // vertex buffer is needed. x is halved to show only the left, colour half of the packed frame,
    // and y is flipped because the first uploaded row is the top of the picture.
    const char* vertex =
        "#version 330 core\nout vec2 p;\nvoid main() { vec2 c = vec2(float(gl_VertexID & 1), "
        "float(gl_VertexID >> 1)); p = vec2(c.x * 0.5, 1.0 - c.y); gl_Position = vec4(c * 2.0 - "
        "1.0, 0.0, 1.0); }\n";
    // Writes the Y, U and V samples straight out as the colour, without converting to RGB, which
    // keeps the baseline's shading to a minimum.
    const char* fragment =
        "#version 330 core\nin vec2 p;\nuniform sampler2D y;\nuniform sampler2D uv;\nout vec4 "
        "o;\nvoid main() { o = vec4(texture(y, p).r, texture(uv, p).rg, 1.0); }\n";
    program_ = gl_->glCreateProgram();
    for (auto [type, text] :
         {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
      const GLuint shader = gl_->glCreateShader(type);
      gl_->glShaderSource(shader, 1, &text, nullptr);
      gl_->glCompileShader(shader);
      gl_->glAttachShader(program_, shader);
    }
    gl_->glLinkProgram(program_);
    gl_->glUseProgram(program_);
    // Only "uv" needs setting, since a sampler uniform starts at unit 0, where the luma is bound.
    // The call acts on the program in use, so it follows glUseProgram.
    gl_->glUniform1i(gl_->glGetUniformLocation(program_, "uv"), 1);
    // A core profile refuses to draw without a bound vertex array, even when the shader reads no
    // attributes.
    gl_->glGenVertexArrays(1, &vertexArray_);
    gl_->glGenTextures(2, textures_);
    for (GLuint texture : textures_) {
      gl_->glBindTexture(GL_TEXTURE_2D, texture);
      // The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this
      // the texture would be incomplete and could not be sampled properly.
      gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    timer_.setTimerType(Qt::PreciseTimer);
    // 1000 / 24 is 41.67 and is cut to 41 ms, so the timer runs a little faster than the clip's
    // frames.
    timer_.setInterval(static_cast<int>(1000 / kFps));
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() { timer_.start(); }
  uint64_t frames = 0;

 private:
  void tick() {
    const auto output = clip_->output();
    // A window that isn't exposed or has no current item skips the tick, and a skipped tick adds
    // nothing to `frames`.
    if (!output || !isExposed()) return;
    const double time = output->itemTime(clip_->player().clock().now());
    const VideoFramePtr frame = output->copyFrame(time);
    // Without a frame for this time nothing is uploaded or swapped, so `frames` counts pictures
    // presented, not timer ticks.
    if (!frame) return;
    // Each window has its own context on the same thread, so another window's may be current when
    // this tick begins.
    context_.makeCurrent(this);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, textures_[0]);
    // The row length is counted in pixels, not bytes. Luma has one byte per pixel, so its stride
    // is used as it is.
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, frame->stride(0));
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, frame->width(), frame->height(), 0, GL_RED,
                      GL_UNSIGNED_BYTE, frame->plane(0));
    gl_->glActiveTexture(GL_TEXTURE1);
    gl_->glBindTexture(GL_TEXTURE_2D, textures_[1]);
    // A chroma texel is a U and V pair of two bytes, so a stride of 1024 bytes is 512 texels.
    gl_->glPixelStorei(GL_UNPACK_ROW_LENGTH, frame->stride(1) / 2);
    // Chroma has half the size in both directions, rounded up: 1024x512 luma gives 512x256, and an
    // odd width of 1025 would give 513.
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, (frame->width() + 1) / 2, (frame->height() + 1) / 2,
                      0, GL_RG, GL_UNSIGNED_BYTE, frame->plane(1));
    gl_->glViewport(0, 0, width(), height());
    gl_->glClearColor(0, 0, 0, 0);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    gl_->glUseProgram(program_);
    gl_->glBindVertexArray(vertexArray_);
    gl_->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    context_.swapBuffers(this);
    ++frames;
  }

  std::unique_ptr<LoopingClip> clip_;
  QOpenGLContext context_;
  QOpenGLFunctions_3_3_Core* gl_ = nullptr;
  GLuint program_ = 0;
  GLuint vertexArray_ = 0;
  GLuint textures_[2] = {0, 0};
  QTimer timer_;
};

Run bare(const std::string& clip, double seconds) {
  std::vector<std::unique_ptr<BareWindow>> windows;
  for (int i = 0; i < kPets; ++i) {
    auto window = std::make_unique<BareWindow>(std::make_unique<LoopingClip>(clip));
    window->setGeometry(40 + i * 320, 380, 300, 300);
    window->show();
    windows.push_back(std::move(window));
  }
  // The same one-second warm-up as in ours(), so that showing the windows and starting playback
  // stay outside the measured time.
  runFor(1);
  for (auto& window : windows) window->start();
  uint64_t framesStart = 0;
  for (auto& window : windows) framesStart += window->frames;
  const double cpuStart = cpuSeconds();
  runFor(seconds);
  Run run;
  run.cpu = cpuSeconds() - cpuStart;
  for (auto& window : windows) run.frames += window->frames;
  run.frames -= framesStart;
  return run;
}

// A 1024x512 NV12 frame of noise, its colour square left of its alpha one.
VideoFramePtr noiseFrame() {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = 1024;
  frame->height = 512;
  // The format and size have to be set first, as they decide how large the planes are.
  av_frame_get_buffer(frame, 64);
  std::mt19937 random(7);
  for (int plane = 0; plane < 2; ++plane) {
    // NV12 stores U and V interleaved in one plane with half the rows, hence 256. Filling by
    // linesize covers the padding at the end of each row too.
    const int rows = plane == 0 ? 512 : 256;
    for (int i = 0; i < rows * frame->linesize[plane]; ++i) {
      frame->data[plane][i] = static_cast<uint8_t>(random());
    }
  }
  auto result = VideoFrame::fromDecoded(*frame, 0);
  av_frame_free(&frame);
  return result;
}

// The median microseconds of unpacking `frame` on `lanes`.
double unpackMicroseconds(const VideoFrame& frame, presentation::PackedAlphaPicture::Lanes lanes) {
  presentation::ClipFrameSource::Regions regions;
  // The fractions match packedManifest(): 512 of 1024 pixels is 0.5, so the colour spans x from 0
  // to 0.5 and the alpha the rest, both at full height.
  const float colour[4] = {0, 0, 0.5f, 1}, alpha[4] = {0.5f, 0, 0.5f, 1};
  std::copy(colour, colour + 4, regions.rgb);
  std::copy(alpha, alpha + 4, regions.alpha);
  presentation::PackedAlphaPicture picture;
  picture.limitLanes(lanes);
  return medianMicroseconds(301, [&] {
    // A failed unpack would be quick and flatter the median, so it ends the program.
    if (!picture.unpack(frame, regions)) std::abort();
  });
}

void printUnpack() {
  using Lanes = presentation::PackedAlphaPicture::Lanes;
  const VideoFramePtr frame = noiseFrame();
  // Both measurements use the same frame, so they differ only in the lanes allowed.
  const double eight = unpackMicroseconds(*frame, Lanes::sse2);
  const double widest = unpackMicroseconds(*frame, Lanes::avx2);
  std::printf(
      "unpack of a 1024x512 packed frame: %.0f us on the widest lanes, %.0f us on eight; "
      "ratio %.2f\n",
      widest, eight, widest / eight);
  print_figure("packed_alpha_unpack", widest, "packed_alpha_unpack_eight_lanes", eight, "us");
}

}  // namespace

int main(int argc, char** argv) {
  ensureDesktopSession(argv, "KELBO_FRAME_PATH_BENCH_XVFB");
  // Times under one second are raised to one. atof gives 0 for text that isn't a number, so "abc"
  // also means one second.
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;
  // Qt picks its platform plugin when the application object is built, so this has to come before
  // `app`.
  qputenv("QT_QPA_PLATFORM", "xcb");
  TimedApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  printUnpack();
  QTemporaryDir folder;
  const std::string clip = folder.filePath("pet.mp4").toStdString();
  if (!sample_content::write_figure_clip(clip, 512, 96, 7).ok()) return 1;

  // The loops run one after the other in one process. bare() destroys its windows and players on
  // return, so they add no CPU time to the second measurement.
  const Run base = bare(clip, seconds);
  const Run run = ours(app, clip, seconds);
  // The figures below divide by these counts and index into the sorted ticks, so none of them may
  // be empty.
  if (base.frames == 0 || run.frames == 0 || run.drawnTicks.empty() || run.ticks == 0) {
    std::fprintf(stderr, "nothing was drawn\n");
    return 1;
  }
  // `frames` already sums all three windows, so this is the cost of one frame of one pet: 4.32 s
  // of CPU over 3 * 24 * 60 = 4,320 frames is 1,000 us.
  const double baseUs = base.cpu / static_cast<double>(base.frames) * 1e6;
  const double oursUs = run.cpu / static_cast<double>(run.frames) * 1e6;
  std::vector<double> ticks = run.drawnTicks;
  std::sort(ticks.begin(), ticks.end());
  // The index stays below the size for any non-empty list: 4,320 ticks give index 4104, and a
  // single tick gives 0.
  const double p95 = ticks[ticks.size() * 95 / 100] * 1e3;
  const double full = static_cast<double>(run.fullTicks) / static_cast<double>(run.ticks) * 100;
  std::printf(
      "3 pets, 1024x512 at 24 fps in 300x300 windows, %.0f s: %.0f us CPU per presented frame "
      "(%llu frames), bare loop %.0f us (%llu frames); ratio %.2f (target <= 1.25)\n",
      seconds, oursUs, static_cast<unsigned long long>(run.frames), baseUs,
      static_cast<unsigned long long>(base.frames), oursUs / baseUs);
  std::printf("GUI-thread time per drawn tick: p95 %.2f ms (target <= 4 ms)\n", p95);
  std::printf("ticks with every permit taken: %.2f %% of %llu (target <= 0.5 %%)\n", full,
              static_cast<unsigned long long>(run.ticks));
  print_figure("frame_path_cpu_per_frame", oursUs, "bare_gl_loop_cpu_per_frame", baseUs, "us");
  print_figure("frame_path_tick_p95", p95, "tick_budget", 4.0, "ms");
  return 0;
}
