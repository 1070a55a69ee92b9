// The main of a tool that writes media files into the one folder it is
// given: checks its arguments, keeps the encoders' progress reports out of
// the build's output and reports a failure on one line.
#pragma once

#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavutil/log.h>
}

#include "media.h"

namespace sample_content {

inline int runFolderWriter(int argc, char** argv, const char* tool,
                           Result<void> (*write)(const std::filesystem::path&)) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", tool);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  auto written = write(argv[1]);
  if (!written.ok()) {
    std::fprintf(stderr, "%s: %s\n", tool, written.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace sample_content
