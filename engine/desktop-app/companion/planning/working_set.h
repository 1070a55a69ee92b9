// Working-set planning: which of a pet's catalog clips the application
// prepares, and in which order. The set opens with one quiet, heavy start
// loop, adds for each other loop the transitions out to its pose and back,
// then the transitions between poses already covered, until a budget of
// clips not yet held is spent. Results depend only on the clip order, the
// rankings below and the pose graph's paths, never on hashing.
//
// Pure functions over the caller's clips; results are owned by the caller.
// Any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop-app/companion/clip.h"

namespace desktop_app::companion::planning {

// How two loops rank for the start: loops whose sound is not an event first,
// then the heavier (signed weights), then the smaller video id in unsigned
// byte order, a prefix before its extensions.
std::weak_ordering loop_ranking(const Clip& a, const Clip& b);

// Loops that do not start at `start_pose` come before those that do.
std::weak_ordering pose_change_order(const Clip& a, const Clip& b, std::string_view start_pose);

// The video ids of the working set in plan order. Ids in `ready` are already
// held: they may be planned but do not count against `limit`. Empty for a
// limit of 0 or a catalog without a loop.
std::vector<std::string> working_set_after(std::span<const Clip> clips,
                                           std::span<const std::string> ready, size_t limit);

// working_set_after with nothing held.
std::vector<std::string> working_set(std::span<const Clip> clips, size_t limit);

}  // namespace desktop_app::companion::planning
