// The small tests and filters the preparation reducer and the planner call
// apply to clip lists and video id lists. Ids compare as bytes (no case
// folding, no trimming). Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "desktop-app/companion/clip.h"

namespace desktop_app::companion::planning {

// Video ids seen so far; views into texts the caller keeps alive.
using IdSet = std::unordered_set<std::string_view>;

// True when every id of `ids` is among `ready` (so for no ids at all).
bool complete(std::span<const std::string> ids, std::span<const std::string> ready);

// True when some clip has this video id.
bool catalog_clip(std::span<const Clip> clips, std::string_view video_id);

// True when some id names no clip.
bool stray_id(std::span<const std::string> ids, std::span<const Clip> clips);

// Goes through a page's clips in order and stops at the first that fails
// Clip::validate or whose id is already in `seen` (true); otherwise adds
// every id of the page to `seen` (false).
bool page_clip(std::span<const Clip> page, IdSet& seen);

// Keeps, in order and with their repetitions, the ids of `planned` that are
// among `reachable`.
void keep_reachable(std::vector<std::string>& planned, std::span<const std::string> reachable);

// Copies of the clips whose video id is not in `failed`, in clip order.
std::vector<Clip> without_failed(std::span<const Clip> clips, std::span<const std::string> failed);

}  // namespace desktop_app::companion::planning
