// An account's desktop data in the world: its pets, in the order the pet
// list serves them, and its synced settings as the world starts them.
// Read from the account's "pets" and "settings" members of world.json:
//
//   "pets": [{"character_id": 7, "name": "Pip", ..., "can_select": true}],
//   "settings": {"selected_character_id": 7, "language": "system",
//                "size_points": 300}
//
// A pet is served exactly as written, so the world holds every field of the
// wire's pet record; the world reader checks only what the service itself
// acts on (a unique "character_id" of at least 1, a boolean "can_select").
// Every settings key is optional. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace local_service {

class JsonPlace;
class ObjectReader;

// The stored preferences; an absent one is left out of replies.
struct DesktopPreferences {
  std::optional<int64_t> selectedCharacterId;
  std::optional<std::string> language;
  std::optional<int64_t> sizePoints;

  nlohmann::json toJson() const;
};

struct WorldPet {
  int64_t characterId = 0;
  bool canSelect = false;
  // The whole record as served.
  nlohmann::json record;
};

struct AccountDesktop {
  std::vector<WorldPet> pets;
  DesktopPreferences settings;

  // The pet with that id, when the account has it.
  const WorldPet* pet(int64_t characterId) const;
};

// Reads the optional "pets" and "settings" members of an account; throws
// ConfigurationError naming the place.
AccountDesktop readAccountDesktop(ObjectReader& account);

// The fields of a pet record the world needs besides its id: a full record
// that plays from the given figure.
nlohmann::json petRecord(int64_t characterId, const std::string& name, int64_t figureId,
                         const std::string& appearanceKey, int64_t accountId);

}  // namespace local_service
