// The packed-alpha manifest of one clip: the square canvas the pet is drawn
// on, where the colour and alpha pictures lie in each encoded video frame,
// the part of the canvas the pet covers, its anchor, the clip's timing, an
// optional audio attachment and the clip's files. The application only
// reads manifests (from the engine's clip descriptors); the content library
// has enforced the media contract before any manifest reaches it, so no
// values are checked here, only the JSON types. Plain values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/json/decoding.h"

namespace engine_bridge {

struct PackedManifest {
  struct Size {
    int64_t width = 0;
    int64_t height = 0;
    static Size decode(const platform::json::Decoder& in);
    bool operator==(const Size&) const = default;
  };
  struct Encoded {
    int64_t width = 0;
    int64_t height = 0;
    std::string codec;
    std::string pixelFormat;
    std::string colorMatrix;
    std::string colorRange;
    static Encoded decode(const platform::json::Decoder& in);
    bool operator==(const Encoded&) const = default;
  };
  struct Rect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    static Rect decode(const platform::json::Decoder& in);
    bool operator==(const Rect&) const = default;
  };
  struct Regions {
    std::string coordinateOrigin;
    std::string unit;
    Rect rgb;
    Rect alpha;
    static Regions decode(const platform::json::Decoder& in);
    bool operator==(const Regions&) const = default;
  };
  struct Timing {
    int64_t fpsNumerator = 0;
    int64_t fpsDenominator = 0;
    int64_t frameCount = 0;
    double startTimeSeconds = 0;
    static Timing decode(const platform::json::Decoder& in);
    bool operator==(const Timing&) const = default;
  };
  struct Alpha {
    std::string mode;
    std::string shaderOutput;
    static Alpha decode(const platform::json::Decoder& in);
    bool operator==(const Alpha&) const = default;
  };
  // Fractions of the canvas, from its left and top edges.
  struct Anchor {
    double x = 0;
    double y = 0;
    static Anchor decode(const platform::json::Decoder& in);
    bool operator==(const Anchor&) const = default;
  };
  struct Audio {
    // The logical name (a key of `files`) of the audio file.
    std::string file;
    std::optional<double> startTimeSeconds;
    std::optional<double> durationSeconds;
    std::optional<bool> defaultMuted;
    static Audio decode(const platform::json::Decoder& in);
    bool operator==(const Audio&) const = default;
  };
  struct FileInfo {
    int64_t bytes = 0;
    std::string sha256;
    static FileInfo decode(const platform::json::Decoder& in);
    bool operator==(const FileInfo&) const = default;
  };

  std::string schema;
  // Logical names (keys of `files`) of the packed video and its poster.
  std::string video;
  std::string poster;
  Size canvas;
  Encoded encoded;
  Regions regions;
  Timing timing;
  Alpha alpha;
  Rect contentBounds;
  Anchor anchor;
  std::optional<Audio> audio;
  std::map<std::string, FileInfo> files;

  // fpsNumerator / fpsDenominator.
  double fps() const {
    return static_cast<double>(timing.fpsNumerator) / static_cast<double>(timing.fpsDenominator);
  }

  // Throws platform::json::DecodingError for a missing required key or a
  // value of the wrong JSON type; unknown keys are ignored.
  static PackedManifest decode(const platform::json::Decoder& in);
  bool operator==(const PackedManifest&) const = default;
};

}  // namespace engine_bridge
