// The three JSON records a runtime exchanges with its host: the Options that
// open it and the Events the host sends about its playback (both read, never
// written), and the Messages the runtime queues for the host (written, never
// read). Readers take the object form or the array form of a record and
// refuse anything else; the writer emits compact JSON with every member in a
// fixed order. Every function here is pure and may run on any thread; the
// records are plain values that own everything in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "companion-core/xorshift.h"
#include "local-content/error.h"
#include "local-content/resolved.h"
#include "local-content/snapshot.h"
#include "local-content/stats.h"
#include "support/json.h"

namespace companion_runtime::protocol {

// What opens a runtime.
struct Options {
  // The runtime's own library root, seed catalog manifest ("" for none) and
  // seed asset folder; used only when the runtime opens its own library.
  std::string root;
  std::string catalog;
  std::string assets;
  // The host's number for this runtime, written into every Message; a
  // runtime refuses 0.
  uint64_t generation = 0;
  // The catalog the session loads; none for the library's active catalog.
  std::optional<std::string> initial_catalog;
  // Must be none: any route fails the open.
  std::optional<std::string> route;
  uint64_t seed = companion_core::kDefaultSeed;

  bool operator==(const Options&) const = default;
};

// One report of the host's playback. The reader accepts any kind; the
// session ignores kinds it does not handle.
struct Event {
  uint64_t generation = 0;
  std::string catalog;
  std::string kind;
  // The clip the event is about, or 0.
  uint64_t sequence = 0;
  bool paused = false;
  uint64_t budget = 0;

  bool operator==(const Event&) const = default;
};

// Reads bytes holding exactly one record (leading and trailing whitespace
// allowed, nesting at most 128 levels). Errors are the JSON reader's texts
// ("missing field `generation`", "invalid length 2, expected struct Event
// with 6 elements", …); they never reach the host.
support::json::Result<Options> read_options(std::string_view bytes);
support::json::Result<Event> read_event(std::string_view bytes);

// ---- Commands: what a Message tells the host, one type per "type" ----

struct Loaded {
  local_content::model::Snapshot snapshot;
  local_content::model::Stats stats;
};
struct Switched {
  uint64_t epoch = 0;
  local_content::model::Snapshot snapshot;
};
struct SwitchFailed {
  uint64_t epoch = 0;
};
struct Prepare {
  uint64_t sequence = 0;
  local_content::model::Resolved resource;
};
struct Append {
  std::vector<uint64_t> sequences;
};
struct Discard {
  std::vector<uint64_t> sequences;
};
struct Pause {
  bool paused = false;
};
struct Stop {};
struct Failure {
  std::string message;
  // snake_case: "runtime_open", "mailbox_full", "runtime", …
  std::string code;
};
struct Storage {
  local_content::model::Stats stats;
};
struct MaintenanceResult {
  std::string operation;
  bool success = false;
};
struct Notice {
  explicit Notice(std::string text, std::string kind = {})
      : message(std::move(text)), code(std::move(kind)) {}

  std::string message;
  // Empty, or snake_case: "clip_set_aside" for a clip the pet goes on
  // without, "clip_repaired" for a damaged clip file put back.
  std::string code;
};

using Command = std::variant<Loaded, Switched, SwitchFailed, Prepare, Append, Discard, Pause, Stop,
                             Failure, Storage, MaintenanceResult, Notice>;

// The "type" text of a command ("loaded", "switchFailed", …).
std::string_view type_name(const Command& command);

struct Message {
  uint64_t generation = 0;
  // The catalog the message concerns; empty for failures of the runtime
  // thread itself.
  std::string catalog;
  Command command;
};

// {"generation":…,"catalog":…,"type":…, then the command's members}, compact.
// Fails when a resource path is not UTF-8 ("path contains invalid UTF-8
// characters"); the message then has no bytes at all.
local_content::Result<std::string> write_message(const Message& message);

}  // namespace companion_runtime::protocol
