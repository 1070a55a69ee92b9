/*
 * Turns a seed and a clip count into a folder of encoded clips and the catalog that describes
 * them. generate() builds everything in a staging folder: write_assets() plans the clips, and
 * write_clip() draws, encodes and hashes each one and returns its catalog record. The digests form
 * a chain, from media files to clip manifest, manifest to catalog and catalog to returned id, so
 * each level must be complete before the next is written. check_content() rereads the staged files
 * along that chain, and they move into the output folder only if it succeeds. parse_arguments()
 * turns a command line into the options.
 */
#include "generate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "bark.h"
#include "figure.h"
#include "local-content/catalog.h"
#include "local-content/descriptor.h"
#include "local-content/files.h"
#include "local-content/model.h"
#include "local-content/packed_manifest.h"
#include "support/json.h"

namespace sample_content {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
namespace model = local_content::model;
namespace files = local_content::files;
using companion_core::sound::AudioPolicy;
using companion_core::sound::BarkSegment;
using companion_core::sound::Sound;

constexpr char kStaging[] = ".partial";
constexpr char kManifestFile[] = "manifest.json";
constexpr char kVideoFile[] = "video.mp4";
constexpr char kPosterFile[] = "poster.png";
constexpr char kAudioFile[] = "audio.m4a";
constexpr char kCutout[] = "main";
// A bark's segment reaches a little beyond its samples, for the spread of
// the audio codec's transform.
constexpr uint32_t kSegmentMarginMs = 30;
// Content bounds reach a little beyond the drawn pixels, for the spread of
// the video codec's transform.
constexpr int kBoundsMargin = 4;
// Barking loops are played less often than quiet ones.
constexpr int32_t kQuietWeight = 60;
constexpr int32_t kBarkingLoopWeight = 20;
constexpr AudioPolicy kHomePolicy = {2, 2, 1, 4, 6, 2};

// Converts the content library's result, whose error is an object with a message, into this tool's
// result, whose error is text. The context goes in front, so a failure reads "context: message"
// and names the file or clip concerned.
template <class T>
Result<T> lifted(local_content::Result<T> r, std::string_view context) {
  if (r.ok()) return std::move(r).value();
  return support::fail(std::string(context) + ": " + r.error().message());
}

Result<void> lifted(local_content::Result<void> r, std::string_view context) {
  if (r.ok()) return {};
  return support::fail(std::string(context) + ": " + r.error().message());
}

support::Failure<std::string> os_failure(const fs::path& path, const std::error_code& ec) {
  return support::fail(path.string() + ": " + ec.message());
}

// The smallest rectangle holding every pixel that is not transparent in any
// frame of the clip.
class Coverage {
 public:
  // Starts inside out, with the minimum at the far edge and the maximum at 0, so the first pixel
  // found sets all four edges.
  explicit Coverage(int side) : side_(side), x0_(side), y0_(side) {}

  // Widens the rectangle to take in one more frame. The picture must have the side given to the
  // constructor. Any alpha above 0 counts, so faint edge pixels are covered too.
  void add(const Image& picture) {
    for (int y = 0; y < side_; ++y) {
      const uint8_t* row = picture.pixel(0, y);
      for (int x = 0; x < side_; ++x)
        if (row[x * 4 + 3] != 0) {
          x0_ = std::min(x0_, x);
          y0_ = std::min(y0_, y);
          // The right and bottom edges are exclusive, hence the + 1: a lone pixel at x = 10 gives
          // the range 10 to 11, which is one pixel wide.
          x1_ = std::max(x1_, x + 1);
          y1_ = std::max(y1_, y + 1);
        }
    }
  }

  // With the margin, inside the canvas: x, y, width, height.
  std::array<int, 4> bounds() const {
    // The margin is clamped to the canvas. On a canvas of 256, a lone pixel at (10, 20) gives x 6
    // to 15 and y 16 to 25, so the result is {6, 16, 9, 9}.
    const int x0 = std::max(x0_ - kBoundsMargin, 0), y0 = std::max(y0_ - kBoundsMargin, 0);
    const int x1 = std::min(x1_ + kBoundsMargin, side_), y1 = std::min(y1_ + kBoundsMargin, side_);
    return {x0, y0, x1 - x0, y1 - y0};
  }

 private:
  int side_;
  int x0_, y0_, x1_ = 0, y1_ = 0;
};

// One of a clip's files as its manifest and the catalog record it.
struct WrittenFile {
  // Relative to the clip's own folder. The manifest uses it as it is, while the catalog record
  // puts the clip's id in front.
  std::string name;
  uint64_t bytes = 0;
  std::string sha256;
};

// Reads a finished file back from disk, so size and digest describe the bytes that are really
// there. Call it only after the file's writer has finished.
Result<WrittenFile> written(const fs::path& folder, const std::string& name) {
  KELBO_ASSIGN_OR_RETURN(auto bytes,
                         lifted(files::read(folder / name, UINT64_MAX), (folder / name).string()));
  return WrittenFile{name, bytes.size(), files::digest(bytes)};
}

// Writes a whole object as a member's value, so the caller must have written the key just before.
void rect(json::Writer& out, int x, int y, int width, int height) {
  out.begin_object();
  out.key("x").integer(x).key("y").integer(y);
  out.key("width").integer(width).key("height").integer(height);
  out.end_object();
}

// Describes the layout that PackedVideoWriter encodes, so the two have to change together. The
// manifest does not list itself among the files: its own digest goes into the catalog record
// instead.
std::string packed_manifest(const ClipPlan& clip, int side, const std::array<int, 4>& bounds,
                            const std::vector<WrittenFile>& files) {
  json::Writer out;
  out.begin_object();
  out.key("schema").string("wendu.packed-alpha.v1");
  out.key("video").string(kVideoFile);
  out.key("poster").string(kPosterFile);
  out.key("canvas").begin_object().key("width").integer(side).key("height").integer(side);
  out.end_object();
  out.key("encoded").begin_object();
  out.key("width").integer(kPackedWidthFactor * side).key("height").integer(side);
  out.key("codec").string("h264").key("pixelFormat").string("yuv420p");
  out.key("colorMatrix").string("bt709").key("colorRange").string("limited");
  out.end_object();
  out.key("regions").begin_object();
  out.key("coordinateOrigin").string("top-left").key("unit").string("pixels");
  // The two regions lie side by side and are equally large. For a side of 256, colour starts at x
  // = 0 and alpha at x = 256, both at y = 0.
  out.key("rgb");
  rect(out, 0, 0, side, side);
  out.key("alpha");
  rect(out, side, 0, side, side);
  out.end_object();
  out.key("timing").begin_object();
  out.key("fpsNumerator").integer(kFps).key("fpsDenominator").integer(1);
  out.key("frameCount").integer(clip.frames).key("startTimeSeconds").integer(0);
  out.end_object();
  out.key("alpha").begin_object();
  out.key("mode").string("straight").key("shaderOutput").string("premultiplied");
  out.end_object();
  out.key("contentBounds");
  rect(out, bounds[0], bounds[1], bounds[2], bounds[3]);
  out.key("anchor").begin_object().key("x").floating(kAnchorX).key("y").floating(kAnchorY);
  out.end_object();
  if (clip.bark) {
    // The soundtrack runs with the picture from its first frame.
    out.key("audio").begin_object();
    out.key("file").string(kAudioFile).key("startTimeSeconds").integer(0);
    out.key("durationSeconds").floating(clip.duration_ms() / 1000.0);
    out.end_object();
  }
  // Keyed by file name, in the order in which write_clip() collected them.
  out.key("files").begin_object();
  for (const WrittenFile& file : files) {
    out.key(file.name).begin_object();
    out.key("bytes").unsigned_integer(file.bytes).key("sha256").string(file.sha256);
    out.end_object();
  }
  out.end_object();
  out.end_object();
  return out.take();
}

// Describes a clip's bark as one segment, in seconds from the clip's start. A clip without a bark
// gets no segments and no event kind.
Sound sound_of(const ClipPlan& clip) {
  Sound sound;
  sound.has_sound = clip.bark.has_value();
  if (!clip.bark) return sound;
  const Bark& bark = *clip.bark;
  sound.event_kind = "barking";
  // The times are unsigned, so a bark that starts within the margin must be caught before
  // subtracting: a start of 20 ms gives 0 instead of wrapping round to a huge number.
  const uint32_t from = bark.start_ms > kSegmentMarginMs ? bark.start_ms - kSegmentMarginMs : 0;
  const uint32_t to =
      std::min(bark.start_ms + bark.length_ms + kSegmentMarginMs, clip.duration_ms());
  // A bark at 500 ms that lasts 200 ms becomes the segment 0.47 to 0.73, provided the clip is at
  // least 730 ms long.
  sound.segments.push_back(BarkSegment{from / 1000.0, to / 1000.0});
  return sound;
}

Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
  return lifted(files::persist(path, bytes), path.string());
}

// Draws, encodes and describes one clip below `assets`.
Result<model::Clip> write_clip(const fs::path& assets, const ClipPlan& clip, const Look& look,
                               uint64_t seed, int side) {
  const fs::path folder = assets / clip.video_id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return os_failure(folder, ec);

  KELBO_ASSIGN_OR_RETURN(auto video,
                         PackedVideoWriter::open(folder / kVideoFile, side, clip.frames));
  Coverage coverage(side);
  FrameDrawer drawer(look, side);
  // One pass over the frames feeds both the encoder and the content bounds, so the bounds match
  // exactly the pictures that were encoded. The first frame also becomes the poster.
  for (uint32_t i = 0; i < clip.frames; ++i) {
    const Image& picture = drawer.draw(clip, i);
    coverage.add(picture);
    KELBO_TRY(video.write(picture));
    if (i == 0) KELBO_TRY(write_png(folder / kPosterFile, picture));
  }
  // The movie has to be finished before written() hashes it below, or the recorded size and digest
  // would not match the final file.
  KELBO_TRY(video.finish());
  if (clip.bark) KELBO_TRY(write_aac(folder / kAudioFile, soundtrack(clip, seed)));

  // Lists just the files this clip really has: a name without a file would make written() fail.
  std::vector<std::string> names = {kVideoFile, kPosterFile};
  if (clip.bark) names.push_back(kAudioFile);
  std::vector<WrittenFile> media;
  for (const std::string& name : names) {
    KELBO_ASSIGN_OR_RETURN(auto file, written(folder, name));
    media.push_back(std::move(file));
  }
  // This same string is saved and, further down, hashed for the catalog. check_content() later
  // compares that digest with what is on disk.
  const std::string manifest = packed_manifest(clip, side, coverage.bounds(), media);
  KELBO_TRY(write_bytes(folder / kManifestFile, manifest));

  model::Clip record;
  record.video_id = clip.video_id;
  record.cutout_variant_id = kCutout;
  record.start_pose = pose_name(clip.start);
  record.end_pose = pose_name(clip.end);
  record.kind = clip.loop() ? "loop" : "transition";
  // Barking loops get 20. Quiet loops get 60, and so do transitions, whether they bark or not.
  record.base_weight = clip.loop() && clip.bark ? kBarkingLoopWeight : kQuietWeight;
  record.sound = sound_of(clip);
  // Catalog paths are relative to the assets folder and use "/" on every platform. check_content()
  // resolves them against that folder.
  record.manifest = clip.video_id + "/" + kManifestFile;
  record.manifest_sha256 = files::digest(manifest);
  for (const WrittenFile& file : media)
    record.files.push_back({clip.video_id + "/" + file.name, file.bytes, file.sha256});
  return record;
}

// Writes the clips in plan order and stops at the first failure. The catalog lists them in the
// same order, which keeps its bytes repeatable.
Result<model::Catalog> write_assets(const fs::path& assets, const Options& options) {
  const Plan plan = plan_clips(options.clips, options.seed);
  const Look look = look_for(options.seed);
  model::Catalog catalog;
  catalog.schema = "kelbo.desktop.catalog.v1";
  catalog.catalog_id = "sample-" + std::to_string(options.seed);
  catalog.revision = "1";
  catalog.figure_id = 1;
  catalog.initial_pose = pose_name(plan.initial);
  for (const ClipPlan& clip : plan.clips) {
    KELBO_ASSIGN_OR_RETURN(auto record, write_clip(assets, clip, look, options.seed, options.side));
    // Set as soon as one clip has a sound event. Without such a clip the catalog keeps its default
    // policy.
    if (record.sound.is_event()) catalog.home_audio_policy = kHomePolicy;
    catalog.clips.push_back(std::move(record));
  }
  catalog.test_routes.push_back({"tour", catalog.initial_pose, plan.tour, true});
  return catalog;
}

// Moves `from` onto `to`, replacing whatever is there.
Result<void> replace(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The old target goes first because a folder cannot be renamed onto one that still has entries.
  // Removing a path that does not exist is no error, so a first run passes through here too.
  fs::remove_all(to, ec);
  if (!ec) fs::rename(from, to, ec);
  if (ec) return os_failure(to, ec);
  return {};
}

// Removes the staging folder however generation ends.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  // Not copyable: the destructor of a copy would delete the folder while the original still uses
  // it.
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  // Runs on early error returns as well as on success, when the content has already been moved
  // out. A destructor has no way to report a failure, so the error is dropped.
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The text of a manifest member for comparing clips: sorted, compact.
std::string shape_text(const json::Value& manifest, std::string_view key) {
  const json::Value* value = model::member(&manifest, key);
  // Sorting makes the order of keys irrelevant to the comparison. A missing member reads as
  // "null", so two clips that both lack it count as equal.
  return value ? json::write(*value, json::Order::Sorted) : "null";
}

// Accepts plain decimal digits and nothing else. "12x" fails because parsing stops before the end,
// "-1" and " 5" fail at their first character, and a number beyond 64 bits fails as out of range.
Result<uint64_t> read_number(std::string_view option, std::string_view text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return support::fail("Invalid value for " + std::string(option) + ": " + std::string(text));
  return value;
}

}  // namespace

Result<std::string> generate(const fs::path& output, const Options& options) {
  // Checked here as well as in parse_arguments(), since options can also be filled in directly by
  // a caller.
  if (options.clips < 1 || options.clips > kMaxClips)
    return support::fail("The clip count must be from 1 to " + std::to_string(kMaxClips));
  std::error_code ec;
  fs::create_directories(output, ec);
  if (ec) return os_failure(output, ec);
  // Staging lives inside the output folder, so that moving the results is a rename rather than a
  // copy.
  const StagingFolder staging(output / kStaging);
  // Clears what an interrupted run may have left behind, so stale files cannot mix with the new
  // ones.
  fs::remove_all(staging.path(), ec);
  if (!ec) fs::create_directories(staging.path() / kAssetsFolder, ec);
  if (ec) return os_failure(staging.path(), ec);

  KELBO_ASSIGN_OR_RETURN(auto catalog, write_assets(staging.path() / kAssetsFolder, options));
  const std::string bytes = model::write_catalog(catalog);
  KELBO_TRY(write_bytes(staging.path() / kCatalogFile, bytes));
  // Has to come before the first replace(): up to here nothing has touched the previous catalog or
  // assets.
  KELBO_TRY(check_content(staging.path()));

  // The assets move first, so the new catalog appears only once the files it names are in place.
  KELBO_TRY(replace(staging.path() / kAssetsFolder, output / kAssetsFolder));
  KELBO_TRY(replace(staging.path() / kCatalogFile, output / kCatalogFile));
  return files::digest(bytes);
}

// Stops at the first problem. It reads everything from disk and shares no state with the writing
// code, so it works on any content folder.
Result<void> check_content(const fs::path& folder) {
  const fs::path catalog_path = folder / kCatalogFile;
  KELBO_ASSIGN_OR_RETURN(
      auto bytes, lifted(files::read(catalog_path, model::kCatalogLimit), catalog_path.string()));
  KELBO_ASSIGN_OR_RETURN(auto catalog, lifted(model::parse_catalog(bytes), catalog_path.string()));
  const fs::path assets = folder / kAssetsFolder;
  std::optional<std::pair<std::string, std::string>> shape;
  for (const model::Clip& clip : catalog.clips) {
    const std::string context = "clip " + clip.video_id;
    KELBO_ASSIGN_OR_RETURN(auto manifest_path,
                           lifted(model::contained(assets, clip.manifest), context));
    KELBO_ASSIGN_OR_RETURN(auto manifest,
                           lifted(files::read(manifest_path, model::kManifestLimit), context));
    // Compared before the manifest is interpreted, so a changed manifest is reported as a mismatch
    // and not as some parsing error.
    if (files::digest(manifest) != clip.manifest_sha256)
      return support::fail(context + ": Manifest hash mismatch");
    KELBO_ASSIGN_OR_RETURN(auto descriptor, lifted(model::descriptor(clip, manifest), context));
    for (const model::FileRecord& file : clip.files) {
      KELBO_ASSIGN_OR_RETURN(auto path, lifted(model::contained(assets, file.path), context));
      KELBO_TRY(lifted(files::verify(path, file.sha256, file.bytes), context + ": " + file.path));
    }
    const std::pair<std::string, std::string> this_shape = {
        shape_text(descriptor.manifest, "canvas"), shape_text(descriptor.manifest, "anchor")};
    // The first clip sets the canvas and anchor that all later ones must match. A later clip that
    // differs is the one named in the error.
    if (!shape) shape = this_shape;
    if (*shape != this_shape)
      return support::fail(context + ": Catalog requires uniform canvas and anchor");
  }
  return {};
}

// The folder and the options may come in any order. Options that are not given keep the defaults
// from Options.
Result<Arguments> parse_arguments(int argc, const char* const* argv) {
  Arguments arguments;
  bool clips_seen = false, seed_seen = false, side_seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--clips" || arg == "--seed" || arg == "--side") {
      // Picks the flag that belongs to this option. It is a reference, so setting it below marks
      // the option as used.
      bool& seen = arg == "--clips" ? clips_seen : arg == "--seed" ? seed_seen : side_seen;
      if (seen) return support::fail("Repeated option: " + std::string(arg));
      seen = true;
      if (i + 1 == argc) return support::fail("Missing value for " + std::string(arg));
      // Takes the next argument as the value whatever it looks like, so in "--clips --seed" the
      // text "--seed" is rejected as a number and not read as an option.
      KELBO_ASSIGN_OR_RETURN(auto value, read_number(arg, argv[++i]));
      if (arg == "--seed") {
        arguments.options.seed = value;
      } else if (arg == "--side") {
        // The range is checked on the full 64-bit value, before the cast to int could cut it down
        // to something that looks valid.
        if (value < 2 || value > kMaxCanvasSide || value % 2 != 0)
          return support::fail("The canvas side must be even, from 2 to " +
                               std::to_string(kMaxCanvasSide));
        arguments.options.side = static_cast<int>(value);
      } else if (value < 1 || value > kMaxClips) {
        return support::fail("The clip count must be from 1 to " + std::to_string(kMaxClips));
      } else {
        arguments.options.clips = static_cast<size_t>(value);
      }
    } else if (arg.starts_with("-") && arg.size() > 1) {
      // A lone "-" is not treated as an option and is taken as the folder's name.
      return support::fail("Unknown option: " + std::string(arg));
    } else if (!arguments.output.empty()) {
      return support::fail("Unexpected argument: " + std::string(arg));
    } else {
      arguments.output = arg;
    }
  }
  // Also reached when the folder was given as an empty string.
  if (arguments.output.empty()) return support::fail(std::string("Missing the output folder"));
  return arguments;
}

}  // namespace sample_content
