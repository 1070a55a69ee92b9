// For tests and benchmarks that start a runtime: stopping it and waiting
// until it is gone, so that nothing of it outlives the test. Call on the
// thread that runs the event loop.
#pragma once

#include <memory>

#include "engine-bridge/runtime_bridge.h"
#include "testing/event_loop.h"

namespace testing_support {

// Stops `bridge` and runs the event loop until it reports closed; false if
// it did not within the event loop helper's limit.
inline bool stopAndAwaitClose(engine_bridge::RuntimeBridge& bridge) {
  bool closed = false;
  bridge.setOnClosed([&] { closed = true; });
  bridge.stop();
  return runUntil([&] { return closed; });
}

}  // namespace testing_support
