// The companion preparation planner's stateless call: request bytes in, the
// response envelope out ({"value":…,"version":1} or {"error":code,
// "version":1}, compact, the keys of every object in byte order). A request
// asks whether cached content is complete, how long to wait before the next
// polls, or what the preparation session becomes after one event. Keeps
// nothing between calls and touches nothing shared, so any number of calls
// may run at once on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop-app/companion/clip.h"
#include "desktop-app/companion/event.h"
#include "desktop-app/companion/session.h"
#include "desktop-app/companion/timing.h"
#include "support/json.h"

namespace desktop_app::companion {

namespace json = support::json;

// Longest request read, in bytes.
inline constexpr size_t kInputLimit = 8'388'608;
// Nesting of arrays and objects a request may use, counting the top level.
inline constexpr uint32_t kMaxDepth = 127;

// An object without a tag, read as the first of its three shapes that reads,
// in this order; other keys are skipped, a repeated key of the shape is
// refused.
struct Request {
  // {"working_set": [Clip…], "ready": [id…]}: is the cached content complete?
  struct Cache {
    std::vector<Clip> working_set;
    std::vector<std::string> ready;
  };
  // {"timing": Timing}
  struct Poll {
    Timing timing;
  };
  // {"state": Session, "generation": u64, "event": Event}
  struct Reduce {
    Session state;
    uint64_t generation = 0;
    Event event;
  };

  std::variant<Cache, Poll, Reduce> shape;

  static json::Result<Request> read(const json::Value& value);
};

// Answers "input_limit" for a request over the limit and "invalid_input" for
// one that does not read; a cache question with more than 4,096 clips or ids
// or an invalid clip gets "invalid_cached_graph", and a refused event the
// reducer's code (no session is written then).
std::string call(std::string_view input);

}  // namespace desktop_app::companion
