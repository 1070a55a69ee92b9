// kelbo-scale-world <folder> <pets>: writes a scale world;
// kelbo-scale-world <folder> <pets> <source world> <account>: writes the
// source world with the account's pets copied up to <pets> (scale_world.h).
#include <cstdio>
#include <exception>
#include <string>

#include "scale_world.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: kelbo-scale-world <folder> <pets> [<source world> <account>]\n");
    return 64;
  }
  try {
    const long long pets = std::stoll(argv[2]);
    if (pets < 0) throw std::invalid_argument("negative");
    if (argc == 5) {
      local_service::writeWidenedWorld(argv[3], argv[1], std::stoll(argv[4]), pets);
    } else {
      local_service::writeScaleWorld(argv[1], pets);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelbo-scale-world: %s\n", error.what());
    return 1;
  }
  return 0;
}
