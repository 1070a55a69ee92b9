/*
 * Turns a pet's preferences into JSON and back. Decoding goes key by key through a Decoder, with a
 * nested placement handled by the Decoding specialization; encoding builds the object with an
 * Encoder and adds the placement last. A separate check tells whether the numbers can be written
 * as JSON at all.
 */
#include "companions/saved_preferences.h"

#include <cmath>

#include "platform/json/encoding.h"

namespace platform::json::detail {

pet_settings::WindowPlacement Decoding<pet_settings::WindowPlacement>::from(
    const Json& value, const std::string& path) {
  const Decoder in(value, path);
  return {in.required<std::string>("display"), in.required<double>("x"), in.required<double>("y")};
}

}  // namespace platform::json::detail

namespace companions {

namespace json = platform::json;

namespace {

json::Json encodePlacement(const pet_settings::WindowPlacement& placement) {
  return json::Encoder()
      .set("display", placement.display)
      .set("x", placement.x)
      .set("y", placement.y)
      .take();
}

}  // namespace

SavedPreferences SavedPreferences::decode(const json::Decoder& in) {
  SavedPreferences preferences;
  // Falls back on the member's initializer, so the default stays the one the struct declares.
  preferences.size = in.optional<double>("size").value_or(preferences.size);
  preferences.passThrough = in.optional<bool>("passThrough").value_or(false);
  preferences.userPaused = in.optional<bool>("userPaused").value_or(false);
  preferences.placement = in.optional<pet_settings::WindowPlacement>("placement");
  preferences.companionEnabled = in.optional<bool>("companionEnabled").value_or(false);
  preferences.hidden = in.optional<bool>("hidden").value_or(false);
  const std::optional<std::string> presentation = in.optional<std::string>("presentation");
  // A text that matches no target, such as "Dock" with its capital, gives no value and ends as
  // desktop.
  preferences.presentation =
      app_base::fromRawValue<app_base::PresentationTarget>(presentation.value_or(""))
          .value_or(app_base::PresentationTarget::desktop);
  return preferences;
}

json::Json SavedPreferences::encode() const {
  json::Json object = json::Encoder()
                          .set("size", size)
                          .set("passThrough", passThrough)
                          .set("userPaused", userPaused)
                          .set("companionEnabled", companionEnabled)
                          .set("hidden", hidden)
                          .set("presentation", std::string(app_base::rawValue(presentation)))
                          .take();
  // Left out rather than written as null when there is none.
  if (placement) object["placement"] = encodePlacement(*placement);
  return object;
}

bool SavedPreferences::finite() const {
  // Tests for a placement before reading through it; without one the size alone decides.
  return std::isfinite(size) &&
         (!placement || (std::isfinite(placement->x) && std::isfinite(placement->y)));
}

}  // namespace companions
