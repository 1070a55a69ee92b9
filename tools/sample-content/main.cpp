// kelbo-sample-content: writes sample content for the companion: a catalog
// manifest and the files of a small procedurally drawn character's clips.
//
//   kelbo-sample-content <output folder> [--clips N] [--seed S] [--side P]
//
// writes <output folder>/catalog.json and <output folder>/assets/ (N clips,
// 6 by default, 1 to 4096; seed 1 by default; a canvas of P pixels, even,
// 256 by default, 2 to 2048) and prints the catalog id. The
// same arguments always give the same bytes.
//
// Exit status: 0 when the content was written and passed the content
// library's checks, 1 when writing or checking failed, 2 for a usage error.
#include <cstdio>

#include "generate.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {
constexpr char kUsage[] =
    "usage: kelbo-sample-content <output folder> [--clips N] [--seed S] [--side P]\n";
}

int main(int argc, char** argv) {
  // The encoders' progress reports would drown the build's output.
  av_log_set_level(AV_LOG_ERROR);
  auto arguments = sample_content::parse_arguments(argc, argv);
  if (!arguments.ok()) {
    std::fprintf(stderr, "kelbo-sample-content: %s\n%s", arguments.error().c_str(), kUsage);
    return 2;
  }
  auto id = sample_content::generate(arguments->output, arguments->options);
  if (!id.ok()) {
    std::fprintf(stderr, "kelbo-sample-content: %s\n", id.error().c_str());
    return 1;
  }
  std::printf("%s\n", id->c_str());
  return 0;
}
