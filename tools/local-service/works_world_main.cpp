// kelbo-works-world <world folder> <account> <creations> <posts>: gives the
// account of a world that many generated creations and posts, with the
// pictures and movies they show, for scale tests and demonstrations.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "works.h"
#include "works_media.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kelbo-works-world <world folder> <account> <creations> <posts>\n");
    return 64;
  }
  av_log_set_level(AV_LOG_ERROR);
  try {
    const std::filesystem::path world = argv[1];
    const long long account = std::stoll(argv[2]);
    const long long creations = std::stoll(argv[3]);
    const long long posts = std::stoll(argv[4]);
    if (account < 1 || creations < 0 || posts < 0) throw std::invalid_argument("out of range");
    auto media = sample_content::write_works_media(world / "works");
    if (!media.ok()) throw std::runtime_error(media.error());
    local_service::writeGeneratedWorks(world, account, creations, posts);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelbo-works-world: %s\n", error.what());
    return 1;
  }
  return 0;
}
