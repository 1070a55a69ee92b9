// Values fixed when the program is built. The build configuration in the
// resource folder must be the very file the build was made with (its digest
// is stamped here by the build) and must carry the same fixed values.
// A development build (CMake option KELBO_DEVELOPMENT_ORIGIN) differs only in
// its API origin, a loopback origin of the local service double, and so in
// its digest.
#pragma once

#include <cstdint>
#include <string_view>

#include "startup/build_stamp_values.h"

namespace startup::BuildStamp {

// 64 lowercase hexadecimal digits of the configuration file's SHA-256.
inline constexpr std::string_view configurationSHA256 = generated::kConfigurationSHA256;
inline constexpr std::string_view channel = "production";
// Scheme and host (and a port only in a development build), no path.
inline constexpr std::string_view apiOrigin = generated::kApiOrigin;
// The CA file (PEM) a development build trusts besides the system's, so
// that it reaches the local service; empty in a release build.
inline constexpr std::string_view developmentCA = generated::kDevelopmentCA;
// The URL scheme of the browser sign-in callback.
inline constexpr std::string_view callbackScheme = "kelbo-desktop";

// The analytics application id and collector endpoint; used only to check
// the configuration. A development build sends to the local service's
// collector, on its own origin.
inline constexpr std::int64_t analyticsAppID = 10004821;
inline constexpr std::string_view analyticsEndpoint =
    generated::kDevelopment ? std::string_view(generated::kCollectorEndpoint)
                            : std::string_view("https://collector.kelbo.app/v2/event/list");

}  // namespace startup::BuildStamp
