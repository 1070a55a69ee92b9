/*
 * Converts a catalog between JSON and its struct; state and clips go through their own decoders,
 * so one bad clip fails the whole catalog.
 */
#include "content/remote_companion_catalog.h"

#include "platform/json/encoding.h"

namespace content {

using platform::json::Decoder;
using platform::json::Encoder;
using platform::json::Json;

RemoteCompanionCatalog RemoteCompanionCatalog::decode(const Decoder& in) {
  return {in.required<RemoteCompanionState>("state"),
          in.required<std::vector<RemoteCompanionClip>>("clips")};
}

Json RemoteCompanionCatalog::encode() const {
  return Encoder().set("state", state).set("clips", clips).take();
}

}  // namespace content
