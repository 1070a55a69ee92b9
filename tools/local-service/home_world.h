// Worlds and files for the pet home page: solid-colour PNG pictures, the
// pictures of the default world's pets (a distinct colour for each pet's
// still, cover and avatar, and one per family member), and a hostile world
// whose pet records and pictures test the page's limits: names of any
// length, extreme numbers, huge member lists, bad addresses, a picture far
// over any download cap and one that declares 30000 × 30000 pixels.
//
// Record addresses start with "{origin}", which the pet list replaces with
// the service's origin. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace local_service {

inline constexpr int64_t kHostileAccount = 1002;

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// A PNG of `width` × `height` pixels of one colour (stored, not deflated).
std::string solidPng(uint32_t width, uint32_t height, Rgb colour);
// A small PNG whose header declares `width` × `height` pixels.
std::string pngDeclaring(uint32_t width, uint32_t height);

// Every string of `value` that starts with "{origin}" gets `origin`
// instead.
nlohmann::json withOrigin(nlohmann::json value, const std::string& origin);

// Adds to `files` the world file of every string of `record` that starts
// with "{origin}/files/", as a path relative to the world folder; names
// with an empty, "." or ".." part are left out.
void collectWorldFiles(const nlohmann::json& record, std::set<std::string>& files);

// The colour of a default pet's picture: `kind` 0 still, 1 cover, 2 avatar.
Rgb petColour(int64_t pet, int kind);
// Writes <folder>/pets/<id>/{still,cover,avatar}.png for each of `pets`
// and <folder>/pets/member-<n>.png for the family avatars.
void writePetPictures(const std::filesystem::path& folder, const std::vector<int64_t>& pets);
// Writes <folder>/world.json with the account kHostileAccount ("hostile")
// and the pictures its pets name under <folder>/hostile/.
void writeHostileWorld(const std::filesystem::path& folder);

}  // namespace local_service
