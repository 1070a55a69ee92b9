/*
 * Turns the companion planner's three questions into engine requests and checks the answers. The
 * public methods move their arguments into a closure and hand it to the actor, so building the
 * request, the blocking call and reading the reply all happen on its thread, and an error thrown
 * there comes out of the awaited task. apply() splices texts together and keeps the returned state
 * as text, while delays() and cacheComplete() build JSON trees and share plannerCall().
 */
#include "engine-bridge/core_companion_engine.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "engine-bridge-core/stateless_call.h"
#include "platform/json/decoding.h"

namespace engine_bridge {
namespace {

using engine_bridge::APIError;
using platform::json::Json;

const CallLimits kCompanionLimits{kEightMiB, kEightMiB, APIError::Kind::invalidResponse};

// Reads the whole reply into a tree, which suits small answers; apply() uses callChecked() and
// readPlannerReply() instead so that the state is not parsed.
Envelope plannerCall(const EngineApi& api, const Json& request) {
  return callEnvelope(api, api.companionCall, request.dump(), kCompanionLimits);
}

// The state and the event go in as written, each checked to be one framed
// container so that neither can spill into the request, in the order of
// keys the engine writes.
std::string applyRequest(const std::optional<std::string>& state, uint64_t generation,
                         const std::string& event) {
  const std::string_view stateText = state ? std::string_view(*state) : "{}";
  requireFramedContainer(stateText);
  requireFramedContainer(event);
  const std::string number = std::to_string(generation);
  std::string request;
  request.reserve(event.size() + number.size() + stateText.size() + 32);
  // With no state, generation 7 and the event {"kind":"revoke"} this gives
  // {"event":{"kind":"revoke"},"generation":7,"state":{}}.
  request.append(R"({"event":)").append(event);
  request.append(R"(,"generation":)").append(number);
  request.append(R"(,"state":)").append(stateText).append("}");
  return request;
}

// The engine counts attempts in 32 bits; any attempt from 4 on gives the
// same delay, so larger ones are capped rather than refused.
uint64_t attemptField(int64_t attempt) {
  // Clamped while still signed, since a negative number cast first would turn into a huge one: -3
  // gives 0 and 5000000000 gives 4294967295.
  return static_cast<uint64_t>(
      std::clamp<int64_t>(attempt, 0, std::numeric_limits<uint32_t>::max()));
}

CoreCompanionEngine::Delays readDelays(const Json& value) {
  if (!value.is_object()) refuse(APIError::Kind::invalidResponse);
  // Members other than the two delays must be integers as well, so an added "note":"x" makes the
  // reply invalid.
  for (const Json& member : value) {
    if (!member.is_number_integer()) refuse(APIError::Kind::invalidResponse);
  }
  const auto state = value.find("state_ms");
  const auto preparation = value.find("preparation_ms");
  if (state == value.end() || preparation == value.end()) refuse(APIError::Kind::invalidResponse);
  // An unsigned number beyond int64_t still counts as an integer above; 9223372036854775808 gets
  // this far and fails in decode, which is reported like other bad shapes.
  try {
    return {platform::json::decode<int64_t>(*state), platform::json::decode<int64_t>(*preparation)};
  } catch (const platform::json::DecodingError&) {
    refuse(APIError::Kind::invalidResponse);
  }
}

}  // namespace

// Only a reference to api is kept, and the closures use it on the actor's thread, so it must
// outlive this object.
CoreCompanionEngine::CoreCompanionEngine(const EngineApi& api)
    : api_(api), actor_("kelbo.companion") {}

QCoro::Task<PlannerReply> CoreCompanionEngine::apply(std::optional<std::string> state,
                                                     uint64_t generation, std::string event) {
  auto call = [&api = api_, state = std::move(state), generation, event = std::move(event)] {
    const std::string request = applyRequest(state, generation, event);
    return readPlannerReply(callChecked(api, api.companionCall, request, kCompanionLimits));
  };
  co_return co_await actor_.run(std::move(call));
}

QCoro::Task<CoreCompanionEngine::Delays> CoreCompanionEngine::delays(uint64_t elapsedMS,
                                                                     int64_t attempt,
                                                                     int64_t minimumMS) {
  auto call = [&api = api_, elapsedMS, attempt, minimumMS] {
    // The minimum is raised to 0 before the cast, as -1 would otherwise be sent as
    // 18446744073709551615.
    const Json timing{{"entropy", QRandomGenerator::system()->generate64()},
                      {"elapsed_ms", elapsedMS},
                      {"attempt", attemptField(attempt)},
                      {"server_min_ms", static_cast<uint64_t>(std::max<int64_t>(minimumMS, 0))}};
    return readDelays(plannerCall(api, Json{{"timing", timing}}).value);
  };
  co_return co_await actor_.run(std::move(call));
}

QCoro::Task<bool> CoreCompanionEngine::cacheComplete(std::string clips,
                                                     std::vector<std::string> ready) {
  auto call = [&api = api_, clips = std::move(clips), ready = std::move(ready)] {
    // Clips that do not parse as a container throw here, before the engine is called.
    const Json request{{"working_set", platform::json::parseContainer(clips)}, {"ready", ready}};
    const Json value = plannerCall(api, request).value;
    // end() stands for "not found" when the value is no object, so the check below covers a bare
    // true, a missing member and a member such as 1.
    const auto complete = value.is_object() ? value.find("complete") : value.end();
    if (complete == value.end() || !complete->is_boolean()) {
      refuse(APIError::Kind::invalidResponse);
    }
    return complete->get<bool>();
  };
  co_return co_await actor_.run(std::move(call));
}

}  // namespace engine_bridge
