// For the benchmarks that open windows: without a display, the benchmark
// runs itself again on a private Xvfb with GLX. `rerunMarker` names the
// environment variable that tells the rerun it already has its display.
// Call first thing in main, before any thread or window exists.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

inline void ensureDisplay(char** argv, const char* rerunMarker) {
  if (std::getenv("DISPLAY") || std::getenv(rerunMarker)) return;
  setenv(rerunMarker, "1", 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  std::vector<char*> arguments = {
      const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
      const_cast<char*>("-screen 0 1280x720x24 -noreset +extension GLX")};
  for (char** argument = argv; *argument; ++argument) arguments.push_back(*argument);
  arguments.push_back(nullptr);
  execvp("xvfb-run", arguments.data());
  std::perror("xvfb-run");
  std::exit(1);
}
