// What a player item plays: a video file's picture and, optionally, a
// stretch of a separate audio file placed on the picture's timeline. Times
// are integers at 600,000 units per second. A video file's own audio track
// is played only when its item asks for it (PlayerItem::Options). Plain
// value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::media {

inline constexpr int64_t kCompositionTimescale = 600'000;

struct AudioPlacement {
  std::string path;
  // The audio is opened with this demuxer forced ("mp4"), whatever the
  // file's name says.
  std::string forcedFormat;
  // Where the audio starts on the item's timeline.
  int64_t insertion = 0;
  // How much of the audio file's start is left out.
  int64_t skip = 0;
  // How much of the audio is played.
  int64_t length = 0;

  bool operator==(const AudioPlacement&) const = default;
};

struct MediaComposition {
  std::string videoPath;
  std::optional<AudioPlacement> audio;

  bool operator==(const MediaComposition&) const = default;
};

}  // namespace platform::media
