/*
 * Gives up a library handle by handing its destruction to a background task.
 */
#include "engine-bridge/library_token.h"

#include "platform/async-core/utility_pool.h"

namespace engine_bridge {

LibraryToken::~LibraryToken() {
  std::function<void()> afterRelease;
  {
    std::lock_guard lock(mutex_);
    afterRelease = std::move(afterRelease_);
  }
  // The task can outlive the token, so it captures the members it needs and not `this`. The engine
  // table is held by reference and must still exist when the task runs.
  platform::async::utilityPool().async(
      [&api = api_, handle = handle_, afterRelease = std::move(afterRelease)] {
        api.libraryDestroy(handle);
        if (afterRelease) afterRelease();
      });
}

void LibraryToken::setAfterRelease(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  afterRelease_ = std::move(action);
}

}  // namespace engine_bridge
