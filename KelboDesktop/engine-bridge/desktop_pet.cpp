/*
 * Converts a pet and its nested records to and from JSON, field by field. Each decode reads typed
 * values through a Decoder, which uses the nested records' own decode for preview media, family
 * and members; encode mirrors this through an Encoder. The keys are spelled out in both
 * directions, so a new field needs a line in each or it is lost when a pet is written back. Values
 * are taken as they come, without range checks.
 */
#include "engine-bridge/desktop_pet.h"

#include "platform/json/encoding.h"

namespace engine_bridge {

using platform::json::Decoder;
using platform::json::Encoder;
using platform::json::Json;

DesktopPet::PreviewItem DesktopPet::PreviewItem::decode(const Decoder& in) {
  // The values fill the struct by position, so their order must match the declaration. Width,
  // height and duration share one type, and swapping them would still compile.
  return {in.optional<std::string>("url"),       in.optional<std::string>("thumbnail_url"),
          in.optional<std::string>("mime_type"), in.optional<int64_t>("width"),
          in.optional<int64_t>("height"),        in.optional<int64_t>("duration_ms")};
}

Json DesktopPet::PreviewItem::encode() const {
  return Encoder()
      .set("url", url)
      .set("thumbnail_url", thumbnail_url)
      .set("mime_type", mime_type)
      .set("width", width)
      .set("height", height)
      .set("duration_ms", duration_ms)
      .take();
}

// An empty object gives present media with both items absent, which encodes as {} again and so
// stays distinct from missing media.
DesktopPet::PreviewMedia DesktopPet::PreviewMedia::decode(const Decoder& in) {
  return {in.optional<PreviewItem>("cover"), in.optional<PreviewItem>("preview_video")};
}

Json DesktopPet::PreviewMedia::encode() const {
  return Encoder().set("cover", cover).set("preview_video", preview_video).take();
}

DesktopPet::Member DesktopPet::Member::decode(const Decoder& in) {
  return {in.required<int64_t>("user_id"), in.required<std::string>("name"),
          in.required<std::string>("avatar_url"), in.required<int64_t>("role"),
          in.required<bool>("is_self")};
}

Json DesktopPet::Member::encode() const {
  return Encoder()
      .set("user_id", user_id)
      .set("name", name)
      .set("avatar_url", avatar_url)
      .set("role", role)
      .set("is_self", is_self)
      .take();
}

DesktopPet::Family DesktopPet::Family::decode(const Decoder& in) {
  // member_count is stored as sent and not compared with the number of members read.
  return {in.required<int64_t>("family_id"),    in.required<std::string>("name"),
          in.required<int64_t>("status"),       in.required<int64_t>("current_user_role"),
          in.required<int64_t>("member_count"), in.required<std::vector<Member>>("members")};
}

Json DesktopPet::Family::encode() const {
  return Encoder()
      .set("family_id", family_id)
      .set("name", name)
      .set("status", status)
      .set("current_user_role", current_user_role)
      .set("member_count", member_count)
      .set("members", members)
      .take();
}

// Keys not named here are dropped, so they do not reappear in encode. When several fields are bad,
// the first one in this order is reported.
DesktopPet DesktopPet::decode(const Decoder& in) {
  DesktopPet pet;
  pet.character_id = in.required<int64_t>("character_id");
  pet.name = in.required<std::string>("name");
  pet.avatar_url = in.required<std::string>("avatar_url");
  // Missing or null leaves this empty, but media that is present and malformed still fails the
  // pet.
  pet.preview_media = in.optional<PreviewMedia>("preview_media");
  pet.breed_name = in.required<std::string>("breed_name");
  pet.adopted_at_ms = in.required<int64_t>("adopted_at_ms");
  pet.adoption_status = in.required<int64_t>("adoption_status");
  pet.figure_id = in.required<int64_t>("figure_id");
  pet.mood_value = in.required<int64_t>("mood_value");
  pet.health_value = in.required<int64_t>("health_value");
  pet.mood_description = in.required<std::string>("mood_description");
  pet.health_description = in.required<std::string>("health_description");
  pet.family = in.required<Family>("family");
  pet.can_select = in.required<bool>("can_select");
  pet.content_environment = in.required<std::string>("content_environment");
  pet.appearance_key = in.required<std::string>("appearance_key");
  return pet;
}

// The order of the calls does not show in the output, as the JSON object sorts its keys.
Json DesktopPet::encode() const {
  return Encoder()
      .set("character_id", character_id)
      .set("name", name)
      .set("avatar_url", avatar_url)
      .set("preview_media", preview_media)
      .set("breed_name", breed_name)
      .set("adopted_at_ms", adopted_at_ms)
      .set("adoption_status", adoption_status)
      .set("figure_id", figure_id)
      .set("mood_value", mood_value)
      .set("health_value", health_value)
      .set("mood_description", mood_description)
      .set("health_description", health_description)
      .set("family", family)
      .set("can_select", can_select)
      .set("content_environment", content_environment)
      .set("appearance_key", appearance_key)
      .take();
}

}  // namespace engine_bridge
