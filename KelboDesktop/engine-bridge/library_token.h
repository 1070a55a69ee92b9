// A shared hold on one open content-library handle. The library actor, the
// runtime bridges opened on it and whoever passes it on share one token
// through std::shared_ptr; when the last reference goes, on whatever thread,
// the handle's destruction is posted to the utility pool (it may wait for
// the storage thread, so it never runs on the thread that let go), and then
// the after-release action runs there. Thread-safe.
#pragma once

#include <functional>
#include <mutex>

#include "engine-bridge-core/engine_api.h"

namespace engine_bridge {

class LibraryToken {
 public:
  explicit LibraryToken(KelboLibrary* handle, const EngineApi& api = realEngine())
      : handle_(handle), api_(api) {}
  ~LibraryToken();
  LibraryToken(const LibraryToken&) = delete;
  LibraryToken& operator=(const LibraryToken&) = delete;

  KelboLibrary* handle() const { return handle_; }

  // Called once, on the utility pool, after the handle has been destroyed;
  // replaces any earlier action.
  void setAfterRelease(std::function<void()> action);

 private:
  KelboLibrary* const handle_;
  const EngineApi& api_;
  std::mutex mutex_;
  std::function<void()> afterRelease_;  // guarded by mutex_
};

}  // namespace engine_bridge
