// The behaviour planner's error: a kind without further text.
#pragma once

#include <cstdint>
#include <string_view>

namespace companion_core {

// Why the planner refused a catalog, a plan or a commit. The names are also
// the texts callers show.
enum class Error : uint8_t {
  // The clip list, a route or an index handed to the planner is unusable.
  InvalidCatalog,
  // A committed list does not chain from pose to pose, or uses a blocked clip.
  Discontinuous,
  // The pet could end where it cannot idle.
  UnsafeDestination,
};

std::string_view name(Error error);

}  // namespace companion_core
