/*
 * Converts a layout to and from JSON and folds the old single-pet preferences into one. The text
 * decode parses and hands over to the Decoder overload; neither checks ranges or limits, so a
 * decoded layout can still be unacceptable to the store.
 */
#include "companions/companion_layout.h"

#include "platform/json/encoding.h"

namespace companions {

namespace json = platform::json;

CompanionLayout CompanionLayout::decode(const json::Decoder& in) {
  // The values fill the struct by position, so their order must match the field declarations;
  // swapping the two flags would still compile.
  return {in.required<std::string>("sessionKey"),
          in.required<std::map<std::string, SavedPreferences>>("pets"),
          in.required<std::vector<int64_t>>("enabled"),
          in.optional<int64_t>("dockID"),
          in.required<bool>("allPaused"),
          in.required<bool>("allHidden")};
}

CompanionLayout CompanionLayout::decode(std::string_view text) {
  return json::decode<CompanionLayout>(json::parse(text));
}

json::Json CompanionLayout::encode() const {
  json::Json petObjects = json::Json::object();
  for (const auto& [id, preferences] : pets) petObjects[id] = preferences.encode();
  json::Json object = json::Encoder()
                          .set("sessionKey", sessionKey)
                          .set("enabled", enabled)
                          .set("dockID", dockID)
                          .set("allPaused", allPaused)
                          .set("allHidden", allHidden)
                          .take();
  object["pets"] = std::move(petObjects);
  return object;
}

void CompanionLayout::migrateLegacy(const SavedPreferences& legacy,
                                    std::optional<int64_t> selectedID,
                                    const std::optional<LegacyCompanionRecovery>& recovery) {
  // Cleared before the id check, so a missing or invalid id still leaves no running pets and no
  // dock pet, while pets stays as it was.
  enabled.clear();
  dockID.reset();
  // A recovery without a pet gives no id here; it does not fall back to selectedID.
  const std::optional<int64_t> id = recovery ? recovery->characterID : selectedID;
  if (!id || *id < 1) return;
  SavedPreferences entry = legacy;
  if (recovery) entry.hidden = recovery->hidden;
  pets[std::to_string(*id)] = entry;
  // A recovered pet counts as running even if legacy.companionEnabled is false.
  if (recovery || legacy.companionEnabled) enabled = {*id};
  if (legacy.presentation == app_base::PresentationTarget::dock) dockID = id;
}

}  // namespace companions
