// The packed-alpha shader resource both renderers compile: "PackedAlpha.glsl"
// in the program's resource folder.
#pragma once

#include <optional>
#include <string>

#include "platform/resources/resource_folder.h"

namespace presentation {

inline constexpr const char* kPackedAlphaResource = "PackedAlpha.glsl";

// The shader text; none when the resource is missing. A file that exists
// but cannot be read throws std::system_error.
std::optional<std::string> packedAlphaShader(const platform::resources::ResourceFolder& bundle);

}  // namespace presentation
