// kelbo-login-loop <folder>: writes the sign-in page's hero clip and its
// poster into the folder.
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "login_loop.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelbo-login-loop <folder>\n");
    return 2;
  }
  // The encoders' progress reports would drown the build's output.
  av_log_set_level(AV_LOG_ERROR);
  auto written = sample_content::write_login_loop(argv[1]);
  if (!written.ok()) {
    std::fprintf(stderr, "kelbo-login-loop: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
