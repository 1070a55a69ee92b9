/*
 * Answers the pet list and the desktop settings of one account. Pets and initial settings come
 * from the World, while changed settings live in a map by account, guarded by a mutex. A request
 * enters through answer(), which picks the handler by path; the handler checks the body before it
 * touches shared state. Both settings handlers build their reply with settingsOf while holding the
 * lock, so an update's reply shows exactly what it stored.
 */
#include "desktop_pets.h"

#include <algorithm>
#include <charconv>

#include "desktop_api.h"
#include "home_world.h"

namespace local_service {

namespace {

// Stands in for an account the world does not know, which then has default settings instead of
// needing null checks further on.
const AccountDesktop kNoDesktop;

// Cursors are "p" and the decimal place of the page's first pet.
std::string cursorFor(size_t place) { return "p" + std::to_string(place); }

// Turns a cursor back into a place, with an empty cursor meaning the first page. Only text that
// cursorFor could have made for a later page is accepted: with 10 pets "p4" gives 4, while "p0",
// "p04", "p4x" and "p10" are refused.
std::optional<size_t> placeOf(const std::string& cursor, size_t count) {
  if (cursor.empty()) return 0;
  size_t place = 0;
  const char* first = cursor.data() + 1;
  const char* last = cursor.data() + cursor.size();
  auto [end, error] = std::from_chars(first, last, place);
  if (cursor[0] != 'p' || first == last || error != std::errc() || end != last || place == 0 ||
      place >= count || cursor != cursorFor(place)) {
    return std::nullopt;
  }
  return place;
}

// The keys of `body` outside `known`, as a refusal.
std::optional<Reply> unknownKey(const nlohmann::json& body,
                                std::initializer_list<const char*> known) {
  for (const auto& member : body.items()) {
    const std::string& key = member.key();
    if (std::none_of(known.begin(), known.end(), [&](const char* name) { return key == name; })) {
      return badRequest("unknown key " + key);
    }
  }
  return std::nullopt;
}

// The library keeps large positive integers as unsigned, so values above INT64_MAX are ruled out
// before anyone calls get<int64_t>(). Floating-point numbers such as 1.0 do not count as integers.
bool isInt64(const nlohmann::json& value) {
  return value.is_number_integer() &&
         !(value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX));
}

}  // namespace

DesktopPets::DesktopPets(const World& world) : world_(world) {}

// No value means the path belongs to someone else, and the caller goes on looking.
std::optional<Reply> DesktopPets::answer(const std::string& path, int64_t account,
                                         const nlohmann::json& body,
                                         const std::string& origin) const {
  if (path == "/api/v1/desktop/pets/list") return list(account, body, origin);
  if (path == "/api/v1/desktop/settings/get") return settings(account, body);
  if (path == "/api/v1/desktop/settings/update") return update(account, body);
  return std::nullopt;
}

Reply DesktopPets::list(int64_t account, const nlohmann::json& body,
                        const std::string& origin) const {
  if (auto refusal = unknownKey(body, {"cursor", "limit"})) return *refusal;
  if (!body.contains("cursor") || !body["cursor"].is_string()) {
    return badRequest("cursor must be a string");
  }
  if (!body.contains("limit") || !isInt64(body["limit"]) || body["limit"].get<int64_t>() < 1 ||
      body["limit"].get<int64_t>() > kMaxLimit) {
    return badRequest("limit must be an integer from 1 to " + std::to_string(kMaxLimit));
  }
  const auto* found = world_.account(account);
  const auto& pets = found ? found->desktop.pets : kNoDesktop.pets;
  const auto start = placeOf(body["cursor"].get<std::string>(), pets.size());
  if (!start) return badRequest("invalid cursor");
  // With 10 pets, start 8 and limit 5 the page ends at 10, not 13. A next cursor is given only
  // when `end` is below the count, so placeOf accepts it on the next call.
  const size_t end = std::min(pets.size(), *start + body["limit"].get<size_t>());
  auto page = nlohmann::json::array();
  for (size_t i = *start; i < end; ++i) page.push_back(withOrigin(pets[i].record, origin));
  const bool more = end < pets.size();
  return success({{"pets", std::move(page)},
                  {"next_cursor", more ? cursorFor(end) : std::string()},
                  {"has_more", more}});
}

// Takes no lock itself, so the caller must hold mutex_ while it reads settings_. An account
// without a stored entry gets the world's settings.
nlohmann::json DesktopPets::settingsOf(int64_t account) const {
  const auto* found = world_.account(account);
  const auto& desktop = found ? found->desktop : kNoDesktop;
  auto stored = settings_.find(account);
  const DesktopPreferences& preferences =
      stored == settings_.end() ? desktop.settings : stored->second;
  // 0 means that no pet is selected, and that counts as valid. Any other id is valid only if the
  // account has the pet and it can be selected.
  const int64_t selected = preferences.selectedCharacterId.value_or(0);
  const auto* pet = desktop.pet(selected);
  return {{"preferences", preferences.toJson()},
          {"selected_character_valid", selected == 0 || (pet && pet->canSelect)}};
}

Reply DesktopPets::settings(int64_t account, const nlohmann::json& body) const {
  if (auto refusal = unknownKey(body, {})) return *refusal;
  std::lock_guard lock(mutex_);
  return success({{"settings", settingsOf(account)}});
}

// Checks the whole patch before it stores anything, so one bad key leaves the settings as they
// were. Keys left out of the patch keep their values.
Reply DesktopPets::update(int64_t account, const nlohmann::json& body) const {
  if (auto refusal = unknownKey(body, {"patch"})) return *refusal;
  if (!body.contains("patch") || !body["patch"].is_object())
    return badRequest("patch must be an object");
  const auto& patch = body["patch"];
  if (auto refusal = unknownKey(patch, {"selected_character_id", "language", "size_points"})) {
    return *refusal;
  }
  const auto* found = world_.account(account);
  const auto& desktop = found ? found->desktop : kNoDesktop;
  // Collects the new values. An unset field means the key was absent, which keeps a selection of 0
  // distinct from no change.
  DesktopPreferences change;
  if (patch.contains("selected_character_id")) {
    const auto& id = patch["selected_character_id"];
    if (!isInt64(id) || id.get<int64_t>() < 0) return badRequest("invalid selected_character_id");
    const auto* pet = desktop.pet(id.get<int64_t>());
    if (id.get<int64_t>() != 0 && !(pet && pet->canSelect)) {
      return Reply{404, {}, errorEnvelope(64004, "the pet cannot be selected")};
    }
    change.selectedCharacterId = id.get<int64_t>();
  }
  if (patch.contains("language")) {
    if (!patch["language"].is_string()) return badRequest("language must be a string");
    change.language = patch["language"].get<std::string>();
  }
  if (patch.contains("size_points")) {
    const auto& size = patch["size_points"];
    if (!isInt64(size) || size.get<int64_t>() < 0 || size.get<int64_t>() > 65535) {
      return badRequest("invalid size_points");
    }
    change.sizePoints = size.get<int64_t>();
  }
  std::lock_guard lock(mutex_);
  // The first update copies the world's settings into the map, and later updates find that entry
  // and change it in place.
  auto [stored, fresh] = settings_.try_emplace(account, desktop.settings);
  if (change.selectedCharacterId) stored->second.selectedCharacterId = change.selectedCharacterId;
  if (change.language) stored->second.language = change.language;
  if (change.sizePoints) stored->second.sizePoints = change.sizePoints;
  return success({{"settings", settingsOf(account)}});
}

}  // namespace local_service
