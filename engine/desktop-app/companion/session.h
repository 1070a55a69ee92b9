// A pet's preparation session: the target being prepared, the catalog paged
// in so far, and which videos are ready, failed or planned. The application
// keeps it between calls and sends it back with every event; `apply` steps
// it. A plain value; the reducer is pure and runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop-app/companion/clip.h"
#include "desktop-app/companion/error.h"
#include "desktop-app/companion/event.h"
#include "desktop-app/companion/identity.h"
#include "support/json.h"

namespace desktop_app::companion {

namespace json = support::json;

// Catalog clips a session holds at most, and ready ids a "resume" may carry.
inline constexpr size_t kMaxClips = 4096;
// Plan budgets: the preparation plan, and the search for what stays
// reachable once a video failed.
inline constexpr size_t kPlanLimit = 12;
inline constexpr size_t kReachLimit = 4096;

struct Session {
  uint64_t generation = 0;
  std::optional<Identity> target;
  // What was presented for the target; kept across a new target of the same
  // account and environment.
  std::optional<Identity> active;
  std::vector<Clip> clips;
  bool complete = false;
  uint32_t next_offset = 0;
  std::vector<std::string> ready;
  std::vector<std::string> failed;
  std::vector<std::string> planned;

  // Every key defaulted ("target" and "active" also take null); or an array
  // of up to nine values in field order. Lists are kept as given.
  static json::Result<Session> read(const json::Value& value);
  // All nine keys in byte order.
  void write(json::Writer& out) const;

  // Applies one event at the caller's generation. An older generation is
  // ignored; a newer one first empties the session at that generation.
  // Stale and out-of-order events succeed without change. On an error the
  // session may be partly changed and must be dropped.
  Result<void> apply(uint64_t generation, Event event);

  // The first loop, in catalog order, that is ready and has not failed; none
  // before the catalog is complete.
  const Clip* safe_start() const;
  // Up to two planned ids, in plan order, that are neither ready nor failed;
  // none before the catalog is complete.
  std::vector<std::string> prepare_next() const;

  bool operator==(const Session&) const = default;

 private:
  bool matches(const Identity& identity) const { return target && *target == identity; }
  void reset(uint64_t generation);
  Result<void> on(Event::Target event);
  Result<void> on(Event::Page event);
  Result<void> on(Event::Resume event);
  Result<void> on(Event::Ready event);
  Result<void> on(Event::Failed event);
  Result<void> on(Event::Presented event);
  Result<void> on(Event::Revoke event);
};

}  // namespace desktop_app::companion
