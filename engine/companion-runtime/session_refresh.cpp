// Catalog refresh: a remote catalog grows page by page into new catalog ids
// of the same source and revision. Such a candidate is merged into the active
// catalog in place instead of being switched to with a start clip: the
// planner keeps its state and its clip indices, new clips are appended and
// clips that are gone are blocked, so the pet plays on without a pause.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "companion-runtime/session.h"
#include "local-content/library.h"

namespace companion_runtime::session {
namespace {

using local_content::Library;
using local_content::model::Descriptor;
using local_content::model::Snapshot;

// A candidate that is only a longer copy of the active remote catalog.
bool refreshes(const switching::Candidate& candidate, const Snapshot& active) {
  return !candidate.sequence && active.source.starts_with("remote:") &&
         candidate.snapshot.source == active.source &&
         candidate.snapshot.revision == active.revision;
}

struct Merge {
  // The active clips at their old indices, each replaced by the candidate's
  // clip of the same asset, then the candidate's new clips in its order.
  std::vector<Descriptor> clips;
  // Indices of active clips the candidate no longer has.
  companion_core::graph::Blocked missing;
};

Merge merge(const std::vector<Descriptor>& active, const std::vector<Descriptor>& fresh) {
  std::unordered_map<std::string, const Descriptor*> by_asset;
  for (const Descriptor& clip : fresh) by_asset[clip.asset_id] = &clip;  // a later one wins
  Merge merged{.clips = active, .missing = {}};
  std::unordered_set<std::string> known;
  for (size_t i = 0; i < merged.clips.size(); ++i) {
    known.insert(merged.clips[i].asset_id);
    if (auto found = by_asset.find(merged.clips[i].asset_id); found != by_asset.end()) {
      merged.clips[i] = *found->second;
    } else {
      merged.missing.insert(i);
    }
  }
  for (const Descriptor& clip : fresh) {
    if (!known.contains(clip.asset_id)) merged.clips.push_back(clip);
  }
  return merged;
}

// Makes the refreshed catalog the session's active one in the library, then
// gives back the hold its switch job took.
void submit_refresh_activation(local_content::worker::Worker& worker, uint64_t session_key,
                               std::string catalog) {
  (void)worker.submit([session_key, catalog = std::move(catalog)](Library& library) {
    (void)library.activate_session_candidate(session_key, catalog);
    (void)library.release_candidate(catalog);
  });
}

}  // namespace

bool Session::try_refresh() {
  if (!candidate_ || !refreshes(*candidate_, snapshot_)) return false;
  Merge merged = merge(snapshot_.clips, candidate_->snapshot.clips);
  const bool extended = planner_.extend(planner_clips(merged.clips)).ok();
  switching::Candidate candidate = std::move(*candidate_);
  candidate_.reset();
  if (!extended) {
    submit_unpin(candidate.snapshot.id);
    output(protocol::SwitchFailed{candidate.epoch});
    // The refusal consumed this refill; the active catalog plans on at once
    // so that the host's queue does not run dry.
    refill();
    return true;
  }
  // Clips blocked after a failed preparation may play again; gone ones may not.
  planner_.reset_blocked(std::move(merged.missing));
  planner_.update_audio_policy(candidate.snapshot.home_audio_policy);
  Snapshot refreshed = std::move(candidate.snapshot);
  refreshed.clips = std::move(merged.clips);
  snapshot_ = std::move(refreshed);
  submit_refresh_activation(*worker_, session_key_, snapshot_.id);
  output(protocol::Switched{candidate.epoch, snapshot_});
  refill();
  return true;
}

}  // namespace companion_runtime::session
