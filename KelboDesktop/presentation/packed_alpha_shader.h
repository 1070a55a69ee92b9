// The packed-alpha shader resource both renderers compile: "PackedAlpha.glsl"
// in the program's resource folder, and the Regions block as the shader's
// 48 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/resources/resource_folder.h"
#include "presentation/clip_frame_source.h"

namespace presentation {

inline constexpr const char* kPackedAlphaResource = "PackedAlpha.glsl";

// The shader text; none when the resource is missing. A file that exists
// but cannot be read throws std::system_error.
std::optional<std::string> packedAlphaShader(const platform::resources::ResourceFolder& bundle);

std::array<std::byte, 48> regionBytes(const ClipFrameSource::Regions& regions);

}  // namespace presentation
