/*
 * Converts the preference records to and from JSON, and turns the server's settings into the
 * object a reducer event carries.
 */
#include "engine-bridge/desktop_preferences.h"

#include "platform/json/encoding.h"

namespace engine_bridge {

using platform::json::Decoder;
using platform::json::Dictionary;
using platform::json::Encoder;
using platform::json::Json;

DesktopPreferencePatch DesktopPreferencePatch::decode(const Decoder& in) {
  // Filled by position, so this order must match the struct's declaration.
  return {in.optional<int64_t>("selected_character_id"), in.optional<std::string>("language"),
          in.optional<int64_t>("size_points")};
}

Json DesktopPreferencePatch::encode() const {
  return Encoder()
      .set("selected_character_id", selected_character_id)
      .set("language", language)
      .set("size_points", size_points)
      .take();
}

DesktopRemoteSettings DesktopRemoteSettings::decode(const Decoder& in) {
  return {in.required<DesktopPreferencePatch>("preferences"),
          in.required<bool>("selected_character_valid")};
}

Json DesktopRemoteSettings::encode() const {
  return Encoder()
      .set("preferences", preferences)
      .set("selected_character_valid", selected_character_valid)
      .take();
}

Dictionary DesktopRemoteSettings::object() const {
  Json parsed = platform::json::parse(encode().dump());
  // The record encodes as an object, so the reference always has the right type. Moving out of the
  // local value avoids copying the map. A string that is not valid UTF-8 makes dump throw, before
  // anything is parsed.
  return std::move(parsed.get_ref<Dictionary&>());
}

}  // namespace engine_bridge
