// The "--verify-bundle" mode: checks the resource folder's configuration and offline
// seed without starting the interface, and sums up the checked
// configuration in one line of JSON. Its only lasting effect is the user's
// data folder, created when it was missing.
#pragma once

#include <string>
#include <vector>

#include "platform/resources/resource_folder.h"

namespace startup::ResourceFolderVerification {

// `arguments` are the process's arguments, the program path included; the
// switch must be the only other one. Returns the summary: the members
// "authentication", "buildNumber", "bundleIdentifier", "channel",
// "diagnostics", "releaseStage" and "version", in that order, without white
// space and without a line feed.
//
// Throws DesktopError "--verify-bundle accepts no additional arguments" or
// "Offline seed missing from bundle", and whatever loading the
// configuration or building the launch options throws.
std::string run(const std::vector<std::string>& arguments,
                const platform::resources::ResourceFolder& resourceFolder);

}  // namespace startup::ResourceFolderVerification
