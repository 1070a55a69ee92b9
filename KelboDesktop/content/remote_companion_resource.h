// The server's answer for one video of a preparation request: its status
// ("ready", "processing", "failed" are the ones acted on, elsewhere), and
// for a ready video the prepared variant, the revision it was made from and
// the addresses of its manifest, video and poster. Everything but the video
// id and the status is optional; decoding checks JSON types only and never
// judges the texts. Read only, never written. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/decoding.h"

namespace content {

struct RemoteCompanionResource {
  std::string video_id;
  std::optional<std::string> variant_id;
  std::optional<std::string> source_revision;
  std::string status;
  std::optional<std::string> manifest_url;
  std::optional<std::string> video_url;
  std::optional<std::string> poster_url;
  // How long to wait before asking again while processing.
  std::optional<int64_t> poll_after_ms;
  // Carried, not interpreted.
  std::optional<std::string> error_code;

  static RemoteCompanionResource decode(const platform::json::Decoder& in);
};

}  // namespace content
