// The desktop session's reducer call. The session holds its engine through
// DesktopApplicationEngine, so another reducer can stand in for the
// engine's; CoreDesktopApplicationEngine is the one implementation, over
// the engine's desktop reducer. It has no state and no thread of its own:
// it runs on its caller's thread (the desktop session on the GUI thread,
// which keeps each reduce, save and effects in order) and blocks it until
// the engine answers.
//
// Requests are at most 4 MiB (else APIError invalidRequest); a missing,
// empty or over-4-MiB reply and any reply that is not an envelope whose
// "value" holds "state" and an "effects" object are invalidResponse; state
// bytes or a reply that are not JSON rethrow the parser's error, and a state
// that does not decode as a snapshot rethrows the decoding error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine-bridge-core/engine_api.h"
#include "engine-bridge/desktop_snapshot.h"
#include "platform/json/decoding.h"

namespace engine_bridge {

class DesktopApplicationEngine {
 public:
  virtual ~DesktopApplicationEngine() = default;
  // One event applied to `state` (the bytes of the last reduction; none
  // for a fresh state) under the session's generation.
  virtual DesktopReduction apply(const std::optional<std::string>& state, uint64_t generation,
                                 const platform::json::Dictionary& event) = 0;
};

class CoreDesktopApplicationEngine final : public DesktopApplicationEngine {
 public:
  explicit CoreDesktopApplicationEngine(const EngineApi& api = realEngine()) : api_(api) {}

  DesktopReduction apply(const std::optional<std::string>& state, uint64_t generation,
                         const platform::json::Dictionary& event) override;

 private:
  const EngineApi& api_;
};

}  // namespace engine_bridge
