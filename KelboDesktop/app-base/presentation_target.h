// Where a pet is shown: on the desktop in its own window, or in the dock
// tile. Stored as its raw value in a pet's saved preferences.
#pragma once

#include <array>
#include <string_view>

#include "app-base/raw_value.h"

namespace app_base {

enum class PresentationTarget { desktop, dock };

template <>
struct RawValues<PresentationTarget> {
  static constexpr std::array<std::string_view, 2> values{"desktop", "dock"};
};

}  // namespace app_base
