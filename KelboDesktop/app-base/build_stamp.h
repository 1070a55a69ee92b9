// Values fixed when the program is built. The build configuration in the
// resource folder must be the very file the build was made with (its digest
// is stamped here by the build) and must carry the same fixed values.
// A development build (CMake option KELBO_DEVELOPMENT_ORIGIN) differs only in
// its API origin, a loopback origin of the local service double, and so in
// its digest.
// The stamped values are defined in build_stamp.cpp alone, so that builds
// stamped differently (a development build, the update one number ahead)
// differ in that one object and share every other through the compiler
// cache.
#pragma once

#include <cstdint>
#include <string_view>

namespace app_base::BuildStamp {

// 64 lowercase hexadecimal digits of the configuration file's SHA-256.
extern const std::string_view configurationSHA256;
inline constexpr std::string_view channel = "production";
// Scheme and host (and a port only in a development build), no path.
extern const std::string_view apiOrigin;
// The CA file (PEM) a development build trusts besides the system's, so
// that it reaches the local service; empty in a release build.
extern const std::string_view developmentCA;

// The analytics application id and collector endpoint; used only to check
// the configuration. A development build sends to the local service's
// collector, on its own origin.
inline constexpr std::int64_t analyticsAppID = 10004821;
extern const std::string_view analyticsEndpoint;

}  // namespace app_base::BuildStamp
