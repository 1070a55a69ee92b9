// An object's own serial worker, for objects whose calls block (an engine
// call, a library command) and must not overlap: `co_await actor.run(call)`
// runs the call on the actor's thread, one call at a time in the order they
// were made, and resumes the caller on the caller's thread with the call's
// result or exception. The actor's state lives on its thread and is touched
// only by its calls. Destroying the actor runs the calls already made, then
// joins its thread.
#pragma once

#include <string>
#include <utility>

#include "platform/async-core/serial_queue.h"
#include "platform/async/run_on.h"

namespace platform::async {

class Actor {
 public:
  explicit Actor(std::string label) : queue_(std::move(label)) {}

  // The caller waits for the call whatever happens: an actor's calls always
  // run to their end.
  template <typename Call>
  auto run(Call call) {
    return runOn(queue_, std::move(call));
  }
  // Gives up waiting (CancellationError) when `token` is cancelled; the call
  // itself still runs.
  template <typename Call>
  auto run(Call call, CancellationToken token) {
    return runOn(queue_, std::move(call), std::move(token));
  }

  // True inside the actor's calls.
  bool isCurrent() const { return queue_.isCurrent(); }

 private:
  SerialQueue queue_;
};

}  // namespace platform::async
