#include "home_world.h"

#include <array>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace local_service {
namespace {

constexpr const char* kOrigin = "{origin}";

uint32_t crc32(const std::string& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t at = from; at < bytes.size(); ++at) {
    crc ^= static_cast<uint8_t>(bytes[at]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putBig(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  putBig(png, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  png += body;
  putBig(png, crc32(body, 0));
}

std::string header(uint32_t width, uint32_t height) {
  std::string ihdr;
  putBig(ihdr, width);
  putBig(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  return ihdr;
}

// A zlib stream of `raw` in stored blocks.
std::string stored(const std::string& raw) {
  std::string out = "\x78\x01";
  size_t at = 0;
  do {
    const size_t length = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + length == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(~length & 0xFF));
    out.push_back(static_cast<char>((~length >> 8) & 0xFF));
    out.append(raw, at, length);
    at += length;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBig(out, (b << 16) | a);
  return out;
}

const std::string kSignature = "\x89PNG\r\n\x1a\n";

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  const auto partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error(partial + ": cannot be written");
  }
  std::filesystem::rename(partial, file);
}

nlohmann::json member(int64_t id, std::string name, std::string avatar) {
  return {{"user_id", id},
          {"name", std::move(name)},
          {"avatar_url", std::move(avatar)},
          {"role", 2},
          {"is_self", false}};
}

// A pet record of the hostile world; `change` edits the defaults.
nlohmann::json hostilePet(int64_t id, const std::function<void(nlohmann::json&)>& change) {
  nlohmann::json pet = {
      {"character_id", id},
      {"name", "Hostile " + std::to_string(id)},
      {"avatar_url", ""},
      {"breed_name", ""},
      {"adopted_at_ms", 0},
      {"adoption_status", 1},
      {"figure_id", 1},
      {"mood_value", 50},
      {"health_value", 50},
      {"mood_description", ""},
      {"health_description", ""},
      {"family",
       {{"family_id", 1},
        {"name", ""},
        {"status", 1},
        {"current_user_role", 0},
        {"member_count", 0},
        {"members", nlohmann::json::array()}}},
      {"can_select", true},
      {"content_environment", "production"},
      {"appearance_key", "amber"},
  };
  change(pet);
  return pet;
}

}  // namespace

std::string solidPng(uint32_t width, uint32_t height, Rgb colour) {
  std::string row(1 + 3 * static_cast<size_t>(width), '\0');
  for (size_t x = 0; x < width; ++x) {
    row[1 + 3 * x] = static_cast<char>(colour.red);
    row[2 + 3 * x] = static_cast<char>(colour.green);
    row[3 + 3 * x] = static_cast<char>(colour.blue);
  }
  std::string raw;
  raw.reserve(row.size() * height);
  for (uint32_t y = 0; y < height; ++y) raw += row;
  std::string png = kSignature;
  chunk(png, "IHDR", header(width, height));
  chunk(png, "IDAT", stored(raw));
  chunk(png, "IEND", "");
  return png;
}

std::string pngDeclaring(uint32_t width, uint32_t height) {
  std::string png = kSignature;
  chunk(png, "IHDR", header(width, height));
  chunk(png, "IDAT", stored(std::string(64, '\0')));
  chunk(png, "IEND", "");
  return png;
}

nlohmann::json withOrigin(nlohmann::json value, const std::string& origin) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.compare(0, std::string(kOrigin).size(), kOrigin) == 0) {
      value = origin + text.substr(std::string(kOrigin).size());
    }
  } else if (value.is_structured()) {
    for (auto& item : value) item = withOrigin(std::move(item), origin);
  }
  return value;
}

void collectWorldFiles(const nlohmann::json& record, std::set<std::string>& files) {
  static const std::string prefix = std::string(kOrigin) + "/files/";
  if (record.is_structured()) {
    for (const auto& item : record) collectWorldFiles(item, files);
    return;
  }
  if (!record.is_string()) return;
  const auto& text = record.get_ref<const std::string&>();
  if (text.compare(0, prefix.size(), prefix) != 0) return;
  const std::string relative = text.substr(prefix.size());
  for (const auto& part : std::filesystem::path(relative)) {
    if (part.empty() || part == "." || part == "..") return;
  }
  if (!relative.empty() && relative.back() != '/') files.insert(relative);
}

Rgb petColour(int64_t pet, int kind) {
  static constexpr std::array<Rgb, 9> kColours{{{220, 60, 60},
                                                {240, 150, 40},
                                                {230, 210, 50},
                                                {60, 170, 90},
                                                {40, 180, 180},
                                                {60, 110, 220},
                                                {140, 80, 210},
                                                {220, 80, 170},
                                                {120, 120, 120}}};
  const size_t index = static_cast<size_t>((pet % 3) * 3 + kind) % kColours.size();
  return kColours[index];
}

void writePetPictures(const std::filesystem::path& folder, const std::vector<int64_t>& pets) {
  static const char* const kKinds[] = {"still", "cover", "avatar"};
  for (int64_t pet : pets) {
    for (int kind = 0; kind < 3; ++kind) {
      writeFile(folder / "pets" / std::to_string(pet) / (std::string(kKinds[kind]) + ".png"),
                solidPng(96, 96, petColour(pet, kind)));
    }
  }
  for (uint8_t n = 1; n <= 4; ++n) {
    writeFile(
        folder / "pets" / ("member-" + std::to_string(n) + ".png"),
        solidPng(48, 48, {static_cast<uint8_t>(40 * n), 90, static_cast<uint8_t>(200 - 30 * n)}));
  }
}

void writeHostileWorld(const std::filesystem::path& folder) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const std::string files = std::string(kOrigin) + "/files/hostile/";
  const std::string longText(100000, 'W');
  auto pets = nlohmann::json::array();
  pets.push_back(hostilePet(1, [&](nlohmann::json& pet) {
    pet["name"] = longText;
    pet["breed_name"] = longText;
    pet["mood_value"] = kMax;
    pet["health_value"] = kMin;
    pet["mood_description"] = longText;
    pet["health_description"] = "line\nbreak\u202Eright-to-left";
    auto& family = pet["family"];
    family["name"] = longText;
    family["member_count"] = kMax;
    family["current_user_role"] = kMin;
    for (int64_t id = 1; id <= 2000; ++id) {
      family["members"].push_back(
          member(id, std::string(40, 'm'), "https://" + std::string(60, 'h')));
    }
  }));
  pets.push_back(hostilePet(2, [&](nlohmann::json& pet) {
    pet["avatar_url"] = "javascript:alert(1)";
    pet["preview_media"] = {{"cover", {{"url", "https://"}}},
                            {"preview_video",
                             {{"url", "https://user:secret@127.0.0.1/movie.mp4"},
                              {"thumbnail_url", "http://127.0.0.1/x.png"}}}};
    pet["family"]["member_count"] = -5;
    pet["family"]["members"] = {member(1, "", "ftp://127.0.0.1/a.png"),
                                member(2, "", std::string(4096, '%'))};
  }));
  pets.push_back(hostilePet(3, [&](nlohmann::json& pet) {
    pet["avatar_url"] = files + "oversized.png";
    pet["mood_value"] = -5;
    pet["health_value"] = 120;
  }));
  pets.push_back(
      hostilePet(4, [&](nlohmann::json& pet) { pet["avatar_url"] = files + "huge.png"; }));
  // Tests script this path to redirect to plain http.
  pets.push_back(
      hostilePet(5, [&](nlohmann::json& pet) { pet["avatar_url"] = files + "moved.png"; }));
  pets.push_back(hostilePet(6, [&](nlohmann::json& pet) { pet["name"] = ""; }));

  const nlohmann::json world = {
      {"accounts", nlohmann::json::array({{{"id", kHostileAccount},
                                           {"uid", "hostile"},
                                           {"name", "Hostile"},
                                           {"providers", {"apple", "google"}},
                                           {"pets", std::move(pets)}}})},
  };
  writeFile(folder / "hostile" / "oversized.png", solidPng(1400, 1400, {30, 30, 30}));
  writeFile(folder / "hostile" / "huge.png", pngDeclaring(30000, 30000));
  writeFile(folder / "hostile" / "moved.png", solidPng(8, 8, {200, 0, 0}));
  writeFile(folder / "world.json", world.dump() + "\n");
}

}  // namespace local_service
