// The foundation call: the one entry of the client foundation. It reads one
// JSON command ("prepare", "response" or "record"), runs it and answers the
// response envelope {"value":…,"version":1} or {"error":code,"version":1},
// compact, with the keys of every object in ascending byte order. It keeps
// nothing between calls, so any number of threads may call it at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "client-foundation/analytics.h"
#include "client-foundation/api.h"
#include "client-foundation/context.h"
#include "client-foundation/events.h"
#include "support/json.h"

namespace client_foundation {

// Larger inputs are answered "input_too_large" without being read.
inline constexpr size_t kMaxInput = 4194304;

// Arrays and objects nest at most this deep in a command, counting the
// command itself.
inline constexpr uint32_t kMaxDepth = 127;

// A command: an object tagged by "operation" with the operation's fields
// beside the tag, or an array of the operation's name and its fields in order.
struct Command {
  struct Prepare {
    context::ClientContext context;
    api::Request request;
  };
  struct Response {
    uint16_t status = 0;
    std::string body;
  };
  struct Record {
    context::ClientContext context;
    analytics::Event event;
    std::string event_id;
    uint64_t occurred_at_ms = 0;
  };

  std::variant<Prepare, Response, Record> operation;

  static support::json::Result<Command> read(const support::json::Value& value);
};

// Answers one command; the reply is never empty.
std::string call(std::string_view input);

}  // namespace client_foundation
