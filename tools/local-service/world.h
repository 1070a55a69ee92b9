// The world the service answers from: accounts, identities that have no
// account yet, and token lifetimes, read from <world>/world.json. Immutable
// once loaded, so any thread may read it.
//
// world.json:
//   {"accounts": [{"id": 1001, "uid": "demo", "name": "Demo",
//                  "avatar": "avatar.png", "providers": ["apple", "google"]}],
//    "identities": [{"uid": "newcomer", "providers": ["google"]}],
//    "tokenLifetimes": {"accessSeconds": 900, "sessionSeconds": 2592000}}
// "uid" and "avatar" of an account are optional; "avatar" is a file name
// relative to the world folder. An account may also hold "pets" and
// "settings" (world_pets.h). Every other key is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "world_pets.h"

namespace local_service {

// The providers a world's accounts sign in with.
inline const std::set<std::string> kSignInProviders = {"apple", "google"};

struct Account {
  int64_t id = 0;
  std::optional<std::string> uid;
  std::string name;
  // Relative to the world folder; served under /files/.
  std::optional<std::string> avatar;
  std::vector<std::string> providers;
  // Its pets and synced settings.
  AccountDesktop desktop;
};

// Someone a provider knows who has no account with the service.
struct Identity {
  std::string uid;
  std::vector<std::string> providers;
};

struct TokenLifetimes {
  int64_t accessSeconds = 900;
  int64_t sessionSeconds = 30 * 24 * 3600;
};

struct World {
  std::filesystem::path folder;
  std::vector<Account> accounts;
  std::vector<Identity> identities;
  TokenLifetimes lifetimes;
  // The files of the world that pet records name as "{origin}/files/...".
  std::set<std::string> petFiles;

  const Account* account(int64_t id) const;
  const Identity* identity(const std::string& uid) const;
  // The file a /files/ path names, when the world names that file.
  std::optional<std::filesystem::path> file(const std::string& relative) const;
};

// Throws ConfigurationError naming the file and the JSON path.
World loadWorld(const std::filesystem::path& folder);

}  // namespace local_service
