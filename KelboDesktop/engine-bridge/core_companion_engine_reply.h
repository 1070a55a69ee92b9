// The companion planner's texts as the wrapper handles them. The planner's
// state is large (it holds the pet's whole catalog) and opaque to the
// application: it is read from a reply and sent back with the next event
// as the engine wrote it, so it is never built into a tree here. Its text
// is checked for framing only (one object or array, strings closed,
// brackets matched, nesting within the limit), which is what keeps it from
// spilling into the request it is spliced into; its tokens are the
// engine's to check when it reads the state back. Everything else in a
// reply is parsed in full.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/decoding.h"

namespace engine_bridge {

// A planner reply that passed the envelope check.
struct PlannerReply {
  // The reply's "value", which may be any JSON value; an object without
  // its "state" member.
  platform::json::Json value;
  // The text of value.state exactly as the engine wrote it, when "value"
  // is an object that has one.
  std::optional<std::string> state;
};

// Throws platform::json::ParseError unless `text`, whitespace around it
// allowed, is one framed object or array nesting at most
// platform::json::kMaxDepth levels.
void requireFramedContainer(std::string_view text);

// Reads a reply {"value": …, "version": 1}. Throws platform::json::ParseError
// for text that is not JSON (or, inside value.state, not framed JSON) and
// APIError invalidResponse for JSON that is not that envelope.
PlannerReply readPlannerReply(std::string_view reply);

}  // namespace engine_bridge
