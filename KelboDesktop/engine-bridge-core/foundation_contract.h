// The application's call of the engine's client foundation: the REST client
// prepares every request and classifies every reply with it, and the
// analytics service turns events into validated records. Stateless; runs on
// its caller's thread and may run on several threads at once, each call
// blocking its thread until the engine answers.
//
// Requests are at most 4 MiB (else APIError invalidRequest); a missing or
// empty reply is invalidResponse; a reply that is not JSON rethrows the
// parser's error; a reply that is not an envelope whose "value" is an object
// is invalidRequest.
#pragma once

#include <string_view>

#include "engine-bridge-core/engine_api.h"
#include "platform/json/decoding.h"
#include "platform/json/encoding.h"

namespace engine_bridge {

class FoundationContract {
 public:
  FoundationContract() = delete;

  // Sends the command written compactly with sorted keys; returns the
  // reply's "value".
  static platform::json::Dictionary call(const platform::json::Dictionary& command,
                                         const EngineApi& api = realEngine());
  // Sends `request` unchanged.
  static platform::json::Dictionary call(std::string_view request,
                                         const EngineApi& api = realEngine());

  // `value` as a JSON value ready to be placed into a command: encoded with
  // its own encoder, then parsed back. Errors of either step are rethrown.
  template <typename T>
  static platform::json::Json object(const T& value) {
    return platform::json::parse(platform::json::encode(value).dump());
  }
};

}  // namespace engine_bridge
