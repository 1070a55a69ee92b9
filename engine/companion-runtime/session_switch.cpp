// Catalog switching: a requested catalog is loaded on the storage thread as a
// candidate, plays one start clip behind the clips already queued, becomes
// the active catalog when that clip is appended and is confirmed to the host
// once the clip is on screen. A switch that fails at any step gives the
// active catalog back and tells the host; a newer request supersedes it.
#include <algorithm>
#include <utility>

#include "companion-runtime/session.h"
#include "local-content/library.h"

namespace companion_runtime::session {
namespace {

using local_content::Library;
using local_content::model::Snapshot;

// A candidate's natural idling ignores the library's configuration.
constexpr uint32_t kCandidateIdleMin = 30;
constexpr uint32_t kCandidateIdleMax = 60;

// Holds `catalog` for the session and loads it; the outcome comes back as a
// CandidateLoaded input. A catalog that was held but cannot be loaded is let
// go again here. False when the storage thread has ended.
bool submit_switch(local_content::worker::Worker& worker, Inputs inputs, std::string catalog,
                   uint64_t epoch) {
  auto job = [inputs = std::move(inputs), catalog = std::move(catalog),
              epoch](Library& library) mutable {
    input::CandidateLoaded item{epoch, support::fail(std::string())};
    if (auto held = library.retain_candidate(catalog); !held.ok()) {
      item.outcome = support::fail(held.error().message());
    } else if (auto loaded = library.snapshot_for(catalog, ""); !loaded.ok()) {
      (void)library.release_candidate(catalog);
      item.outcome = support::fail(loaded.error().message());
    } else {
      item.outcome = std::move(loaded).value();
    }
    // Never waits: the storage thread must not block on a full channel while
    // the runtime thread waits for a storage job.
    (void)inputs.force_send(std::move(item));
  };
  return worker.submit(std::move(job)).ok();
}

bool host_has(SlotState state) {
  return state == SlotState::Sent || state == SlotState::Preparing ||
         state == SlotState::Prepared || state == SlotState::Appended;
}

}  // namespace

void Session::request_switch(std::string catalog, uint64_t epoch) {
  // Requests that arrive late or twice are ignored.
  if (stopped_ || epoch <= epoch_) return;
  epoch_ = epoch;
  if (candidate_) {
    if (candidate_->sequence) {
      fail_candidate(*candidate_->sequence, "Superseded candidate");
    } else {
      submit_unpin(candidate_->snapshot.id);
      candidate_.reset();
    }
  }
  // The empty id only cancels the switch in progress.
  if (catalog.empty()) return;
  if (!submit_switch(*worker_, inputs_, std::move(catalog), epoch)) {
    output(protocol::Notice{"Storage worker stopped"});
  }
}

void Session::candidate_loaded(uint64_t epoch, support::Result<Snapshot, std::string> outcome) {
  if (stopped_ || epoch != epoch_) {
    // Nobody waits for this load any more: its hold is given back.
    if (outcome.ok()) submit_unpin(outcome->id);
    return;
  }
  // The library's text is not the host's business.
  if (!outcome.ok()) {
    output(protocol::SwitchFailed{epoch});
    return;
  }
  Snapshot snapshot = std::move(outcome).value();
  // Each switch idles with a seed of its own; the sum wraps.
  auto planner = build_planner(snapshot, kCandidateIdleMin, kCandidateIdleMax, seed_ + epoch);
  if (!planner.ok()) {
    submit_unpin(snapshot.id);
    output(protocol::SwitchFailed{epoch});
    return;
  }
  candidate_ = switching::Candidate{
      .sequence = std::nullopt,
      .planner = std::move(planner).value(),
      .snapshot = std::move(snapshot),
      .epoch = epoch,
  };
  refill();
}

// Plans the candidate's start clip as a batch of its own: the first loop at
// the candidate's initial pose. False when the candidate has none; it then
// waits while the active catalog plays on.
bool Session::start_candidate() {
  switching::Candidate& candidate = *candidate_;
  const std::vector<local_content::model::Descriptor>& clips = candidate.snapshot.clips;
  const auto start = std::ranges::find_if(clips, [&](const local_content::model::Descriptor& c) {
    return c.kind == "loop" && c.start_pose == candidate.snapshot.initial_pose;
  });
  if (start == clips.end()) return false;

  const uint64_t sequence = next_sequence_++;
  candidate.sequence = sequence;
  batch_ = {sequence};
  local_content::Result<double> duration = start->duration_seconds();
  if (!duration.ok()) {
    fail_candidate(sequence, duration.error().message());
    return true;
  }
  Slot slot;
  slot.catalog = candidate.snapshot.id;
  slot.identity = session::graph_identity(candidate.snapshot);
  slot.clip = static_cast<size_t>(start - clips.begin());
  slot.duration = *duration;
  slot.sound_event = start->sound.is_event();
  slots_.emplace(sequence, std::move(slot));
  deadline_ = now() + kPlanWindow;
  if (!submit_lease(candidate.snapshot.id, start->asset_id, sequence)) {
    prepare_failed(sequence, "Storage worker stopped");
  }
  return true;
}

// The start clip is prepared and alone in its batch: the candidate becomes
// the active catalog and the clip is appended. Planning then waits until the
// clip is presented and confirms the switch.
void Session::commit_candidate() {
  switching::Candidate& candidate = *candidate_;
  const uint64_t sequence = *candidate.sequence;
  companion_core::planner::Planner planner = std::move(*candidate.planner);
  candidate.planner.reset();
  Slot& slot = slots_.at(sequence);
  const size_t start[] = {slot.clip};
  if (!planner.commit(start).ok()) {
    fail_candidate(sequence, "Unsafe candidate");
    return;
  }
  previous_ = Previous{std::move(planner_), std::move(snapshot_), sequence};
  planner_ = std::move(planner);
  snapshot_ = candidate.snapshot;
  deadline_.reset();
  batch_.clear();
  slot.state = SlotState::Appended;
  queue_.push_back(sequence);
  output(protocol::Append{{sequence}});
}

bool Session::fail_candidate(uint64_t sequence, std::string message) {
  if (!candidate_ || candidate_->sequence != sequence) return false;
  const switching::Candidate candidate = std::move(*candidate_);
  candidate_.reset();
  // A committed switch is rolled back to the catalog that was active before.
  if (previous_) {
    planner_ = std::move(previous_->planner);
    snapshot_ = std::move(previous_->snapshot);
    previous_.reset();
  }
  std::erase(batch_, sequence);
  std::erase(queue_, sequence);
  deadline_.reset();
  if (auto slot = slots_.find(sequence); slot != slots_.end()) {
    if (host_has(slot->second.state)) output(protocol::Discard{{sequence}});
    if (slot->second.state == SlotState::Leased) {
      // The host never heard of it.
      remove_slot(sequence);
    } else {
      // Kept until its lease arrives or the host releases it.
      slot->second.state = SlotState::Retired;
      slot->second.deadline.reset();
    }
  }
  submit_unpin(candidate.snapshot.id);
  output(protocol::SwitchFailed{candidate.epoch});
  output(protocol::Notice{std::move(message)});
  refill();
  return true;
}

}  // namespace companion_runtime::session
