// What the host's playback reports do to a session.
#include <algorithm>

#include "companion-runtime/session.h"
#include "local-content/library.h"
#include "local-content/stats.h"

namespace companion_runtime::session {
namespace {

using local_content::Library;

// Kinds a failed session still handles; a stopped one handles only
// "released".
bool handled_after_failure(std::string_view kind) {
  return kind == "released" || kind == "stop" || kind == "pause" || kind == "stats" ||
         kind == "budget" || kind == "collect";
}

}  // namespace

void Session::event(const protocol::Event& event) {
  if (!admitted(event)) return;
  if (stopped_ && event.kind != "released") return;
  if (failed_ && !handled_after_failure(event.kind)) return;
  handle(event);
}

// Events of another runtime generation are not ours; an event about a clip
// must name a clip we hold, under the catalog that clip came from.
bool Session::admitted(const protocol::Event& event) const {
  if (event.generation != generation_) return false;
  if (event.sequence == 0) return true;
  auto slot = slots_.find(event.sequence);
  return slot != slots_.end() && slot->second.catalog == event.catalog;
}

void Session::handle(const protocol::Event& event) {
  const std::string& kind = event.kind;
  const uint64_t sequence = event.sequence;
  if (kind == "released") {
    release(sequence);
  } else if (kind == "stop") {
    stop();
  } else if (kind == "pause") {
    pause_or_resume(event.paused);
  } else if (kind == "stats" || kind == "budget" || kind == "collect") {
    maintenance(kind, event.budget);
  } else if (kind == "preparing") {
    preparing(sequence);
  } else if (kind == "prepared") {
    prepared(sequence);
  } else if (kind == "presented") {
    presented(sequence);
  } else if (kind == "ended") {
    ended(sequence);
  } else if (kind == "checkpoint") {
    checkpoint(sequence);
  } else if (kind == "failed" || kind == "unplayable") {
    native_failure(sequence, kind == "unplayable");
  }
  // "ready" and every other kind change nothing.
}

void Session::pause_or_resume(bool paused) {
  if (paused_ && !paused) {
    // No deadline ran during the pause; every one that is set starts afresh.
    const Instant at = now();
    if (deadline_) deadline_ = at + kPrepareWindow;
    for (auto& [sequence, slot] : slots_) {
      if (slot.deadline) slot.deadline = at + kPreparingWindow;
    }
  }
  paused_ = paused;
  divergence_ = 0;
  output(protocol::Pause{paused || failed_});
  if (paused) submit_flush();
}

void Session::maintenance(const std::string& kind, uint64_t budget) {
  local_content::Result<local_content::model::Stats> outcome = worker_->call(
      [kind, budget](Library& library) -> local_content::Result<local_content::model::Stats> {
        if (kind == "budget") {
          KELBO_TRY(library.set_budget(budget));
        } else if (kind == "collect") {
          KELBO_TRY(library.collect());
        }
        return library.stats();
      });
  const bool success = outcome.ok();
  if (success) {
    output(protocol::Storage{*outcome});
  } else {
    output(protocol::Notice{outcome.error().message()});
  }
  if (kind != "stats") output(protocol::MaintenanceResult{kind, success});
}

void Session::preparing(uint64_t sequence) {
  auto slot = slots_.find(sequence);
  if (slot == slots_.end() || slot->second.state != SlotState::Sent) return;
  slot->second.state = SlotState::Preparing;
  slot->second.deadline = now() + kPreparingWindow;
}

void Session::prepared(uint64_t sequence) {
  auto slot = slots_.find(sequence);
  if (slot != slots_.end() &&
      (slot->second.state == SlotState::Sent || slot->second.state == SlotState::Preparing)) {
    slot->second.state = SlotState::Prepared;
    slot->second.deadline.reset();
  }
  commit_if_ready();
}

void Session::presented(uint64_t sequence) {
  auto slot = slots_.find(sequence);
  if (slot == slots_.end() || slot->second.state != SlotState::Appended || slot->second.ended ||
      slot->second.presented) {
    return;
  }
  slot->second.presented = true;
  // A clip behind another one is confirmed when the one ahead has ended.
  if (!queue_.empty() && queue_.front() == sequence) confirm_presented(sequence);
}

void Session::ended(uint64_t sequence) {
  auto slot = slots_.find(sequence);
  if (queue_.empty() || queue_.front() != sequence) {
    if (slot != slots_.end() && slot->second.state == SlotState::Appended && !slot->second.ended) {
      fail_with("queue_diverged", "Native queue order diverged");
    }
    return;
  }
  if (slot == slots_.end()) return;
  Slot& head = slot->second;
  if (head.state != SlotState::Appended || head.ended) return;
  head.ended = true;
  // Clips of a catalog the planner no longer follows are not reported to it.
  if (head.identity == graph_identity()) {
    planner_.ended_item(head.clip, head.sound_event, head.duration);
  }
  queue_.pop_front();
  if (!queue_.empty()) {
    auto next = slots_.find(queue_.front());
    if (next != slots_.end() && next->second.presented && !next->second.ended) {
      confirm_presented(queue_.front());
    }
  }
  refill();
}

void Session::checkpoint(uint64_t sequence) {
  if (paused_) return;
  const uint64_t head = queue_.empty() ? 0 : queue_.front();
  if (head == sequence) {
    divergence_ = 0;
    return;
  }
  // One mismatch is tolerated; two in a row fail the session.
  if (divergence_ < 255) ++divergence_;
  if (divergence_ >= 2) fail_with("queue_diverged", "Native queue checkpoint diverged");
}

void Session::native_failure(uint64_t sequence, bool unplayable) {
  auto slot = slots_.find(sequence);
  if (sequence == 0 || slot == slots_.end() || slot->second.state == SlotState::Retired ||
      slot->second.ended) {
    return;
  }
  if (unplayable) {
    // The library checks the clip's objects in full at their next lease.
    const Slot& failed = slot->second;
    submit_invalidate(failed.catalog, failed.resolved ? failed.resolved->clip.asset_id : "");
  }
  if (fail_candidate(sequence, "Candidate native failure")) return;
  if (slots_.at(sequence).state == SlotState::Appended) {
    fail_with("native_item", "Native playback failed");
  } else {
    prepare_failed(sequence, "Native prepare failed");
  }
}

}  // namespace companion_runtime::session
