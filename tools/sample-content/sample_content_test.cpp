/*
 * Checks the generator from its arguments and clip plan to the files it leaves on disk. The
 * SampleContent fixture generates the default content once and its tests share that folder, so
 * they only read it; tests that need another generation write to a folder of their own. Catalogs
 * and manifests are read back with the local-content parsers and media with FFmpeg's decoders.
 * Expected pictures are not stored: the tests rebuild the plan and the look from the default seed
 * and redraw each frame. One pose graph check serves both the plan and the written catalog.
 */
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bark.h"
#include "figure.h"
#include "generate.h"
#include "local-content/catalog.h"
#include "local-content/descriptor.h"
#include "local-content/files.h"
#include "local-content/library.h"
#include "local-content/packed_manifest.h"
#include "plan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace sample_content {
namespace {

namespace fs = std::filesystem;
namespace model = local_content::model;
namespace files = local_content::files;

// ---- Helpers ----

fs::path fresh_folder(const std::string& name) {
  // The process id keeps test runs that overlap apart. The returned path does not exist yet:
  // leftovers are removed and the caller creates a folder, or even a plain file, there.
  const fs::path folder =
      fs::temp_directory_path() / ("sample-content-" + std::to_string(::getpid()) + "-" + name);
  fs::remove_all(folder);
  return folder;
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(files::persist(path, text).ok()) << path;
}

// A failed read is recorded and gives an empty string, so the calling test goes on to its other
// checks.
std::string read_all(const fs::path& path) {
  auto bytes = files::read(path, UINT64_MAX);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? *bytes : std::string();
}

model::Catalog read_catalog(const fs::path& folder) {
  auto catalog = model::parse_catalog(read_all(folder / kCatalogFile));
  EXPECT_TRUE(catalog.ok()) << (catalog.ok() ? "" : catalog.error().message());
  return catalog.ok() ? *catalog : model::Catalog{};
}

// A value that is missing or not an integer reads as 0, so it shows up as a failed comparison in
// the caller.
uint64_t manifest_integer(const support::json::Value& manifest, const char* object,
                          const char* key) {
  return model::manifest_integer(model::member(model::member(&manifest, object), key)).value_or(0);
}

// Gives -1 for a missing member; text that is not a number makes std::stod throw, which fails the
// test.
double manifest_number(const support::json::Value& manifest, const char* object, const char* key) {
  const support::json::Value* value = model::member(model::member(&manifest, object), key);
  return value ? std::stod(std::string(value->text())) : -1;
}

// Decodes the best stream of `type` in the file and hands every frame to
// `on_frame`. Returns the number of frames, or -1 when the file cannot be
// read.
int decode(const fs::path& path, AVMediaType type,
           const std::function<void(const AVFrame&)>& on_frame) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return -1;
  // Ownership starts here, since avformat_open_input frees the context itself when it fails. From
  // this point every early return closes the input.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
      raw, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return -1;
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), type, -1, -1, &codec, 0);
  if (stream < 0) return -1;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  avcodec_parameters_to_context(context.get(), format->streams[stream]->codecpar);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return -1;
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                        [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                     [](AVFrame* f) { av_frame_free(&f); });
  int frames = 0;
  // One packet may yield no frame or several, so this takes frames until the decoder has none
  // ready. The same frame object is refilled each time, so `on_frame` must copy whatever it wants
  // to keep.
  auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
      on_frame(*frame);
      ++frames;
    }
  };
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) avcodec_send_packet(context.get(), packet.get());
    // The decoder keeps its own reference to the data, so the packet can be released before the
    // frames are taken.
    av_packet_unref(packet.get());
    drain();
  }
  // A null packet tells the decoder that the input has ended. Without it, frames that the decoder
  // still holds back would be missing from the count.
  avcodec_send_packet(context.get(), nullptr);
  drain();
  return frames;
}

uint8_t plane(const AVFrame& frame, int index, int x, int y) {
  // A row may be padded, so rows are `linesize` bytes apart, not the picture width. Coordinates
  // count samples of the chosen plane; in yuv420p the chroma planes have half the width and half
  // the height.
  return frame.data[index][static_cast<ptrdiff_t>(y) * frame.linesize[index] + x];
}

// The limited-range luma of a full-range value.
double limited_luma(double full) { return 16 + 219.0 / 255 * full; }

// A half-open rectangle: x = 10 with width = 5 covers columns 10 to 14. The default, with zero
// width and height, contains no point, so bounds missing from a manifest put every pixel outside.
struct Bounds {
  uint64_t x = 0, y = 0, width = 0, height = 0;
  bool contains(uint64_t px, uint64_t py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

Bounds content_bounds(const support::json::Value& manifest) {
  return {manifest_integer(manifest, "contentBounds", "x"),
          manifest_integer(manifest, "contentBounds", "y"),
          manifest_integer(manifest, "contentBounds", "width"),
          manifest_integer(manifest, "contentBounds", "height")};
}

// What a clip's plan says, found by its video id.
const ClipPlan& planned(const Plan& plan, const std::string& video_id) {
  for (const ClipPlan& clip : plan.clips)
    if (clip.video_id == video_id) return clip;
  // The failure is recorded, and the first clip is returned only to give the caller a valid
  // reference. The plan must therefore hold at least one clip.
  ADD_FAILURE() << "no planned clip " << video_id;
  return plan.clips.front();
}

// ---- Pose graph ----

struct Edge {
  // Poses are held by name, so that edges from a plan and edges from a parsed catalog fit the same
  // check.
  std::string id, from, to;
  bool loop;
};

// Every pose can be reached from the initial pose and leads back to it, and
// every pose has a loop that is not a sound event.
void expect_connected_with_quiet_loops(const std::vector<Edge>& edges, const std::string& initial,
                                       const std::set<std::string>& barking) {
  std::set<std::string> poses, quiet_loops;
  // The backward map holds every edge reversed. Reaching all poses along it from the initial pose
  // means that each of them can get back there; with the forward walk, this proves that any pose
  // leads to any other.
  std::map<std::string, std::set<std::string>> forward, backward;
  for (const Edge& e : edges) {
    poses.insert(e.from);
    poses.insert(e.to);
    if (e.loop && !barking.count(e.id)) quiet_loops.insert(e.from);
    forward[e.from].insert(e.to);
    backward[e.to].insert(e.from);
  }
  EXPECT_TRUE(poses.count(initial));
  // Equal sets mean that no pose lacks a quiet loop. A pose whose loops all bark would be in
  // `poses` but not in `quiet_loops`.
  EXPECT_EQ(quiet_loops, poses);
  // A breadth-first walk over each map in turn. A pose is queued only when it is first seen, so
  // loops and cycles cannot keep the walk going.
  for (auto* graph : {&forward, &backward}) {
    std::set<std::string> seen = {initial};
    std::queue<std::string> next;
    next.push(initial);
    while (!next.empty()) {
      for (const std::string& to : (*graph)[next.front()])
        if (seen.insert(to).second) next.push(to);
      next.pop();
    }
    EXPECT_EQ(seen, poses);
  }
}

TEST(SampleContentPlan, EveryCountIsAConnectedPoseGraphWithAQuietLoopAtEveryPose) {
  // The counts cover each shape of plan: 1 to 3 give one pose, 4 and 5 two, and 6 or more three.
  // With three poses, 6 holds just the loops and the cycle, 9 adds all the reverse transitions,
  // and 10 is the first with an extra loop, which barks.
  for (size_t count : {1, 2, 3, 4, 5, 6, 7, 9, 10, 25}) {
    SCOPED_TRACE(count);
    const Plan plan = plan_clips(count, 7);
    ASSERT_EQ(plan.clips.size(), count);
    std::vector<Edge> edges;
    std::set<std::string> ids, barking;
    for (const ClipPlan& clip : plan.clips) {
      EXPECT_TRUE(ids.insert(clip.video_id).second) << clip.video_id;
      EXPECT_EQ(clip.loop(), clip.start == clip.end);
      if (clip.bark) {
        barking.insert(clip.video_id);
        // The bark must end before the clip does. A 24-frame transition lasts 1000 ms and its bark
        // ends at 520 + 260 = 780 ms; a 48-frame loop lasts 2000 ms and its bark ends at 1160 ms.
        EXPECT_LE(clip.bark->start_ms + clip.bark->length_ms, clip.duration_ms());
      }
      edges.push_back({clip.video_id, std::string(pose_name(clip.start)),
                       std::string(pose_name(clip.end)), clip.loop()});
    }
    expect_connected_with_quiet_loops(edges, std::string(pose_name(plan.initial)), barking);

    // The tour is a closed walk through every pose.
    std::set<Pose> visited;
    // Each clip must start in the pose where the one before it ended. Only end poses are
    // collected, which is enough because a closed walk also ends in its first pose.
    Pose at = plan.initial;
    for (const std::string& id : plan.tour) {
      const ClipPlan& clip = planned(plan, id);
      EXPECT_EQ(clip.start, at) << id;
      at = clip.end;
      visited.insert(at);
    }
    EXPECT_EQ(at, plan.initial);
    // The number of poses is half the count, kept between 1 and 3: 1 for a count of 1, 2 for 5 and
    // 3 for 25.
    EXPECT_EQ(visited.size(), std::min<size_t>(std::max<size_t>(count / 2, 1), 3));
  }
}

// ---- Generated content ----

class SampleContent : public ::testing::Test {
 protected:
  // One generation of the default content serves every test.
  static void SetUpTestSuite() {
    av_log_set_level(AV_LOG_ERROR);
    folder_ = new fs::path(fresh_folder("seed"));
    // A failure is kept in `error_` rather than asserted here, so that SetUp() can report it for
    // each test. Exactly one of `id_` and `error_` is set afterwards.
    auto id = generate(*folder_, Options{});
    if (id.ok())
      id_ = new std::string(*id);
    else
      error_ = new std::string(id.error());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
    delete id_;
    delete error_;
    id_ = error_ = nullptr;
  }
  // The message is evaluated only when the assertion fails, and `error_` is set in just that case.
  // The assertion also stops the test body from running without content.
  void SetUp() override { ASSERT_NE(id_, nullptr) << *error_; }

  static const fs::path& folder() { return *folder_; }
  static fs::path assets() { return *folder_ / kAssetsFolder; }

  // The clip's descriptor, built from its manifest as installing builds it.
  static model::Descriptor descriptor_of(const model::Clip& clip) {
    auto d = model::descriptor(clip, read_all(assets() / clip.manifest));
    EXPECT_TRUE(d.ok()) << clip.video_id;
    return d.ok() ? *d : model::Descriptor{};
  }

  static fs::path clip_file(const model::Clip& clip, std::string_view name) {
    // Manifest paths are relative to the assets folder, and a clip's media files lie beside its
    // manifest.
    return assets() / fs::path(clip.manifest).parent_path() / name;
  }

  static fs::path* folder_;
  static std::string* id_;
  static std::string* error_;
};

fs::path* SampleContent::folder_ = nullptr;
std::string* SampleContent::id_ = nullptr;
std::string* SampleContent::error_ = nullptr;

TEST_F(SampleContent, CatalogParsesAndEveryClipBuildsADescriptorOnOneCanvas) {
  const std::string bytes = read_all(folder() / kCatalogFile);
  // The id that generate() returns is the digest of the catalog file's exact bytes, so any change
  // to the file gives another id.
  EXPECT_EQ(*id_, files::digest(bytes));
  EXPECT_TRUE(check_content(folder()).ok());
  const model::Catalog catalog = read_catalog(folder());
  ASSERT_EQ(catalog.clips.size(), Options{}.clips);
  // Parsing and writing again must reproduce the file byte for byte, which shows that the parser
  // drops nothing and that the file is already in the writer's own form.
  EXPECT_EQ(model::write_catalog(catalog), bytes);

  // Each clip's canvas and anchor are collected as JSON text with sorted keys, so that key order
  // makes no difference. A set that ends with one entry means that all clips agree.
  std::set<std::string> canvases, anchors;
  for (const model::Clip& clip : catalog.clips) {
    SCOPED_TRACE(clip.video_id);
    EXPECT_GE(clip.files.size(), 2u);
    EXPECT_EQ(files::digest(read_all(assets() / clip.manifest)), clip.manifest_sha256);
    const model::Descriptor d = descriptor_of(clip);
    EXPECT_NE(d.video_hash, d.poster_hash);
    canvases.insert(
        support::json::write(*model::member(&d.manifest, "canvas"), support::json::Order::Sorted));
    anchors.insert(
        support::json::write(*model::member(&d.manifest, "anchor"), support::json::Order::Sorted));
    // The encoded frame holds the colour and alpha pictures side by side, hence twice the canvas
    // width.
    EXPECT_EQ(manifest_integer(d.manifest, "encoded", "width"),
              2 * manifest_integer(d.manifest, "canvas", "width"));
  }
  EXPECT_EQ(canvases.size(), 1u);
  EXPECT_EQ(anchors.size(), 1u);
}

TEST_F(SampleContent, SeedIsAConnectedPoseGraphWithItsTourAndPolicy) {
  const model::Catalog catalog = read_catalog(folder());
  std::vector<Edge> edges;
  std::set<std::string> barking;
  std::map<std::string, const model::Clip*> by_id;
  for (const model::Clip& clip : catalog.clips) {
    edges.push_back({clip.video_id, clip.start_pose, clip.end_pose, clip.kind == "loop"});
    if (clip.sound.is_event()) barking.insert(clip.video_id);
    // The pointers stay valid because `catalog` is const and outlives the map.
    by_id[clip.video_id] = &clip;
  }
  expect_connected_with_quiet_loops(edges, catalog.initial_pose, barking);
  // The default six clips include the whole three-pose cycle, where sit-to-stand and lie-to-sit
  // bark.
  EXPECT_FALSE(barking.empty());
  ASSERT_TRUE(catalog.home_audio_policy);
  EXPECT_TRUE(catalog.home_audio_policy->valid());

  ASSERT_EQ(catalog.test_routes.size(), 1u);
  const model::Route& route = catalog.test_routes[0];
  std::string pose = route.start_pose;
  for (const std::string& id : route.video_ids) {
    // Asserted before the lookups below, because operator[] would insert a null pointer for an
    // unknown id.
    ASSERT_TRUE(by_id.count(id)) << id;
    EXPECT_EQ(by_id[id]->start_pose, pose) << id;
    pose = by_id[id]->end_pose;
  }
  EXPECT_EQ(pose, route.start_pose);
}

// Each frame is compared with the picture it was encoded from: the alpha
// half is grey (neutral chroma) and carries the alpha, the colour half
// carries the drawing, and nothing shows outside the content bounds.
TEST_F(SampleContent, VideosDecodeToTheirFrameCountsInThePackedLayout) {
  const model::Catalog catalog = read_catalog(folder());
  // The same count and seed as in the fixture's generation, so the redrawn pictures are those that
  // were encoded.
  const Plan plan = plan_clips(Options{}.clips, Options{}.seed);
  const Look look = look_for(Options{}.seed);
  for (const model::Clip& clip : catalog.clips) {
    SCOPED_TRACE(clip.video_id);
    const model::Descriptor d = descriptor_of(clip);
    const int side = static_cast<int>(manifest_integer(d.manifest, "canvas", "width"));
    const Bounds bounds = content_bounds(d.manifest);
    const ClipPlan& source = planned(plan, clip.video_id);

    FrameDrawer drawer(look, side);
    // Counts decoded frames to choose the picture to redraw. This works because the video has no
    // reordered frames: the nth decoded frame is the nth drawn one.
    uint32_t index = 0;
    double alpha_error = 0, colour_error = 0;
    size_t alpha_samples = 0, colour_samples = 0;
    int worst_chroma = 0, worst_outside = 0;
    const int frames =
        decode(clip_file(clip, "video.mp4"), AVMEDIA_TYPE_VIDEO, [&](const AVFrame& f) {
          // A failed ASSERT inside the callback leaves only the callback; decoding goes on with
          // the next frame.
          ASSERT_EQ(f.format, AV_PIX_FMT_YUV420P);
          ASSERT_EQ(f.width, 2 * side);
          ASSERT_EQ(f.height, side);
          const Image& drawn = drawer.draw(source, index++);
          for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
              const uint8_t* p = drawn.pixel(x, y);
              // The alpha picture starts at column `side`. Its luma is in limited range, so alpha
              // 0 is expected as 16 and alpha 255 as 235.
              const int alpha = plane(f, 0, side + x, y);
              alpha_error += std::abs(alpha - limited_luma(p[3]));
              ++alpha_samples;
              // Black is 16 in limited range, so this is how far a pixel outside the bounds rises
              // above fully transparent.
              if (!bounds.contains(x, y)) worst_outside = std::max(worst_outside, alpha - 16);
              // Colour is compared only where the picture is fully opaque; the test makes no
              // demand on the colour half elsewhere.
              if (p[3] == 255) {
                // The BT.709 luma weights, which add up to 1: white gives 255, and limited_luma()
                // turns that into 235.
                const double luma = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
                colour_error += std::abs(plane(f, 0, x, y) - limited_luma(luma));
                ++colour_samples;
              }
            }
          }
          // Chroma planes have half the size both ways, so the alpha half begins at column side /
          // 2. For a side of 512 the plane is 512 by 256 and the alpha half is columns 256 to 511.
          // A value of 128 is neutral, that is, grey.
          for (int y = 0; y < side / 2; ++y)
            for (int x = side / 2; x < side; ++x)
              worst_chroma = std::max({worst_chroma, std::abs(plane(f, 1, x, y) - 128),
                                       std::abs(plane(f, 2, x, y) - 128)});
        });
    // An unreadable file gives -1, which becomes a huge unsigned value here and fails the
    // comparison.
    EXPECT_EQ(static_cast<uint64_t>(frames), manifest_integer(d.manifest, "timing", "frameCount"));
    EXPECT_EQ(static_cast<uint32_t>(frames), source.frames);
    // Guards both divisions below, since a colour sample is only ever counted after an alpha
    // sample.
    ASSERT_GT(colour_samples, 0u);
    // Averages in 8-bit levels: a swapped half, a shifted frame or another
    // drawing is off by tens of levels.
    EXPECT_LT(alpha_error / alpha_samples, 1.0);
    EXPECT_LT(colour_error / colour_samples, 4.0);
    // Chroma and stray alpha are held to their worst single sample, because an average would hide
    // a small patch.
    EXPECT_LE(worst_chroma, 2);
    EXPECT_LE(worst_outside, 2);
  }
}

TEST_F(SampleContent, PosterIsTheFirstFrameWithItsTransparency) {
  const model::Catalog catalog = read_catalog(folder());
  const Plan plan = plan_clips(Options{}.clips, Options{}.seed);
  const Look look = look_for(Options{}.seed);
  for (const model::Clip& clip : catalog.clips) {
    SCOPED_TRACE(clip.video_id);
    FrameDrawer drawer(look, kCanvasSide);
    const Image& drawn = drawer.draw(planned(plan, clip.video_id), 0);
    std::vector<uint8_t> decoded;
    const int frames =
        decode(clip_file(clip, "poster.png"), AVMEDIA_TYPE_VIDEO, [&](const AVFrame& f) {
          ASSERT_EQ(f.format, AV_PIX_FMT_RGBA);
          ASSERT_EQ(f.width, kCanvasSide);
          // Copies 4 * width bytes of each row and leaves out any padding, to match the tightly
          // packed `rgba`.
          for (int y = 0; y < f.height; ++y)
            decoded.insert(decoded.end(), f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0],
                           f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0] + 4 * f.width);
        });
    EXPECT_EQ(frames, 1);
    // PNG is lossless, so equality is exact. Comparing inside EXPECT_TRUE keeps a failure from
    // printing both pixel buffers.
    EXPECT_TRUE(decoded == drawn.rgba);
    EXPECT_EQ(drawn.pixel(0, 0)[3], 0);
  }
}

TEST_F(SampleContent, SoundSitsInsideTheClipsSegments) {
  const model::Catalog catalog = read_catalog(folder());
  size_t sounding = 0;
  for (const model::Clip& clip : catalog.clips) {
    SCOPED_TRACE(clip.video_id);
    const model::Descriptor d = descriptor_of(clip);
    const support::json::Value* audio = model::member(&d.manifest, "audio");
    // A quiet clip has no audio entry in its manifest and just two files, so there is nothing to
    // decode.
    if (!clip.sound.is_event()) {
      EXPECT_EQ(audio, nullptr);
      EXPECT_EQ(clip.files.size(), 2u);
      continue;
    }
    ++sounding;
    ASSERT_NE(audio, nullptr);
    const std::string name(model::member(audio, "file")->text());
    // The track may start later or earlier than the video; this offset turns a position in the
    // track into a time in the clip.
    const double offset = manifest_number(d.manifest, "audio", "startTimeSeconds");
    const double duration = *d.duration_seconds();
    ASSERT_FALSE(clip.sound.segments.empty());

    double loudest_inside = 0, loudest_outside = 0, latest = 0;
    // Runs on across audio frames, so it is the position in the whole track. The sample numbered
    // kSampleRate / 2 lies half a second after `offset`.
    size_t sample = 0;
    const int frames = decode(clip_file(clip, name), AVMEDIA_TYPE_AUDIO, [&](const AVFrame& f) {
      ASSERT_EQ(f.format, AV_SAMPLE_FMT_FLTP);
      ASSERT_EQ(f.sample_rate, kSampleRate);
      const float* samples = reinterpret_cast<const float*>(f.data[0]);
      for (int i = 0; i < f.nb_samples; ++i, ++sample) {
        const double at = offset + static_cast<double>(sample) / kSampleRate;
        const double level = std::abs(samples[i]);
        bool inside = false;
        // Both ends of a segment count as inside, and one matching segment is enough.
        for (const auto& s : clip.sound.segments)
          inside = inside || (at >= s.start_time_second && at <= s.end_time_second);
        double& loudest = inside ? loudest_inside : loudest_outside;
        loudest = std::max(loudest, level);
        latest = at;
      }
    });
    EXPECT_GT(frames, 0);
    // `latest` is the time of the last decoded sample: the track must run to within 50 ms of the
    // clip's end, even where the bark stops much earlier.
    EXPECT_NEAR(latest, duration, 0.05);
    // The two limits are a factor of 20 apart: a bark must be clearly heard inside its segments,
    // while outside them only faint coding noise is allowed.
    EXPECT_GT(loudest_inside, 0.2);
    EXPECT_LT(loudest_outside, 0.01);
  }
  // Without this, content with no sounding clip would pass with none of the audio checks run.
  EXPECT_GT(sounding, 0u);
}

TEST_F(SampleContent, SameSeedGivesTheSameBytesAndAnotherSeedOtherContent) {
  const fs::path again = fresh_folder("again");
  auto id = generate(again, Options{});
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, *id_);
  std::vector<fs::path> first, second;
  // Paths are taken relative to each root so that the two trees can be compared, and sorted below
  // because directory iteration has no fixed order.
  for (const auto& e : fs::recursive_directory_iterator(folder()))
    first.push_back(fs::relative(e.path(), folder()));
  for (const auto& e : fs::recursive_directory_iterator(again))
    second.push_back(fs::relative(e.path(), again));
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, second);
  for (const fs::path& p : first) {
    // The lists hold folders too; only regular files have bytes to compare.
    if (fs::is_regular_file(folder() / p)) {
      EXPECT_TRUE(read_all(folder() / p) == read_all(again / p)) << p;
    }
  }

  // Generates over the content already in `again`. The clip count stays at the default of six, so
  // only the seed can account for the different id.
  auto other = generate(again, Options{.clips = 6, .seed = 2});
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_NE(*other, *id_);
  fs::remove_all(again);
}

TEST_F(SampleContent, SeedInstallsAsTheActiveCatalogOfANewLibrary) {
  const fs::path root = fresh_folder("library");
  {
    // The library lives in an inner block, so it is closed before its folder is removed.
    auto library = local_content::Library::open(root.string(), (folder() / kCatalogFile).string(),
                                                assets().string());
    ASSERT_TRUE(library.ok()) << library.error().message();
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(library->db(), "SELECT id FROM catalogs WHERE active=1", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    std::vector<std::string> active;
    while (sqlite3_step(statement) == SQLITE_ROW)
      active.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    // Comparing the whole list also fails when a second catalog is active or when none is.
    EXPECT_EQ(active, std::vector<std::string>{*id_});
  }
  fs::remove_all(root);
}

TEST(SampleContentOutput, RegenerationReplacesTheContentAndLeavesOtherFilesAlone) {
  av_log_set_level(AV_LOG_ERROR);
  const fs::path output = fresh_folder("again");
  // One file lies where generated clips go and the other beside the generated entries: the first
  // must vanish and the second survive.
  write_text(output / kAssetsFolder / "old-clip" / "video.mp4", "old");
  write_text(output / "notes.txt", "mine");

  auto id = generate(output, Options{.clips = 2, .seed = 3});
  ASSERT_TRUE(id.ok()) << id.error();
  std::set<std::string> entries, clips;
  for (const auto& e : fs::directory_iterator(output)) entries.insert(e.path().filename());
  for (const auto& e : fs::directory_iterator(output / kAssetsFolder))
    clips.insert(e.path().filename());
  // Comparing whole sets also catches temporary files or folders left behind by the generation.
  EXPECT_EQ(entries, (std::set<std::string>{kAssetsFolder, kCatalogFile, "notes.txt"}));
  // Two clips make a plan with a single pose, so the second clip is another sit loop and not a
  // transition. Each clip's folder bears its video id.
  EXPECT_EQ(clips, (std::set<std::string>{"sit-loop-1", "sit-loop-2"}));
  EXPECT_EQ(read_all(output / "notes.txt"), "mine");
  EXPECT_EQ(*id, files::digest(read_all(output / kCatalogFile)));
  fs::remove_all(output);
}

TEST(SampleContentOutput, FolderThatCannotBeCreatedFailsWithItsPath) {
  const fs::path file = fresh_folder("file");
  write_text(file, "x");
  // The parent of this path is a regular file, so no folder can be created below it, whatever the
  // user's rights.
  auto id = generate(file / "seed", Options{});
  ASSERT_FALSE(id.ok());
  EXPECT_NE(id.error().find((file / "seed").string()), std::string::npos) << id.error();
  fs::remove(file);
}

TEST(SampleContentArguments, AreReadOrRefusedWithAReason) {
  struct Case {
    // The defaults below are the expected values when an option is absent, so a case names only
    // what it changes.
    std::vector<const char*> args;
    std::string error;  // empty when the arguments are read
    size_t clips = 6;
    uint64_t seed = 1;
    int side = kCanvasSide;
  };
  // The cases sit on the edges of each range: sides 2048 and 2050, clip counts 4096 + 1 and 0, and
  // the largest 64-bit seed and the number after it. A number that reads well but is out of range
  // gets the range message; text that cannot be read as an unsigned number gets "Invalid value".
  // The output folder may come before or after the options.
  const Case cases[] = {
      {{"out", "--side", "512"}, "", 6, 1, 512},
      {{"out", "--side", "2048"}, "", 6, 1, 2048},
      {{"out", "--side", "255"}, "The canvas side must be even, from 2 to 2048"},
      {{"out", "--side", "0"}, "The canvas side must be even, from 2 to 2048"},
      {{"out", "--side", "2050"}, "The canvas side must be even, from 2 to 2048"},
      {{"out"}, ""},
      {{"out", "--clips", "12", "--seed", "18446744073709551615"}, "", 12, UINT64_MAX},
      {{"--seed", "0", "out"}, "", 6, 0},
      {{}, "Missing the output folder"},
      {{"out", "other"}, "Unexpected argument: other"},
      {{"out", "--frames", "3"}, "Unknown option: --frames"},
      {{"out", "--clips"}, "Missing value for --clips"},
      {{"out", "--clips", "0"}, "The clip count must be from 1 to 4096"},
      {{"out", "--clips", "4097"}, "The clip count must be from 1 to 4096"},
      {{"out", "--clips", "-1"}, "Invalid value for --clips: -1"},
      {{"out", "--seed", "12x"}, "Invalid value for --seed: 12x"},
      {{"out", "--seed", "18446744073709551616"}, "Invalid value for --seed: 18446744073709551616"},
      {{"out", "--seed", ""}, "Invalid value for --seed: "},
      {{"out", "--seed", "1", "--seed", "2"}, "Repeated option: --seed"},
  };
  for (const Case& c : cases) {
    // The first element stands for the program name, as in main(), and is not read as the output
    // folder.
    std::vector<const char*> argv = {"kelbo-sample-content"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto read = parse_arguments(static_cast<int>(argv.size()), argv.data());
    if (!c.error.empty()) {
      // Unlike EXPECT, this ends the whole test, since error() has no meaning on a successful
      // result.
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->output, "out");
    EXPECT_EQ(read->options.clips, c.clips);
    EXPECT_EQ(read->options.seed, c.seed);
    EXPECT_EQ(read->options.side, c.side);
  }
}

}  // namespace
}  // namespace sample_content
