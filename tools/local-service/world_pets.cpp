/*
 * Reads the pets and settings of an account and builds the JSON that stands for them. Pets and
 * settings are treated in opposite ways: a pet is checked in two fields and then kept whole,
 * unknown keys included, while settings are taken apart into typed fields and an unknown key is an
 * error. readAccountDesktop borrows the account's reader and leaves the closing finish() to its
 * caller, which may have more keys to read.
 */
#include "world_pets.h"

#include <set>

#include "json_reader.h"

namespace local_service {

namespace {

// Works on the plain JSON value instead of an ObjectReader, whose finish() would refuse the many
// fields that are passed on without being looked at.
WorldPet readPet(const nlohmann::json& value, const JsonPlace& place) {
  if (!value.is_object()) place.fail("expected an object");
  WorldPet pet;
  // Has to come before at(), which on a missing key throws the JSON library's own exception,
  // without the place in the file.
  if (!value.contains("character_id")) place.fail("missing key character_id");
  pet.characterId =
      expectInteger(value.at("character_id"), place.key("character_id"), 1, INT64_MAX);
  // One message covers both a missing and a mistyped value. The order of the test matters: at()
  // runs only once the key is known to exist.
  if (!value.contains("can_select") || !value.at("can_select").is_boolean()) {
    place.key("can_select").fail("expected a boolean");
  }
  pet.canSelect = value.at("can_select").get<bool>();
  pet.record = value;
  return pet;
}

// The ranges are wider than what the other data uses: a selected id of 0 is accepted, though pet
// ids start at 1, so 0 can match no pet.
DesktopPreferences readPreferences(const nlohmann::json& value, const JsonPlace& place) {
  ObjectReader reader(value, place);
  DesktopPreferences preferences;
  preferences.selectedCharacterId = reader.optionalInteger("selected_character_id", 0, INT64_MAX);
  preferences.language = reader.optionalString("language");
  preferences.sizePoints = reader.optionalInteger("size_points", 0, 65535);
  reader.finish();
  return preferences;
}

}  // namespace

nlohmann::json DesktopPreferences::toJson() const {
  // Starts as an object because a default JSON value is null: with no preference set the result is
  // {}. The tests below ask whether a value is present, not whether it is zero, so a size of 0 is
  // written out.
  auto object = nlohmann::json::object();
  if (selectedCharacterId) object["selected_character_id"] = *selectedCharacterId;
  if (language) object["language"] = *language;
  if (sizePoints) object["size_points"] = *sizePoints;
  return object;
}

// Ids are unique once read, so the first match is the only one. The pointer leads into pets and is
// lost when that vector changes.
const WorldPet* AccountDesktop::pet(int64_t characterId) const {
  for (const auto& candidate : pets) {
    if (candidate.characterId == characterId) return &candidate;
  }
  return nullptr;
}

AccountDesktop readAccountDesktop(ObjectReader& account) {
  AccountDesktop desktop;
  const auto& list = account.optionalArray("pets");
  std::set<int64_t> ids;
  for (size_t i = 0; i < list.size(); ++i) {
    const auto place = account.placeOf("pets").index(i);
    desktop.pets.push_back(readPet(list[i], place));
    // The pet is already in the list when its id is tested, but a duplicate throws, so the list
    // with both never reaches a caller.
    if (!ids.insert(desktop.pets.back().characterId).second) {
      place.key("character_id").fail("duplicate id");
    }
  }
  if (account.has("settings")) {
    desktop.settings = readPreferences(account.member("settings"), account.placeOf("settings"));
  }
  return desktop;
}

// Values that differ between pets come from the arguments: id 7 gets media paths under pets/7 and
// the adoption time 1700000000007, so two pets never share either. The family takes the account's
// id and has the account as its single member.
nlohmann::json petRecord(int64_t characterId, const std::string& name, int64_t figureId,
                         const std::string& appearanceKey, int64_t accountId) {
  const std::string media = "https://127.0.0.1/media/pets/" + std::to_string(characterId);
  // Nested braces become an object when every entry is a pair that starts with a string, and an
  // array otherwise. The members are wrapped in an explicit array() so that a single member still
  // makes a list of one.
  return {
      {"character_id", characterId},
      {"name", name},
      {"avatar_url", media + "/avatar.png"},
      {"preview_media",
       {{"cover", {{"url", media + "/cover.jpg"}, {"width", 640}, {"height", 640}}},
        {"preview_video",
         {{"url", media + "/preview.mp4"},
          {"thumbnail_url", media + "/cover.jpg"},
          {"mime_type", "video/mp4"},
          {"width", 600},
          {"height", 600},
          {"duration_ms", 4000}}}}},
      {"breed_name", "Shiba"},
      {"adopted_at_ms", 1700000000000 + characterId},
      {"adoption_status", 1},
      {"figure_id", figureId},
      {"mood_value", 80},
      {"health_value", 90},
      {"mood_description", "Cheerful"},
      {"health_description", "Healthy"},
      {"family",
       {{"family_id", accountId},
        {"name", "Home"},
        {"status", 1},
        {"current_user_role", 1},
        {"member_count", 1},
        {"members", nlohmann::json::array({{{"user_id", accountId},
                                            {"name", "Owner"},
                                            {"avatar_url", ""},
                                            {"role", 1},
                                            {"is_self", true}}})}}},
      {"can_select", true},
      {"content_environment", "production"},
      {"appearance_key", appearanceKey},
  };
}

}  // namespace local_service
