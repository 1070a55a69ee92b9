/*
 * Answers membership questions about clips and video ids, mostly by building a set from one list
 * and passing once over the other. The sets hold views, not copies, so the strings behind them
 * must stay put while a set is in use; for page_clip that set belongs to the caller and outlives
 * the call.
 */
#include "desktop-app/companion/planning/filters.h"

#include <algorithm>

namespace desktop_app::companion::planning {

namespace {

// Lists hold up to 4,096 ids each, so membership goes through a set rather
// than a scan per id.
IdSet id_set(std::span<const std::string> ids) { return IdSet(ids.begin(), ids.end()); }

IdSet video_ids(std::span<const Clip> clips) {
  IdSet ids;
  ids.reserve(clips.size());
  for (const Clip& clip : clips) ids.insert(clip.video_id);
  return ids;
}

}  // namespace

bool complete(std::span<const std::string> ids, std::span<const std::string> ready) {
  const IdSet held = id_set(ready);
  return std::all_of(ids.begin(), ids.end(),
                     [&](const std::string& id) { return held.contains(id); });
}

bool catalog_clip(std::span<const Clip> clips, std::string_view video_id) {
  return std::any_of(clips.begin(), clips.end(),
                     [&](const Clip& clip) { return clip.video_id == video_id; });
}

bool stray_id(std::span<const std::string> ids, std::span<const Clip> clips) {
  const IdSet known = video_ids(clips);
  return std::any_of(ids.begin(), ids.end(),
                     [&](const std::string& id) { return !known.contains(id); });
}

// Ids accepted before a failing clip stay in `seen`: for a page of b, b the first b is added and
// the second returns true. The views added point into `page`, which must outlive `seen`.
bool page_clip(std::span<const Clip> page, IdSet& seen) {
  for (const Clip& clip : page) {
    if (!clip.validate() || !seen.insert(clip.video_id).second) return true;
  }
  return false;
}

// `reachable` must not be `planned` itself, since erase_if moves the strings of `planned` while
// the set still views `reachable`.
void keep_reachable(std::vector<std::string>& planned, std::span<const std::string> reachable) {
  const IdSet keep = id_set(reachable);
  std::erase_if(planned, [&](const std::string& id) { return !keep.contains(id); });
}

std::vector<Clip> without_failed(std::span<const Clip> clips, std::span<const std::string> failed) {
  const IdSet dropped = id_set(failed);
  std::vector<Clip> remaining;
  for (const Clip& clip : clips) {
    if (!dropped.contains(clip.video_id)) remaining.push_back(clip);
  }
  return remaining;
}

}  // namespace desktop_app::companion::planning
