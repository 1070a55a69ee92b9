/*
 * Maps a clip to and from JSON key by key; a missing or mistyped required key throws, and only the
 * sound may be absent.
 */
#include "content/remote_companion_clip.h"

#include "platform/json/encoding.h"

namespace content {

using platform::json::Decoder;
using platform::json::Encoder;
using platform::json::Json;

RemoteCompanionClip RemoteCompanionClip::decode(const Decoder& in) {
  // Filled by position, so the values must stand in the struct's member order; swapping two
  // strings such as the poses would still compile.
  return {in.required<std::string>("video_id"),
          in.required<std::string>("start_pose"),
          in.required<std::string>("end_pose"),
          in.required<std::string>("kind"),
          in.required<int64_t>("base_weight"),
          in.required<int64_t>("max_consecutive_plays"),
          in.optional<engine_bridge::CompanionSoundFacts>("sound")};
}

Json RemoteCompanionClip::encode() const {
  return Encoder()
      .set("video_id", video_id)
      .set("start_pose", start_pose)
      .set("end_pose", end_pose)
      .set("kind", kind)
      .set("base_weight", base_weight)
      .set("max_consecutive_plays", max_consecutive_plays)
      .set("sound", sound)
      .take();
}

}  // namespace content
