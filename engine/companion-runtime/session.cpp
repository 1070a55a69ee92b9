/*
 * Runs a session from opening to shutdown on the runtime thread, and reaches the library only
 * through jobs on the storage thread. Opening waits for its jobs in turn, writes "loaded" and
 * calls refill(), which plans a batch when no other work stands in the way. Each planned clip gets
 * a slot and a queued lease job, whose answer returns through the input channel to resolved().
 * Once a clip is presented, confirm_presented() tells the planner and calls refill() again. The
 * stopped_ and failed_ flags end planning, and from then on arriving leases go straight back to
 * the library.
 */
#include "companion-runtime/session.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "companion-core/behavior.h"
#include "local-content/config.h"
#include "local-content/library.h"
#include "local-content/stats.h"

namespace companion_runtime::session {
namespace {

using companion_core::planner::Planner;
using local_content::Library;
using local_content::model::Snapshot;
using local_content::worker::Worker;
namespace protocol = companion_runtime::protocol;

// Every session of the process gets its own key in the libraries it uses.
std::atomic<uint64_t> next_session_key{1};

template <class T>
using Outcome = support::Result<T, std::string>;

// A library answer as the session sees it: the value or the error's text,
// with what the library had found before it failed.
template <class T>
Outcome<T> text_outcome(local_content::Result<T> result) {
  if (!result.ok()) return support::fail(std::move(result).error().described());
  return std::move(result).value();
}

Outcome<void> text_outcome(local_content::Result<void> result) {
  if (!result.ok()) return support::fail(std::move(result).error().described());
  return {};
}

// A plan that fails may fail for the clips set aside: its failure says so.
std::string set_aside(const companion_core::graph::Blocked& blocked) {
  if (blocked.empty()) return "";
  return "; " + std::to_string(blocked.size()) +
         (blocked.size() == 1 ? " clip was" : " clips were") + " set aside as unplayable";
}

}  // namespace

std::string graph_identity(const Snapshot& snapshot) {
  std::string identity = snapshot.source;
  // The separator keeps the two parts apart: without it, source "ab" with revision "c" would give
  // the same identity as "a" with "bc".
  identity.push_back('\0');
  identity += snapshot.revision;
  return identity;
}

std::vector<companion_core::Clip> planner_clips(
    const std::vector<local_content::model::Descriptor>& clips) {
  std::vector<companion_core::Clip> converted;
  converted.reserve(clips.size());
  for (const local_content::model::Descriptor& clip : clips) {
    // No clip is skipped or reordered here, because plan_batch() uses the planner's indexes
    // directly on snapshot_.clips.
    converted.push_back(companion_core::Clip{.id = clip.asset_id,
                                             .start_pose = clip.start_pose,
                                             .end_pose = clip.end_pose,
                                             .kind = clip.kind,
                                             .sound = clip.sound,
                                             .base_weight = clip.base_weight,
                                             .max_consecutive_plays = clip.max_consecutive_plays});
  }
  return converted;
}

// The idle parameters are checked before the graph, so when both are bad the idle error is the one
// returned. The one seed feeds both the idle behaviour and the planner.
support::Result<Planner, std::string> build_planner(const Snapshot& snapshot, uint32_t idle_min,
                                                    uint32_t idle_max, uint64_t seed) {
  auto idle = companion_core::behavior::NaturalIdle::create(idle_min, idle_max, seed);
  if (!idle.ok()) return support::fail(idle.error());
  auto planner = Planner::create(
      planner_clips(snapshot.clips), snapshot.initial_pose,
      std::make_unique<companion_core::behavior::NaturalIdle>(std::move(idle).value()));
  if (!planner.ok()) {
    return support::fail("Invalid graph: " + std::string(companion_core::name(planner.error())));
  }
  return std::move(planner).value().with_audio_policy(snapshot.home_audio_policy).with_seed(seed);
}

// ---- Opening ----

support::Result<Session, std::string> Session::open_with_store(const protocol::Options& options,
                                                               std::shared_ptr<Worker> store,
                                                               Inputs inputs, Emit emit,
                                                               Clock clock) {
  // The key is taken before anything can fail, so a failed open uses one up. Keys need to be
  // distinct, not consecutive.
  const uint64_t session_key = next_session_key.fetch_add(1);

  std::shared_ptr<Worker> worker = std::move(store);
  if (!worker) {
    KELBO_ASSIGN_OR_RETURN(
        worker, text_outcome(Worker::start(options.root, options.catalog, options.assets)));
  }

  // A copy for the jobs to capture. With no initial catalog the library picks the snapshot itself,
  // and nothing is retained below.
  const std::optional<std::string> initial = options.initial_catalog;
  KELBO_ASSIGN_OR_RETURN(Snapshot snapshot, text_outcome(worker->call([initial](Library& library) {
                           return initial ? library.snapshot_for(*initial, "") : library.snapshot();
                         })));
  KELBO_ASSIGN_OR_RETURN(
      const local_content::model::Config config,
      text_outcome(
          worker->call([](Library& library) -> local_content::Result<local_content::model::Config> {
            return library.config();
          })));
  KELBO_ASSIGN_OR_RETURN(
      local_content::model::Stats stats,
      text_outcome(worker->call([](Library& library) { return library.stats(); })));

  if (options.route) return support::fail(std::string("Unsupported playback option"));

  KELBO_ASSIGN_OR_RETURN(Planner planner, build_planner(snapshot, config.idle_min_seconds,
                                                        config.idle_max_seconds, options.seed));

  // Retaining the catalog is the last step that can fail, so no earlier error return leaves a hold
  // behind that nobody would release.
  if (initial) {
    KELBO_TRY(text_outcome(
        worker->call([initial](Library& library) { return library.retain_candidate(*initial); })));
  }

  // The snapshot is copied here because the "loaded" message below still needs it; that message
  // then takes the local one by move.
  Session session(std::move(planner), snapshot, std::move(worker), std::move(inputs),
                  std::move(emit), std::move(clock), options, session_key);
  session.output(protocol::Loaded{std::move(snapshot), stats});
  // Comes after "loaded" so that the host has the snapshot before it hears of any clip or failure.
  // If planning fails here, the open still succeeds: the host gets a failure message and the
  // session is returned in its failed state.
  session.refill();
  return session;
}

Session::Session(Planner planner, Snapshot snapshot, std::shared_ptr<Worker> worker, Inputs inputs,
                 Emit emit, Clock clock, const protocol::Options& options, uint64_t session_key)
    : planner_(std::move(planner)),
      snapshot_(std::move(snapshot)),
      worker_(std::move(worker)),
      held_catalog_(options.initial_catalog),
      inputs_(std::move(inputs)),
      emit_(std::move(emit)),
      clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)),
      generation_(options.generation),
      session_key_(session_key),
      seed_(options.seed) {}

// ---- Messages ----

void Session::output(protocol::Command command) {
  // The message carries the id of the catalog active at this moment, so a message written after
  // snapshot_ has been replaced names the new catalog.
  emit_(protocol::Message{generation_, snapshot_.id, std::move(command)});
}

std::string Session::graph_identity() const { return session::graph_identity(snapshot_); }

// ---- Planning and leasing ----

void Session::refill() {
  // Safe to call whenever progress may be possible, as each guard returns when its condition is
  // not met. The order matters: an unfinished batch is moved along before anything new is planned,
  // and a refresh or a waiting candidate goes ahead of an ordinary batch.
  if (stopped_ || failed_) return;
  if (!batch_.empty()) {
    pump_batch();
    return;
  }
  // A new batch only once at most one appended clip has not ended.
  if (queue_.size() > 1) return;
  // Exactly 32 slots still allow a new batch; the 33rd makes this fail. Retired slots count too,
  // since they stay in the map until they are removed.
  if (slots_.size() > kMaxSlots) {
    fail_with("resource_release", "Native resource releases stopped arriving");
    return;
  }
  // A switched catalog waits for its start clip to be presented.
  if (previous_) return;
  if (try_refresh()) return;
  if (candidate_) {
    // The candidate's start clip is already planned, so nothing else is planned until it gets
    // further.
    if (candidate_->sequence) return;
    if (start_candidate()) return;
  }
  plan_batch();
}

// Plans the next clips of the active catalog and queues their leases.
void Session::plan_batch() {
  auto planned = planner_.plan();
  if (!planned.ok()) {
    fail_with("runtime",
              "No safe continuation: " + std::string(companion_core::name(planned.error())) +
                  set_aside(planner_.blocked()));
    return;
  }
  batch_committed_ = false;
  // The 30 seconds cover the whole batch and start before its first lease is queued, so time spent
  // waiting behind other storage jobs counts.
  deadline_ = now() + kPlanWindow;
  const std::string identity = graph_identity();
  for (size_t index : *planned) {
    const local_content::model::Descriptor& clip = snapshot_.clips[index];
    local_content::Result<double> duration = clip.duration_seconds();
    if (!duration.ok()) {
      fail_with("runtime", duration.error().message());
      return;
    }
    // Sequences start at 1 and are not reused, even for clips that fail. confirm_presented()
    // relies on 1 being the session's first clip.
    const uint64_t sequence = next_sequence_++;
    // The batch entry and the slot are both in place before the lease is queued, so that a failed
    // submit retires this clip with the rest. Leases already queued for earlier clips of the batch
    // still answer, and resolved() deals with them.
    batch_.push_back(sequence);
    Slot slot;
    slot.catalog = snapshot_.id;
    slot.identity = identity;
    slot.clip = index;
    slot.duration = *duration;
    slot.sound_event = clip.sound.is_event();
    slots_.emplace(sequence, std::move(slot));
    if (!submit_lease(snapshot_.id, clip.asset_id, sequence)) {
      fail_with("runtime", "Storage worker stopped");
      return;
    }
  }
}

// Takes over the lease in a successful outcome: it is either stored in the slot or handed back at
// once. No path may drop it, or the library would keep the files leased.
void Session::resolved(uint64_t sequence,
                       support::Result<local_content::model::Resolved, std::string> outcome) {
  auto slot = slots_.find(sequence);
  if (slot == slots_.end()) {
    if (outcome.ok()) submit_release(outcome->lease);
    return;
  }
  // The clip is no longer wanted, and its lease answer was what kept the slot alive. Both can go
  // now.
  if (slot->second.state == SlotState::Retired || stopped_ || failed_) {
    if (outcome.ok()) submit_release(outcome->lease);
    slots_.erase(slot);
    return;
  }
  if (outcome.ok()) {
    for (std::string& repair : outcome->repairs) {
      output(protocol::Notice{std::move(repair), "clip_repaired"});
    }
    slot->second.resolved = std::move(outcome).value();
    slot->second.state = SlotState::Leased;
    pump_batch();
    return;
  }
  prepare_failed(sequence, std::move(outcome).error());
  // prepare_failed() may have changed the slot map, so the old iterator must not be used and the
  // slot is looked up again.
  slot = slots_.find(sequence);
  // The lease job has answered without a lease, so nothing more will arrive for this slot. Left in
  // place, it would go on counting towards kMaxSlots.
  if (slot != slots_.end() && slot->second.state == SlotState::Retired && !slot->second.resolved) {
    slots_.erase(slot);
  }
}

void Session::release(uint64_t sequence) {
  auto slot = slots_.find(sequence);
  if (slot == slots_.end()) return;
  // A clip still queued or playing is released only after it has ended.
  if (!slot->second.ended && slot->second.state != SlotState::Retired && !stopped_ && !failed_) {
    return;
  }
  remove_slot(sequence);
}

// Forgets a slot and hands its lease, if any, back to the library.
void Session::remove_slot(uint64_t sequence) {
  auto slot = slots_.find(sequence);
  if (slot == slots_.end()) return;
  // Without a resolved value the lease job may still be running. Its answer then finds no slot,
  // and resolved() releases the lease itself.
  if (slot->second.resolved) submit_release(slot->second.resolved->lease);
  slots_.erase(slot);
}

// ---- Failing and stopping ----

void Session::fail_with(std::string_view code, std::string message) {
  // Only the first failure is reported, and none after a stop. The flag is set before the batch is
  // retired, so refill() can no longer plan.
  if (failed_ || stopped_) return;
  failed_ = true;
  deadline_.reset();
  retire_batch();
  output(protocol::Pause{true});
  output(protocol::Failure{std::move(message), std::string(code)});
}

void Session::stop() {
  // Also runs after a failure: fail_with() only retires the batch, while the catalog holds and the
  // session's key in the library are given up here. A second call does nothing, so
  // drain_on_close() may follow an earlier stop.
  if (stopped_) return;
  stopped_ = true;
  deadline_.reset();
  if (held_catalog_) submit_unpin(*std::exchange(held_catalog_, std::nullopt));
  if (candidate_) {
    submit_unpin(candidate_->snapshot.id);
    candidate_.reset();
  }
  retire_batch();
  submit_end_session();
  output(protocol::Stop{});
  submit_flush();
}

bool Session::drain_on_close() {
  stop();
  // Queued behind the session's lease jobs, so Drained reaches the channel after their answers and
  // release_remaining() finds every lease that was granted. The job captures its own copy of the
  // sender and touches no session state from the storage thread.
  return worker_
      ->submit([inputs = inputs_](Library&) mutable { (void)inputs.force_send(input::Drained{}); })
      .ok();
}

void Session::release_remaining() {
  // The sequences are copied first because release() erases from slots_, which would invalidate an
  // iterator over the map. release() lets clips that have not ended through because stop() has set
  // stopped_.
  std::vector<uint64_t> sequences;
  sequences.reserve(slots_.size());
  for (const auto& [sequence, slot] : slots_) sequences.push_back(sequence);
  for (uint64_t sequence : sequences) release(sequence);
}

// ---- Deadlines ----

std::optional<std::chrono::steady_clock::duration> Session::wait_timeout() const {
  if (paused_ || failed_ || stopped_) return std::nullopt;
  // With the batch deadline 30 seconds away and a slot's own deadline 10 seconds away, the result
  // is 10 seconds. If that deadline passed 2 seconds ago, the difference is negative and becomes
  // zero.
  std::optional<Instant> earliest = deadline_;
  for (const auto& [sequence, slot] : slots_) {
    if (slot.deadline && (!earliest || *slot.deadline < *earliest)) earliest = slot.deadline;
  }
  if (!earliest) return std::nullopt;
  return std::max(*earliest - now(), std::chrono::steady_clock::duration::zero());
}

void Session::timeout() {
  if (paused_ || failed_ || stopped_) return;
  const Instant at = now();
  for (uint64_t sequence : batch_) {
    const Slot& slot = slots_.at(sequence);
    if (slot.deadline && at >= *slot.deadline) {
      prepare_failed(sequence, "Local preparation timed out");
      // prepare_failed() may change batch_, so the loop must not go on after it. Another overdue
      // clip is found by the next timeout.
      return;
    }
  }
  if (!deadline_ || at < *deadline_) return;
  for (uint64_t sequence : batch_) {
    const SlotState state = slots_.at(sequence).state;
    // The batch deadline only fails clips that wait for the library or for the host to start. A
    // Leased clip has not been sent yet, and a Preparing one is judged by its own deadline above.
    if (state == SlotState::Leasing || state == SlotState::Sent) {
      prepare_failed(sequence, "Local preparation timed out");
      return;
    }
  }
  // Nothing in the batch is overdue. A passed deadline left set would make wait_timeout() return
  // zero again and again.
  deadline_.reset();
}

// ---- Confirmation of a presented clip ----

void Session::confirm_presented(uint64_t sequence) {
  auto slot = slots_.find(sequence);
  if (slot == slots_.end()) return;
  const std::string catalog = slot->second.catalog;
  // The slot's clip index is only meaningful in the graph it was planned from. A clip of another
  // revision must not be reported to the current planner.
  if (slot->second.identity != graph_identity()) return;
  // Only a switch's own start clip confirms it.
  if (previous_ && previous_->sequence != sequence) return;
  planner_.presented(slot->second.clip);
  // Read before the candidate is cleared below. Without a switch in progress it is 0.
  const uint64_t epoch = candidate_ ? candidate_->epoch : 0;
  const bool switched = previous_.has_value();
  if (switched) {
    previous_.reset();
    candidate_.reset();
  }
  // A session confirms its own catalog once: with its first clip, or with a
  // later one while it still holds its initial catalog.
  if (!switched && sequence != 1 && !held_catalog_) {
    refill();
    return;
  }
  submit_confirmation(catalog, std::exchange(held_catalog_, std::nullopt), switched);
  output(protocol::Switched{epoch, snapshot_});
  refill();
}

// ---- Storage jobs ----

bool Session::submit_lease(std::string catalog, std::string asset, uint64_t sequence) {
  auto job = [inputs = inputs_, catalog = std::move(catalog), asset = std::move(asset),
              sequence](Library& library) mutable {
    // Runs on the storage thread, so it uses only captured values. A failed acquire is sent as
    // well, since the slot waits for an answer either way.
    input::Resolved item{sequence, text_outcome(library.acquire(catalog, asset))};
    // Never waits: the storage thread must not block on a full channel while
    // the runtime thread waits for a storage job.
    (void)inputs.force_send(std::move(item));
  };
  return worker_->submit(std::move(job)).ok();
}

void Session::submit_release(uint64_t lease) {
  (void)worker_->submit([lease](Library& library) { library.release(lease); });
}

void Session::submit_unpin(std::string catalog) {
  (void)worker_->submit([catalog = std::move(catalog)](Library& library) {
    (void)library.release_candidate(catalog);
  });
}

void Session::submit_flush() {
  (void)worker_->submit([](Library& library) { (void)library.flush(true); });
}

void Session::submit_end_session() {
  (void)worker_->submit(
      [key = session_key_](Library& library) { (void)library.release_session(key); });
}

void Session::submit_invalidate(std::string catalog, std::string asset) {
  (void)worker_->submit([catalog = std::move(catalog), asset = std::move(asset)](Library& library) {
    (void)library.invalidate(catalog, asset);
  });
}

void Session::submit_confirmation(std::string catalog, std::optional<std::string> held,
                                  bool unpin) {
  // The catalog is activated before any hold is dropped, all within one job, so no other storage
  // job can run between these steps.
  auto job = [key = session_key_, catalog = std::move(catalog), held = std::move(held),
              unpin](Library& library) {
    (void)library.activate_session_candidate(key, catalog);
    // After a switch this drops the candidate's hold; the initial catalog's hold is separate and
    // is dropped below if it was still there.
    if (unpin) (void)library.release_candidate(catalog);
    if (held) (void)library.release_candidate(*held);
  };
  (void)worker_->submit(std::move(job));
}

}  // namespace companion_runtime::session
