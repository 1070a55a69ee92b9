/*
 * Reads one resource from JSON; a missing or mistyped required key throws, as does a mistyped
 * optional one.
 */
#include "content/remote_companion_resource.h"

namespace content {

using platform::json::Decoder;

RemoteCompanionResource RemoteCompanionResource::decode(const Decoder& in) {
  // The pairs read left to right, row by row, and must keep the struct's member order.
  return {in.required<std::string>("video_id"),        in.optional<std::string>("variant_id"),
          in.optional<std::string>("source_revision"), in.required<std::string>("status"),
          in.optional<std::string>("manifest_url"),    in.optional<std::string>("video_url"),
          in.optional<std::string>("poster_url"),      in.optional<int64_t>("poll_after_ms"),
          in.optional<std::string>("error_code")};
}

}  // namespace content
