// The way a pet's renderer draws its frames. This build has one way:
// packed-alpha frames drawn transparently over the desktop, whose frames
// are presented and acknowledged as "presented".
#pragma once

#include <array>
#include <string_view>

#include "app-base/raw_value.h"

namespace app_base {

enum class MediaExperiment { transparent };

template <>
struct RawValues<MediaExperiment> {
  static constexpr std::array<std::string_view, 1> values{"transparent"};
};

// Whether the renderer presents what it draws (and so reports it shown).
constexpr bool presents(MediaExperiment experiment) {
  return experiment == MediaExperiment::transparent;
}

// The reason a renderer gives when a clip's first frame reached the screen.
constexpr std::string_view acknowledgement(MediaExperiment experiment) {
  switch (experiment) {
    case MediaExperiment::transparent:
      return "presented";
  }
  return "presented";
}

}  // namespace app_base
