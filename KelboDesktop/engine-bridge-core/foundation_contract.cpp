/*
 * Sends a client-foundation command through callEnvelope and returns the reply's value as a
 * dictionary. The Dictionary overload only serialises, then hands its text to the other.
 */
#include "engine-bridge-core/foundation_contract.h"

#include "engine-bridge-core/stateless_call.h"

namespace engine_bridge {

using engine_bridge::APIError;
using platform::json::Dictionary;
using platform::json::Json;

namespace {

const CallLimits kLimits{kFourMiB, std::nullopt, APIError::Kind::invalidRequest};

}  // namespace

Dictionary FoundationContract::call(const Dictionary& command, const EngineApi& api) {
  // A dictionary's keys are held in byte order, at every depth.
  return call(Json(command).dump(), api);
}

Dictionary FoundationContract::call(std::string_view request, const EngineApi& api) {
  Envelope envelope = callEnvelope(api, api.foundationCall, request, kLimits);
  // The envelope check lets any JSON value through, so an array or null is turned away here,
  // before get_ref would throw a type_error.
  if (!envelope.value.is_object()) refuse(APIError::Kind::invalidRequest);
  return std::move(envelope.value.get_ref<Dictionary&>());
}

}  // namespace engine_bridge
