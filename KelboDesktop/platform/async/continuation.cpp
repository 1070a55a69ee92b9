#include "platform/async/continuation.h"

namespace platform::async::detail {

// Created on first use on each thread, so it lives on that thread; queued
// calls to it run in that thread's event loop.
QObject* currentThreadAnchor() {
  thread_local QObject anchor;
  return &anchor;
}

}  // namespace platform::async::detail
