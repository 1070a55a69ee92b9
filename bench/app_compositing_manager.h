// A compositing manager on the benchmark's display for as long as the
// object lives: xcompmgr, which blends translucent windows as a desktop's
// compositor does. It counts as running once it owns the selection
// _NET_WM_CM_S<screen>, the sign the program itself follows, and as gone
// once the selection is free again, so that the next program started sees
// none.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "app_failure.h"
#include "app_process.h"

namespace app_bench {

// Whether a compositing manager runs on the display's default screen, asked
// of the server on a connection of this process.
class CompositingSelection {
 public:
  CompositingSelection() : display_(XOpenDisplay(nullptr)) {
    if (!display_) fail("cannot open the display");
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
    selection_ = XInternAtom(display_, name.c_str(), False);
  }
  ~CompositingSelection() { XCloseDisplay(display_); }
  CompositingSelection(const CompositingSelection&) = delete;
  CompositingSelection& operator=(const CompositingSelection&) = delete;

  bool owned() const { return XGetSelectionOwner(display_, selection_) != None; }

  // Waits until `owned()` is `wanted`, for `limit` at most; whether it got
  // there.
  bool await(bool wanted, std::chrono::steady_clock::duration limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (owned() != wanted) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  Display* display_;
  Atom selection_ = None;
};

class CompositingManager {
 public:
  // Its X error notes would fill the pipe nobody reads.
  CompositingManager() : program_("/bin/sh", {"-c", "exec xcompmgr >/dev/null 2>&1"}, {}) {
    if (!selection_.await(true, kLimit)) fail("xcompmgr never owned the compositing selection");
  }
  ~CompositingManager() {
    program_.end();
    // The server frees the selection once its connection is gone.
    selection_.await(false, kLimit);
  }
  CompositingManager(const CompositingManager&) = delete;
  CompositingManager& operator=(const CompositingManager&) = delete;

 private:
  // Well under a second on a quiet machine; the limit only ends a wait
  // that would never end.
  static constexpr std::chrono::seconds kLimit{30};

  CompositingSelection selection_;
  ChildProgram program_;
};

}  // namespace app_bench
