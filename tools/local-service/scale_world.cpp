/*
 * Builds world folders with many pets, either from nothing or by multiplying the pets of an
 * existing account. Both ways assemble the whole world as JSON in memory and then write it through
 * a partial file that is renamed into place. Widening edits the parsed source by reference: petsOf
 * finds the list, addCopy extends it together with the companion list, and linkTheRest makes the
 * remaining source entries reachable from the new folder. The target folder has to exist before
 * anything is linked or written.
 */
#include "scale_world.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "json_reader.h"
#include "world_pets.h"

namespace local_service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kMaxWorldFileBytes = 16 << 20;

// Written whole or not at all, so a reader never meets half a world.
void writeJsonFile(const fs::path& file, const json& value) {
  // The partial file sits beside its target, so the rename stays within one file system and
  // replaces the old file in one step.
  const fs::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << value.dump() << '\n';
    // Flushing here brings a write error out before the rename; the previous file then stays as it
    // was.
    if (!out.flush()) throw std::runtime_error(partial.string() + ": cannot be written");
  }
  fs::rename(partial, file);
}

// Returns a reference into `world`, so pets added to it are part of what is written later. An
// account without pets is refused because there would be nothing to copy, and the caller takes a
// remainder by the list's size.
json& petsOf(json& world, int64_t account) {
  for (json& entry : world.at("accounts")) {
    if (entry.value("id", int64_t{0}) == account && !entry.value("pets", json::array()).empty()) {
      return entry["pets"];
    }
  }
  throw std::runtime_error("no account " + std::to_string(account) + " with pets");
}

int64_t largestId(const json& pets) {
  int64_t largest = 0;
  for (const json& pet : pets) largest = std::max(largest, pet.at("character_id").get<int64_t>());
  return largest;
}

// Appends `original` under `id` to the pet list, and its companion entry,
// when it has one, to the companion list.
void addCopy(json& pets, json& companionPets, json original, int64_t id) {
  // Read before the next line overwrites it, as the companion entry is still filed under the old
  // id. `original` is a copy of its own, so growing `pets` cannot invalidate it.
  const int64_t from = original.at("character_id");
  original["character_id"] = id;
  original["name"] = original.value("name", std::string()) + " " + std::to_string(id);
  pets.push_back(std::move(original));
  const auto content = std::find_if(
      companionPets.begin(), companionPets.end(),
      [from](const json& entry) { return entry.value("character_id", int64_t{0}) == from; });
  if (content == companionPets.end()) return;
  // Copied out first, because push_back may move the array that `content` points into.
  json copy = *content;
  copy["character_id"] = id;
  companionPets.push_back(std::move(copy));
}

// Every entry of `source` but its world files, linked into `folder`; links
// an earlier run left are replaced.
void linkTheRest(const fs::path& source, const fs::path& folder) {
  // A relative link target would be resolved from the link's own folder, so the source path is
  // made absolute.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::absolute(source))) {
    const fs::path name = entry.path().filename();
    if (name == "world.json" || name == "companions.json") continue;
    const fs::path link = folder / name;
    // Removes the link itself and not what it points to; a missing one is no error.
    fs::remove(link);
    if (entry.is_directory()) {
      fs::create_directory_symlink(entry.path(), link);
    } else {
      fs::create_symlink(entry.path(), link);
    }
  }
}

}  // namespace

void writeScaleWorld(const fs::path& folder, int64_t pets) {
  static const char* const kAppearances[] = {"amber", "slate", "rose"};
  auto list = json::array();
  for (int64_t id = 1; id <= pets; ++id) {
    // Ids 1, 2, 3, 4 give figures 1, 2, 3, 1, and the appearance follows the figure.
    const int64_t figure = 1 + (id - 1) % 3;
    list.push_back(petRecord(id, "Pet " + std::to_string(id), figure, kAppearances[figure - 1],
                             kScaleAccount));
  }
  const json world = {
      {"accounts", json::array({{{"id", kScaleAccount},
                                 {"uid", "scale"},
                                 {"name", "Scale"},
                                 {"providers", {"apple", "google"}},
                                 {"pets", std::move(list)}}})},
  };
  fs::create_directories(folder);
  writeJsonFile(folder / "world.json", world);
}

void writeWidenedWorld(const fs::path& source, const fs::path& folder, int64_t account,
                       int64_t pets) {
  json world = readJsonFile((source / "world.json").string(), kMaxWorldFileBytes);
  const fs::path companionsFile = source / "companions.json";
  json companions = fs::exists(companionsFile)
                        ? readJsonFile(companionsFile.string(), kMaxWorldFileBytes)
                        : json::object();
  if (!companions.contains("pets")) companions["pets"] = json::array();
  json& list = petsOf(world, account);
  // Fixed before the list grows, so copies are made from originals only. With pets 3 and 7 and a
  // target of 5, ids 8, 9 and 10 copy 3, 7 and 3. A list that is already long enough is left
  // alone.
  const size_t originals = list.size();
  for (int64_t id = largestId(list) + 1, at = 0; static_cast<int64_t>(list.size()) < pets;
       ++id, ++at) {
    addCopy(list, companions["pets"], list[static_cast<size_t>(at) % originals], id);
  }
  fs::create_directories(folder);
  linkTheRest(source, folder);
  writeJsonFile(folder / "world.json", world);
  writeJsonFile(folder / "companions.json", companions);
}

}  // namespace local_service
