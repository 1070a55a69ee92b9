#include "scale_world.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "world_pets.h"

namespace local_service {

void writeScaleWorld(const std::filesystem::path& folder, int64_t pets) {
  static const char* const kAppearances[] = {"amber", "slate", "rose"};
  auto list = nlohmann::json::array();
  for (int64_t id = 1; id <= pets; ++id) {
    const int64_t figure = 1 + (id - 1) % 3;
    list.push_back(petRecord(id, "Pet " + std::to_string(id), figure, kAppearances[figure - 1],
                             kScaleAccount));
  }
  const nlohmann::json world = {
      {"accounts", nlohmann::json::array({{{"id", kScaleAccount},
                                           {"uid", "scale"},
                                           {"name", "Scale"},
                                           {"providers", {"apple", "google"}},
                                           {"pets", std::move(list)}}})},
  };
  std::filesystem::create_directories(folder);
  const auto file = folder / "world.json";
  const auto partial = folder / "world.json.partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << world.dump() << '\n';
    if (!out.flush()) throw std::runtime_error(partial.string() + ": cannot be written");
  }
  std::filesystem::rename(partial, file);
}

}  // namespace local_service
