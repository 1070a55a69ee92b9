// Internals shared by the service's translation units.
#pragma once

#include <condition_variable>
#include <mutex>

#include "local_service.h"

namespace local_service {

struct Gate::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  // Requests that have waited at the gate.
  size_t held = 0;
};

}  // namespace local_service
