// One pet's wrapper of the engine's companion preparation planner. The
// pet's preparation session steps its state with apply(), asks for its poll
// and preparation delays with delays() and whether its cached content is
// complete with cacheComplete().
//
// The wrapper is an actor: its calls run one at a time on a thread of its
// own, in call order, each blocking that thread until the engine answers,
// and resume the caller on the caller's thread (which runs a Qt event
// loop). Engines of different pets run in parallel. Stateless between
// calls: the caller keeps the planner's state.
//
// Requests are at most 8 MiB (else APIError invalidRequest); a missing,
// empty or over-8-MiB reply and any reply that is not the expected envelope
// are invalidResponse; state or event bytes that are not a framed JSON
// container, and a reply that is not JSON, rethrow the parser's error. The
// planner's state travels as text (see core_companion_engine_reply.h).
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine-bridge-core/engine_api.h"
#include "engine-bridge/core_companion_engine_reply.h"
#include "platform/async/actor.h"

namespace engine_bridge {

class CoreCompanionEngine {
 public:
  struct Delays {
    int64_t state = 0;
    int64_t preparation = 0;
    bool operator==(const Delays&) const = default;
  };

  explicit CoreCompanionEngine(const EngineApi& api = realEngine());

  // Sends {"state", "generation", "event"} (no state: {}); returns the
  // reply's value, which may be any JSON value, with the text of its state
  // apart.
  QCoro::Task<PlannerReply> apply(std::optional<std::string> state, uint64_t generation,
                                  std::string event);
  // The poll and preparation delays in milliseconds, from a fresh random
  // entropy on every call; a negative attempt or minimum counts as 0.
  QCoro::Task<Delays> delays(uint64_t elapsedMS, int64_t attempt, int64_t minimumMS);
  // Whether the ready video ids complete the working set `clips` (JSON).
  QCoro::Task<bool> cacheComplete(std::string clips, std::vector<std::string> ready);

 private:
  const EngineApi& api_;
  platform::async::Actor actor_;
};

}  // namespace engine_bridge
