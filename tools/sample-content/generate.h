// A sample content folder: "catalog.json", a catalog manifest of the
// procedurally drawn character's clips, and "assets/", one folder per clip
// with its packed-alpha manifest, video, poster and, for a clip that barks,
// its soundtrack. Both are written only after they pass the content
// library's own checks, and the same options always give the same bytes.
// Functions run on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "media.h"
#include "plan.h"

namespace sample_content {

inline constexpr char kCatalogFile[] = "catalog.json";
inline constexpr char kAssetsFolder[] = "assets";

// The largest canvas the media contract allows.
inline constexpr int kMaxCanvasSide = 2048;

struct Options {
  size_t clips = 6;
  uint64_t seed = 1;
  // The canvas side in pixels (even); the encoded frame is twice as wide.
  int side = kCanvasSide;
};

// Writes the content into `output` (created when missing), replacing its
// "catalog.json" and "assets/" as a whole and leaving anything else there
// alone. Returns the catalog id (the SHA-256 of the catalog bytes). On
// failure the previous content stays in place.
Result<std::string> generate(const std::filesystem::path& output, const Options& options);

// Checks a content folder as installing it would: the catalog parses, every
// clip's manifest matches its digest and builds a descriptor, every file is
// inside the assets folder with its recorded size and digest, and all clips
// share one canvas and anchor. Errors name the clip.
Result<void> check_content(const std::filesystem::path& folder);

// Reads "--clips N", "--seed S" and "--side P" after the output folder.
struct Arguments {
  std::filesystem::path output;
  Options options;
};
Result<Arguments> parse_arguments(int argc, const char* const* argv);

}  // namespace sample_content
