/*
 * Reads the manifest of a packed video from JSON into typed records. The top-level decode pulls in
 * each nested record through that record's own decode, so one missing or mistyped required field
 * anywhere fails the whole manifest. Only types are checked here: names such as the codec or unit,
 * sizes, and whether the regions fit the encoded frame are left to the caller.
 */
#include "engine-bridge/packed_manifest.h"

namespace engine_bridge {

using platform::json::Decoder;

PackedManifest::Size PackedManifest::Size::decode(const Decoder& in) {
  return {in.required<int64_t>("width"), in.required<int64_t>("height")};
}

PackedManifest::Encoded PackedManifest::Encoded::decode(const Decoder& in) {
  // Filled by position, so the order must match the struct's declaration. The four strings share a
  // type, and a swap among them would compile unnoticed.
  return {in.required<int64_t>("width"),           in.required<int64_t>("height"),
          in.required<std::string>("codec"),       in.required<std::string>("pixelFormat"),
          in.required<std::string>("colorMatrix"), in.required<std::string>("colorRange")};
}

PackedManifest::Rect PackedManifest::Rect::decode(const Decoder& in) {
  return {in.required<int64_t>("x"), in.required<int64_t>("y"), in.required<int64_t>("width"),
          in.required<int64_t>("height")};
}

PackedManifest::Regions PackedManifest::Regions::decode(const Decoder& in) {
  return {in.required<std::string>("coordinateOrigin"), in.required<std::string>("unit"),
          in.required<Rect>("rgb"), in.required<Rect>("alpha")};
}

PackedManifest::Timing PackedManifest::Timing::decode(const Decoder& in) {
  // The frame rate stays a fraction of two integers, so a rate such as 30000/1001 is kept exactly.
  // A zero denominator is not refused here, so check it before dividing.
  return {in.required<int64_t>("fpsNumerator"), in.required<int64_t>("fpsDenominator"),
          in.required<int64_t>("frameCount"), in.required<double>("startTimeSeconds")};
}

PackedManifest::Alpha PackedManifest::Alpha::decode(const Decoder& in) {
  return {in.required<std::string>("mode"), in.required<std::string>("shaderOutput")};
}

PackedManifest::Anchor PackedManifest::Anchor::decode(const Decoder& in) {
  return {in.required<double>("x"), in.required<double>("y")};
}

PackedManifest::Audio PackedManifest::Audio::decode(const Decoder& in) {
  // Only the file is required. The others stay empty when missing, which lets the caller tell an
  // unset value from 0 or false.
  return {in.required<std::string>("file"), in.optional<double>("startTimeSeconds"),
          in.optional<double>("durationSeconds"), in.optional<bool>("defaultMuted")};
}

PackedManifest::FileInfo PackedManifest::FileInfo::decode(const Decoder& in) {
  return {in.required<int64_t>("bytes"), in.required<std::string>("sha256")};
}

PackedManifest PackedManifest::decode(const Decoder& in) {
  PackedManifest manifest;
  manifest.schema = in.required<std::string>("schema");
  manifest.video = in.required<std::string>("video");
  manifest.poster = in.required<std::string>("poster");
  manifest.canvas = in.required<Size>("canvas");
  manifest.encoded = in.required<Encoded>("encoded");
  manifest.regions = in.required<Regions>("regions");
  manifest.timing = in.required<Timing>("timing");
  manifest.alpha = in.required<Alpha>("alpha");
  manifest.contentBounds = in.required<Rect>("contentBounds");
  manifest.anchor = in.required<Anchor>("anchor");
  // A manifest without this key has no audio, but audio that is present and lacks its file fails
  // the manifest.
  manifest.audio = in.optional<Audio>("audio");
  // The keys of the JSON object become the map's keys. Nothing here checks that the video, poster
  // or audio file has an entry.
  manifest.files = in.required<std::map<std::string, FileInfo>>("files");
  return manifest;
}

}  // namespace engine_bridge
