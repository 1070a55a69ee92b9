// The desktop reducer's stateless call: request bytes in (a state, the
// caller's generation and one event), reply bytes out (the new state and the
// effects, or an error code), always as the response envelope
// {"value":…,"version":1} or {"error":code,"version":1}, compact, with the
// keys of every object in byte order. Keeps nothing between calls and touches
// nothing shared, so any number of calls may run at once on any threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop-app/events.h"
#include "desktop-app/state.h"
#include "support/json.h"

namespace desktop_app {

// Longest request read, in bytes.
inline constexpr size_t kInputLimit = 4'194'304;
// Nesting of arrays and objects a request may use, counting the top level.
inline constexpr uint32_t kMaxDepth = 127;

// Read from {"state", "generation", "event"} in any order (all required,
// other members ignored) or from [state, generation, event].
struct Request {
  State state;
  uint64_t generation = 0;
  Event event;

  static json::Result<Request> read(const json::Value& value);
};

// Answers, in this order: "input_limit" for a request over the limit,
// "invalid_input" for one that does not read, "invalid_roster" for a state
// whose roster breaks its invariants, then the reducer's own code. On success
// the derived fields are recomputed (also after an ignored event) and the
// state and effects are written; on an error no state is written.
std::string call(std::string_view input);

}  // namespace desktop_app
