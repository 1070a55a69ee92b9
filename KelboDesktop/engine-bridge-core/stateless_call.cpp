/*
 * Carries one request to a stateless engine function and back. callChecked enforces the size
 * limits and copies the reply; callEnvelope parses that copy and takes out its value.
 */
#include "engine-bridge-core/stateless_call.h"

namespace engine_bridge {

using engine_bridge::APIError;
using platform::json::Json;

std::string callChecked(const EngineApi& api, EngineApi::StatelessCall function,
                        std::string_view request, const CallLimits& limits) {
  if (request.size() > limits.maxRequest) refuse(APIError::Kind::invalidRequest);
  // An empty request still goes to the engine, which answers it with
  // nothing.
  const EngineReply reply(api, function(bytesOf(request), request.size()));
  // A refusal here still hands the buffer back, since the reply's destructor runs as the exception
  // leaves.
  if (reply.isNull() || reply.size() == 0 || (limits.maxReply && reply.size() > *limits.maxReply)) {
    refuse(APIError::Kind::invalidResponse);
  }
  return reply.copy();
}

Envelope callEnvelope(const EngineApi& api, EngineApi::StatelessCall function,
                      std::string_view request, const CallLimits& limits) {
  Envelope envelope{callChecked(api, function, request, limits), nullptr};
  Json parsed = platform::json::parseContainer(envelope.bytes);
  // A reply that is an array gets the end iterator and so fails the check below.
  const auto version = parsed.is_object() ? parsed.find("version") : parsed.end();
  // The type is tested before the value is read, so "1" and 1.0 are both refused.
  const bool proper = version != parsed.end() && version->is_number_integer() &&
                      version->get<int64_t>() == 1 && parsed.contains("value");
  if (!proper) refuse(limits.envelopeRefused);
  envelope.value = std::move(parsed["value"]);
  return envelope;
}

}  // namespace engine_bridge
