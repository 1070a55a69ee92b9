// kelbo-home-world pictures <world folder> <pet id>...: writes the default
// pets' pictures into the world; kelbo-home-world hostile <folder>: writes
// the hostile world (home_world.h).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "home_world.h"

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (mode != "pictures" && !(mode == "hostile" && argc == 3)) {
    std::fprintf(stderr, "usage: kelbo-home-world pictures <folder> <pet>... | hostile <folder>\n");
    return 64;
  }
  try {
    if (mode == "hostile") {
      local_service::writeHostileWorld(argv[2]);
    } else {
      std::vector<int64_t> pets;
      for (int at = 3; at < argc; ++at) pets.push_back(std::stoll(argv[at]));
      local_service::writePetPictures(argv[2], pets);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelbo-home-world: %s\n", error.what());
    return 1;
  }
  return 0;
}
