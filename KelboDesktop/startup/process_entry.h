// The first decision of the process, made before the application object
// exists (it would take some arguments as its own): verify the resource folder and
// end, refuse the launch and end, or go on into the main loop.
//
// Standard output carries only the verification's summary; failures go to
// standard error as one line each.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/resources/resource_folder.h"

namespace startup {

// Exit statuses of the process.
inline constexpr int kExitVerified = 0;
inline constexpr int kExitVerificationFailed = 1;
inline constexpr int kExitRefused = 64;

// `arguments` are the process's arguments, the program path included.
// With "--verify-bundle" anywhere among them: runs the verification, writes
// its summary to `out` or "Bundle verification failed: " and the error to
// `err`, and returns 0 or 1. Otherwise loads the configuration and builds
// the launch options to validate them: on any failure writes "Unsupported
// launch arguments or invalid bundle configuration" to `err` and returns
// 64, else returns none and writes nothing.
std::optional<int> decideLaunch(const std::vector<std::string>& arguments,
                                const platform::resources::ResourceFolder& resourceFolder,
                                std::ostream& out, std::ostream& err);

}  // namespace startup
