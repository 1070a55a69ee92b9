/*
 * Builds a World from world.json and answers lookups on it. loadWorld passes each part of the file
 * to its own reader, and a reader calls finish() last, when a key nobody has read is an error.
 * Rules that span several records, such as unique ids, are checked once the lists are complete,
 * and the files that pets name are gathered after that. Errors are thrown from the JsonPlace of
 * the offending value, so a caller gets a complete world or none.
 */
#include "world.h"

#include <algorithm>
#include <set>

#include "home_world.h"
#include "json_reader.h"

namespace local_service {

namespace {

// 16 MiB, or 16,777,216 bytes, the limit handed to readJsonFile for world.json.
constexpr size_t kMaxWorldBytes = 16 << 20;

// Shared by accounts and identities. A missing "providers" gives an empty list; otherwise the
// order of the file is kept, and a repeated name stays repeated.
std::vector<std::string> readProviders(ObjectReader& reader) {
  const auto& list = reader.optionalArray("providers");
  std::vector<std::string> providers;
  for (size_t i = 0; i < list.size(); ++i) {
    auto place = reader.placeOf("providers").index(i);
    auto provider = expectString(list[i], place);
    if (!kSignInProviders.contains(provider)) place.fail("expected \"apple\" or \"google\"");
    providers.push_back(provider);
  }
  return providers;
}

// A relative file name inside the world folder, checked to exist.
std::string readFileName(const std::string& name, const JsonPlace& place,
                         const std::filesystem::path& folder) {
  std::filesystem::path relative(name);
  // Looks at whole path pieces, so "a/../b.png" is refused at any depth while "a..b.png" is an
  // ordinary name. This comes before the disk is consulted: a path that leaves the folder gets the
  // same error whether or not it leads to a file.
  auto escapes = std::any_of(relative.begin(), relative.end(),
                             [](const auto& piece) { return piece == ".." || piece == "."; });
  if (name.empty() || relative.is_absolute() || escapes) {
    place.fail("expected a file name inside the world folder");
  }
  // A folder of that name is refused as well. The name is returned as written, still relative,
  // because World::file compares it with requests as text.
  if (!std::filesystem::is_regular_file(folder / relative)) place.fail("no such file: " + name);
  return name;
}

Account readAccount(const nlohmann::json& value, const JsonPlace& place,
                    const std::filesystem::path& folder) {
  ObjectReader reader(value, place);
  Account account;
  account.id = reader.integer("id", 1, INT64_MAX);
  account.uid = reader.optionalString("uid");
  account.name = reader.string("name");
  if (auto avatar = reader.optionalString("avatar")) {
    account.avatar = readFileName(*avatar, reader.placeOf("avatar"), folder);
  }
  account.providers = readProviders(reader);
  // Takes "pets" and "settings" from this same reader, so it must run before finish(), which would
  // otherwise refuse both as unknown keys.
  account.desktop = readAccountDesktop(reader);
  reader.finish();
  return account;
}

Identity readIdentity(const nlohmann::json& value, const JsonPlace& place) {
  ObjectReader reader(value, place);
  Identity identity;
  identity.uid = reader.string("uid");
  identity.providers = readProviders(reader);
  reader.finish();
  return identity;
}

TokenLifetimes readLifetimes(const nlohmann::json& value, const JsonPlace& place) {
  ObjectReader reader(value, place);
  TokenLifetimes lifetimes;
  lifetimes.accessSeconds = reader.integer("accessSeconds", 1, 365LL * 24 * 3600);
  lifetimes.sessionSeconds = reader.integer("sessionSeconds", 1, 10LL * 365 * 24 * 3600);
  // Equal lifetimes pass: 60 and 60 is accepted, 60 and 30 is not.
  if (lifetimes.sessionSeconds < lifetimes.accessSeconds) {
    reader.placeOf("sessionSeconds").fail("shorter than accessSeconds");
  }
  reader.finish();
  return lifetimes;
}

// Account ids are unique among accounts, but uids share one set across accounts and identities, so
// an identity cannot reuse an account's uid. Accounts without a uid are skipped, and there may be
// several. The error points at the later of the two records.
void refuseDuplicates(const World& world, const JsonPlace& place) {
  std::set<int64_t> ids;
  std::set<std::string> uids;
  for (size_t i = 0; i < world.accounts.size(); ++i) {
    const auto& account = world.accounts[i];
    if (!ids.insert(account.id).second)
      place.key("accounts").index(i).key("id").fail("duplicate id");
    if (account.uid && !uids.insert(*account.uid).second) {
      place.key("accounts").index(i).key("uid").fail("duplicate uid");
    }
  }
  for (size_t i = 0; i < world.identities.size(); ++i) {
    if (!uids.insert(world.identities[i].uid).second) {
      place.key("identities").index(i).key("uid").fail("duplicate uid");
    }
  }
}

}  // namespace

// The pointer leads into the vector of this World and is good only while that World lives
// unchanged; null means no such account.
const Account* World::account(int64_t id) const {
  auto found = std::find_if(accounts.begin(), accounts.end(),
                            [id](const Account& account) { return account.id == id; });
  return found == accounts.end() ? nullptr : &*found;
}

const Identity* World::identity(const std::string& uid) const {
  auto found = std::find_if(identities.begin(), identities.end(),
                            [&uid](const Identity& identity) { return identity.uid == uid; });
  return found == identities.end() ? nullptr : &*found;
}

// An allow list, matched by exact text without touching the disk. "world.json" gives none although
// it lies in the folder, because no avatar or pet names it. An account without an avatar matches
// nothing, as an empty optional never equals a string.
std::optional<std::filesystem::path> World::file(const std::string& relative) const {
  for (const auto& account : accounts) {
    if (account.avatar == relative) return folder / relative;
  }
  if (petFiles.contains(relative)) return folder / relative;
  return std::nullopt;
}

World loadWorld(const std::filesystem::path& folder) {
  auto file = (folder / "world.json").string();
  JsonPlace place(file);
  auto json = readJsonFile(file, kMaxWorldBytes);
  ObjectReader reader(json, place);
  World world;
  world.folder = folder;
  world.accounts = readList<Account>(reader, "accounts", [&](const auto& value, const auto& at) {
    return readAccount(value, at, folder);
  });
  world.identities = readList<Identity>(reader, "identities", readIdentity);
  // Without the key the defaults of TokenLifetimes stay: 900 seconds and 30 days.
  if (reader.has("tokenLifetimes")) {
    world.lifetimes =
        readLifetimes(reader.member("tokenLifetimes"), reader.placeOf("tokenLifetimes"));
  }
  reader.finish();
  refuseDuplicates(world, place);
  for (const auto& account : world.accounts) {
    for (const auto& pet : account.desktop.pets) collectWorldFiles(pet.record, world.petFiles);
  }
  return world;
}

}  // namespace local_service
