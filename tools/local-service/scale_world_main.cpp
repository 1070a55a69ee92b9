// kelbo-scale-world <folder> <pets>: writes a scale world (scale_world.h).
#include <cstdio>
#include <exception>
#include <string>

#include "scale_world.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelbo-scale-world <folder> <pets>\n");
    return 64;
  }
  try {
    const long long pets = std::stoll(argv[2]);
    if (pets < 0) throw std::invalid_argument("negative");
    local_service::writeScaleWorld(argv[1], pets);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelbo-scale-world: %s\n", error.what());
    return 1;
  }
  return 0;
}
