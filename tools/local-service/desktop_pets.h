// The desktop endpoints of the signed-in account: its pet list in pages,
// and its synced settings with their update. Pets come from the world; the
// settings start as the world gives them and change with each update for
// as long as the service runs. Every member locks one mutex, so any request
// thread may call it.
//
// - pets/list {"cursor": text, "limit": 1 to 100}: the account's pets in
//   world order from the cursor on, with "next_cursor" (empty on the last
//   page) and "has_more". The empty cursor is the first page; a cursor is
//   opaque to clients and names a place in this account's list.
// - settings/get {}: {"settings": {"preferences": {...},
//   "selected_character_valid": bool}}, valid when the stored selection is
//   none, 0 or a pet of the account that can be selected.
// - settings/update {"patch": {...}}: merges the patch's present keys and
//   answers the new settings as settings/get does; selecting a pet the
//   account cannot select is HTTP 404 with the business code 64004 and
//   changes nothing.
// Malformed bodies are HTTP 400 naming the key.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "world.h"

namespace local_service {

struct Reply;

class DesktopPets {
 public:
  static constexpr int64_t kMaxLimit = 100;

  explicit DesktopPets(const World& world);

  // The answer of `path` for `account`, or none when `path` is not one of
  // the three endpoints.
  // Addresses in pet records that start with "{origin}" get `origin`.
  std::optional<Reply> answer(const std::string& path, int64_t account, const nlohmann::json& body,
                              const std::string& origin = {}) const;

 private:
  Reply list(int64_t account, const nlohmann::json& body, const std::string& origin) const;
  Reply settings(int64_t account, const nlohmann::json& body) const;
  Reply update(int64_t account, const nlohmann::json& body) const;
  nlohmann::json settingsOf(int64_t account) const;

  const World& world_;
  mutable std::mutex mutex_;
  mutable std::map<int64_t, DesktopPreferences> settings_;
};

}  // namespace local_service
