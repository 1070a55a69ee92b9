// kelbo-works-media <folder>: writes the pictures and movies of the local
// service's works into the folder.
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "works_media.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelbo-works-media <folder>\n");
    return 2;
  }
  // The encoders' progress reports would drown the build's output.
  av_log_set_level(AV_LOG_ERROR);
  auto written = sample_content::write_works_media(argv[1]);
  if (!written.ok()) {
    std::fprintf(stderr, "kelbo-works-media: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
