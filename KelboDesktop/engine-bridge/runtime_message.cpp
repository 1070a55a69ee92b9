/*
 * Builds message records from JSON by asking a decoder for one key per field, where asking for a
 * nested type runs that type's own decode in turn. The text overload starts the chain for a whole
 * message. Nothing is caught here, so a failure in a clip deep inside a resource leaves through
 * each enclosing decode and no partly filled message reaches the caller.
 */
#include "engine-bridge/runtime_message.h"

namespace engine_bridge {

using platform::json::Decoder;

ClipDescriptor ClipDescriptor::decode(const Decoder& in) {
  // Values go into the members by position, so this order must match the struct's declaration; two
  // swapped strings would still compile.
  return {in.required<std::string>("assetId"),
          in.required<std::string>("videoId"),
          in.required<std::string>("startPose"),
          in.required<std::string>("endPose"),
          in.required<std::string>("kind"),
          in.required<engine_bridge::PackedManifest>("manifest"),
          in.optional<engine_bridge::CompanionSoundFacts>("sound")};
}

ContentSnapshot ContentSnapshot::decode(const Decoder& in) {
  return {in.required<std::string>("id"), in.required<std::string>("revision"),
          in.required<std::string>("initialPose"),
          in.required<std::vector<ClipDescriptor>>("clips")};
}

StorageStats StorageStats::decode(const Decoder& in) {
  // Only leasedObjects is signed: -1 decodes there but fails for usedBytes.
  return {in.required<uint64_t>("usedBytes"), in.required<uint64_t>("budgetBytes"),
          in.required<uint64_t>("pinnedBytes"), in.required<int64_t>("leasedObjects"),
          in.required<uint64_t>("objects")};
}

LocalResource LocalResource::decode(const Decoder& in) {
  return {in.required<ClipDescriptor>("clip"), in.required<std::string>("videoPath"),
          in.required<std::string>("posterPath"), in.required<uint64_t>("lease"),
          in.optional<std::string>("audioPath")};
}

RuntimeMessage RuntimeMessage::decode(const Decoder& in) {
  // No check ties type to the optional fields. A "prepare" without a resource decodes, so callers
  // must test an optional before using it.
  RuntimeMessage message;
  message.code = in.optional<std::string>("code");
  message.epoch = in.optional<uint64_t>("epoch");
  message.generation = in.required<uint64_t>("generation");
  message.catalog = in.required<std::string>("catalog");
  message.type = in.required<std::string>("type");
  message.snapshot = in.optional<ContentSnapshot>("snapshot");
  message.stats = in.optional<StorageStats>("stats");
  message.sequence = in.optional<uint64_t>("sequence");
  message.operation = in.optional<std::string>("operation");
  message.success = in.optional<bool>("success");
  message.resource = in.optional<LocalResource>("resource");
  message.sequences = in.optional<std::vector<uint64_t>>("sequences");
  message.paused = in.optional<bool>("paused");
  message.message = in.optional<std::string>("message");
  return message;
}

RuntimeMessage RuntimeMessage::decode(std::string_view text) {
  return platform::json::decodeText<RuntimeMessage>(text);
}

}  // namespace engine_bridge
