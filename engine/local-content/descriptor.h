// A clip descriptor: one installed clip as the index stores it and runtimes
// receive it, built by descriptor() from the clip's catalog entry and its
// packed-alpha manifest once the manifest has passed the media contract and
// agrees file by file with the catalog. The descriptor owns all its values,
// the manifest among them as a generic JSON value. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "companion-core/sound.h"
#include "local-content/catalog.h"
#include "local-content/error.h"
#include "support/json.h"

namespace local_content::model {

struct Descriptor {
  // videoId ":" cutoutVariantId ":" manifestSha256; shared by every catalog
  // that holds the same clip with the same manifest.
  std::string asset_id;
  std::string video_id;
  std::string start_pose;
  std::string end_pose;
  std::string kind;
  int32_t base_weight = 60;
  int32_t max_consecutive_plays = 0;
  companion_core::sound::Sound sound;
  // The whole packed-alpha manifest as read.
  support::json::Value manifest;
  std::string video_hash;
  std::string poster_hash;
  std::string manifest_hash;
  // The digest of every file of the catalog clip in catalog order, then the
  // manifest's digest.
  std::vector<std::string> file_hashes;

  // The clip's duration in seconds, from the manifest's timing.
  Result<double> duration_seconds() const;

  bool operator==(const Descriptor&) const = default;
};

// Checks the manifest bytes against the media contract and against `clip`,
// and builds the clip's descriptor. Reads no file and does not digest the
// bytes: comparing them with the clip's manifestSha256 is the caller's check.
// `clip` need not have passed the catalog checks; an unsafe manifest path
// fails with "Unsafe relative path".
Result<Descriptor> descriptor(const Clip& clip, std::string_view manifest_bytes);

// The JSON form: thirteen camelCase keys in field order, the manifest with
// its object keys in ascending byte order (a repeated key keeping its last
// value), numbers that were integers still integers.
void write_descriptor(support::json::Writer& out, const Descriptor& descriptor);
std::string write_descriptor(const Descriptor& descriptor);

// Reads a descriptor back (object form, or the array form of 13 values).
// "baseWeight", "maxConsecutivePlays" and "sound" take their defaults when
// absent; every other key is required.
support::json::Result<Descriptor> read_descriptor(const support::json::Value& value);
// The same from stored text, nesting bounded, nothing but whitespace after.
Result<Descriptor> parse_descriptor(std::string_view text);

}  // namespace local_content::model
