// The library commands: the JSON interface through which the application
// drives a content library. Library::remote_command (library.h) reads a
// command's "operation" and dispatches to one of fifteen operations; this
// header holds the rules by which operations read their arguments from the
// command, shared by the dispatcher and the staged downloads (staging.h).
// The functions are pure and may run on any thread; the commands themselves
// run on the library's storage thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "local-content/error.h"
#include "support/json.h"

namespace local_content::remote_commands {

// The text rule: the member's string, or "Missing content field" when it is
// absent or not a string.
Result<std::string> field(const support::json::Value& request, std::string_view key);

// The text rule followed by the SHA-256 check ("Invalid SHA-256").
Result<std::string> sha256_field(const support::json::Value& request, std::string_view key);

// The identifier rule: a JSON integer that fits a signed 64-bit value; anything
// else, a missing member included, reads as 0.
int64_t identifier(const support::json::Value& request, std::string_view key);

// The count rule: a JSON integer from 0 to 2^64-1, or none.
std::optional<uint64_t> count(const support::json::Value& request, std::string_view key);

// The member's value, JSON null when it is absent.
const support::json::Value& member_or_null(const support::json::Value& request,
                                           std::string_view key);

// A record argument: the member's value (null when absent) read by `read`.
// The reader's message becomes the error, without a position: the value was
// read from a command, not from text.
template <class T, class Read>
Result<T> record(const support::json::Value& request, std::string_view key, Read&& read) {
  support::json::Result<T> value = read(member_or_null(request, key));
  if (!value.ok()) return support::fail(Error(value.error().message()));
  return std::move(value).value();
}

// A result value made from JSON text the library wrote itself (a record
// converted for a reply).
Result<support::json::Value> held(std::string_view json);

// Called with each command's operation name before the command runs.
// Process-wide; none is set unless a test sets one to raise a fault inside
// a command.
using CommandHook = void (*)(std::string_view operation);
void set_command_hook(CommandHook hook);

}  // namespace local_content::remote_commands
