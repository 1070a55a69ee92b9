// Something that runs work on threads of its own: a serial queue or the
// utility pool. async() may be called from any thread and returns at once.
// Work must not throw: an exception that escapes it ends the program.
#pragma once

#include <functional>

namespace platform::async {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void async(std::function<void()> work) = 0;
};

}  // namespace platform::async
