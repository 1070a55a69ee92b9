// The former name of startup::ResourceFolder, kept until the presentation
// code uses the new one.
#pragma once

#include "startup/resource_folder.h"

namespace startup {

using Bundle = ResourceFolder;

}  // namespace startup
