// The shared core of the three stateless engine calls (client foundation,
// desktop reducer, companion planner): one JSON request handed to one
// engine function on the calling thread, its size checked on the way in and
// the reply's on the way out, and the response envelope {"value": …,
// "version": 1} unpacked. The engine's own error code never reaches the
// thrown error. Pure apart from the engine call; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/engine_api.h"
#include "platform/json/decoding.h"

namespace engine_bridge {

inline constexpr size_t kFourMiB = 4194304;
inline constexpr size_t kEightMiB = 8388608;

struct CallLimits {
  // Longer requests are refused with invalidRequest before the engine sees
  // them.
  size_t maxRequest = 0;
  // Longer replies are refused with invalidResponse; none checks no bound.
  std::optional<size_t> maxReply;
  // The kind thrown for a reply that is not a proper envelope.
  engine_bridge::APIError::Kind envelopeRefused = engine_bridge::APIError::Kind::invalidResponse;
};

// A reply that passed the envelope check.
struct Envelope {
  // The reply exactly as the engine wrote it.
  std::string bytes;
  // Its "value", which may be any JSON value.
  platform::json::Json value;
};

// The reply's bytes, unread, once the request and the reply passed the
// size checks of callEnvelope().
std::string callChecked(const EngineApi& api, EngineApi::StatelessCall function,
                        std::string_view request, const CallLimits& limits);

// Throws APIError invalidRequest (request over the limit), invalidResponse
// (no reply, an empty one or one over the limit) or the limits' kind for a
// reply that is not an object with "version" the integer 1 and a "value";
// platform::json::ParseError for a reply that is not a JSON object or array.
// The reply buffer is always handed back.
Envelope callEnvelope(const EngineApi& api, EngineApi::StatelessCall function,
                      std::string_view request, const CallLimits& limits);

[[noreturn]] inline void refuse(engine_bridge::APIError::Kind kind) {
  throw engine_bridge::APIError(kind);
}

}  // namespace engine_bridge
