#include "engine-bridge/core_desktop_application_engine.h"

#include "engine-bridge-core/stateless_call.h"

namespace engine_bridge {

using engine_bridge::APIError;
using platform::json::Dictionary;
using platform::json::Json;

namespace {

const CallLimits kDesktopLimits{kFourMiB, kFourMiB, APIError::Kind::invalidResponse};

}  // namespace

DesktopReduction CoreDesktopApplicationEngine::apply(const std::optional<std::string>& state,
                                                     uint64_t generation, const Dictionary& event) {
  Json request = Json::object();
  // An empty object is a fresh state to the reducer.
  request["state"] = state ? platform::json::parseContainer(*state) : Json::object();
  request["generation"] = generation;
  request["event"] = event;
  Envelope envelope = callEnvelope(api_, api_.desktopAppCall, request.dump(), kDesktopLimits);

  Json& value = envelope.value;
  if (!value.is_object() || !value.contains("state")) refuse(APIError::Kind::invalidResponse);
  const auto effects = value.find("effects");
  if (effects == value.end() || !effects->is_object()) refuse(APIError::Kind::invalidResponse);

  DesktopReduction reduction;
  const Json& reduced = value["state"];
  reduction.data = reduced.dump();
  // Decoded from the tree at hand: parsing the dumped bytes again would
  // double the cost of every reduction on a large account.
  reduction.snapshot = platform::json::decode<DesktopSnapshot>(reduced);
  reduction.effects = std::move(effects->get_ref<Dictionary&>());
  return reduction;
}

}  // namespace engine_bridge
