// For the benchmarks that open windows: they run as on a desktop, with a
// display and a session bus. Without a display, the benchmark runs itself
// again on a private Xvfb with GLX; without a session bus, on a private
// one, since every desktop session has one and without it each program's
// first use of D-Bus (Qt's accessibility bridge, the desktop's settings)
// starts a bus daemon of its own through X11 autolaunch, tens of
// milliseconds of two processes that no user's launch pays. `rerunMarker`
// names the environment variable that tells the rerun it already has both.
// Call first thing in main, before any thread or window exists.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

inline void ensureDesktopSession(char** argv, const char* rerunMarker) {
  const bool display = std::getenv("DISPLAY") != nullptr;
  const bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  if ((display && bus) || std::getenv(rerunMarker)) return;
  setenv(rerunMarker, "1", 1);
  std::vector<char*> arguments;
  if (!bus) {
    for (const char* word : {"dbus-run-session", "--"})
      arguments.push_back(const_cast<char*>(word));
  }
  if (!display) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    for (const char* word :
         {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24 -noreset +extension GLX"})
      arguments.push_back(const_cast<char*>(word));
  }
  for (char** argument = argv; *argument; ++argument) arguments.push_back(*argument);
  arguments.push_back(nullptr);
  execvp(arguments.front(), arguments.data());
  std::perror(arguments.front());
  std::exit(1);
}
