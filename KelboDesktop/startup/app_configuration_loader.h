// Reads the build configuration: the file "AppConfiguration.json" in the
// resource folder, proved to be the file the build was stamped with,
// decoded, and checked against fixed values and the resource folder's
// Info.plist. Only a configuration that passes every check is returned; the
// program never writes the file.
//
// Both functions are synchronous and touch no shared state; start-up calls
// them on the main thread. They throw DesktopError with the messages below,
// and pass on errors of the file system (std::filesystem::filesystem_error)
// and of the JSON decoder (platform::json::ParseError,
// platform::json::DecodingError) unchanged.
#pragma once

#include <string_view>

#include "app-base/app_configuration.h"
#include "app-base/build_stamp.h"
#include "platform/resources/resource_folder.h"

namespace startup {

// Reads, proves and checks the resource folder's configuration against the
// digest `stamped` (the build's, unless a test supplies its own). Messages:
// "Missing app build configuration", "Build configuration identity
// mismatch", "Bundle and compiled configuration disagree", and those of
// decodeAppConfiguration().
app_base::AppConfiguration loadAppConfiguration(
    const platform::resources::ResourceFolder& resourceFolder,
    std::string_view stamped = app_base::BuildStamp::configurationSHA256);

// Decodes and checks the fixed values, without any resource folder.
// Messages: "App configuration exceeds limit", "Unsupported app
// configuration".
app_base::AppConfiguration decodeAppConfiguration(std::string_view bytes);

}  // namespace startup
