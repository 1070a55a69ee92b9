// The playback session of one pet. It loads a catalog snapshot from the
// content library, plans clips with the behaviour planner, leases each
// planned clip's files before the host hears of it, tells the host what to
// prepare and append, follows every clip the host holds (a Slot) until the
// host releases it, and stops.
//
// A Session lives on its runtime's thread and is never shared: every
// operation here is called on that thread, one at a time. It reaches the
// content library only through storage jobs on the library's storage thread
// (local_content::worker::Worker): opening and maintenance wait for their
// jobs; every other job is queued, and those with an answer (leases, switch
// loads, the close barrier) send it back as an Input on the runtime's own
// channel, for the runtime thread to hand to the matching operation below.
// The session writes every Message through the runtime's emit sink.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion-core/clip.h"
#include "companion-core/planner.h"
#include "companion-runtime/input.h"
#include "companion-runtime/protocol.h"
#include "local-content/descriptor.h"
#include "local-content/resolved.h"
#include "local-content/snapshot.h"
#include "local-content/worker.h"
#include "support/result.h"

namespace companion_runtime::session {

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock the deadlines are kept on; tests drive one of their own.
using Clock = std::function<Instant()>;

// A new batch is not planned while more than this many slots exist: the host
// has stopped releasing clips.
inline constexpr size_t kMaxSlots = 32;
// Clips of the batch being prepared or waiting prepared.
inline constexpr size_t kMaxInFlight = 2;
// Clips in the host's playback queue (and queued plus in flight).
inline constexpr size_t kMaxQueued = 3;
inline constexpr size_t kMaxPerAppend = 2;
// Batch deadline from planning until the first "prepare".
inline constexpr std::chrono::seconds kPlanWindow{30};
// Batch deadline while a "prepare" is outstanding, and after a resume.
inline constexpr std::chrono::seconds kPrepareWindow{60};
// A clip's own deadline once the host has started preparing it.
inline constexpr std::chrono::seconds kPreparingWindow{10};

enum class SlotState : uint8_t {
  Leasing,    // the lease job runs
  Leased,     // files leased, "prepare" not yet written
  Sent,       // "prepare" written, the host has not started
  Preparing,  // the host is preparing the clip
  Prepared,   // the host has prepared the clip
  Appended,   // "append" written: queued, playing or ended
  Retired,    // abandoned; kept until its lease comes back or the host releases it
};

// One planned clip, from planning until the host releases it.
struct Slot {
  // The catalog the clip was planned from, and that catalog's graph identity
  // at the time.
  std::string catalog;
  std::string identity;
  // The leased files, once the lease job has answered.
  std::optional<local_content::model::Resolved> resolved;
  std::optional<Instant> deadline;
  // Index in that catalog's clip list and in its planner.
  size_t clip = 0;
  double duration = 0;
  bool sound_event = false;
  bool presented = false;
  bool ended = false;
  SlotState state = SlotState::Leasing;
};

namespace switching {

// A catalog switch in progress.
struct Candidate {
  // The start clip's sequence, once planned.
  std::optional<uint64_t> sequence;
  // The candidate's planner, until the start clip is appended.
  std::optional<companion_core::planner::Planner> planner;
  local_content::model::Snapshot snapshot;
  uint64_t epoch = 0;
};

}  // namespace switching

// The catalog that was active before a switch's start clip was appended.
struct Previous {
  companion_core::planner::Planner planner;
  local_content::model::Snapshot snapshot;
  uint64_t sequence = 0;
};

// The snapshot's "source", U+0000 and its "revision": two snapshots of the
// same catalog revision share it whatever their ids.
std::string graph_identity(const local_content::model::Snapshot& snapshot);

// The planner's view of a snapshot's clips, in the same order, so that one
// index addresses both lists.
std::vector<companion_core::Clip> planner_clips(
    const std::vector<local_content::model::Descriptor>& clips);

// The planner of a snapshot, with natural idling between `idle_min` and
// `idle_max` seconds, the snapshot's audio policy and `seed`. Fails with
// "Invalid idle parameters" or "Invalid graph: " and the planner's error.
support::Result<companion_core::planner::Planner, std::string> build_planner(
    const local_content::model::Snapshot& snapshot, uint32_t idle_min, uint32_t idle_max,
    uint64_t seed);

class Session {
 public:
  // Opens a session: uses `store`, or starts a storage worker of its own
  // from the Options "root", "catalog" and "assets"; loads the snapshot, the
  // configuration and the statistics; builds the planner; holds the initial
  // catalog; writes "loaded" and plans the first batch. On failure nothing
  // has been written and the error's text is returned ("Storage worker
  // stopped", "Unsupported playback option", "Invalid graph: …", a library
  // error's text). `clock` defaults to the steady clock.
  static support::Result<Session, std::string> open_with_store(
      const protocol::Options& options, std::shared_ptr<local_content::worker::Worker> store,
      Inputs inputs, Emit emit, Clock clock = {});

  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) = delete;

  // ---- One call per input item ----
  void event(const protocol::Event& event);
  void resolved(uint64_t sequence,
                support::Result<local_content::model::Resolved, std::string> outcome);
  void request_switch(std::string catalog, uint64_t epoch);
  void candidate_loaded(uint64_t epoch,
                        support::Result<local_content::model::Snapshot, std::string> outcome);
  // Close: stops and queues the barrier job. True when the job was queued
  // and Drained will follow; false when the storage thread has ended.
  bool drain_on_close();
  // Drained: hands back every lease still held, in ascending sequence order.
  void release_remaining();

  // ---- Deadlines ----
  // Time until the earliest deadline (zero once passed); none while paused,
  // failed or stopped, or when no deadline is set.
  std::optional<std::chrono::steady_clock::duration> wait_timeout() const;
  // A wait for inputs ran out: fails at most one overdue clip.
  void timeout();

  // ---- What the session holds, for its runtime and its tests ----
  const local_content::model::Snapshot& snapshot() const { return snapshot_; }
  const companion_core::planner::Planner& planner() const { return planner_; }
  const std::map<uint64_t, Slot>& slots() const { return slots_; }
  const std::deque<uint64_t>& queue() const { return queue_; }
  const std::vector<uint64_t>& batch() const { return batch_; }
  const std::optional<std::string>& held_catalog() const { return held_catalog_; }
  uint64_t session_key() const { return session_key_; }
  bool stopped() const { return stopped_; }
  bool failed() const { return failed_; }
  bool paused() const { return paused_; }

 private:
  Session(companion_core::planner::Planner planner, local_content::model::Snapshot snapshot,
          std::shared_ptr<local_content::worker::Worker> worker, Inputs inputs, Emit emit,
          Clock clock, const protocol::Options& options, uint64_t session_key);

  // session.cpp: the session's own steps.
  void output(protocol::Command command);
  Instant now() const { return clock_(); }
  std::string graph_identity() const;
  void refill();
  void plan_batch();
  void release(uint64_t sequence);
  void fail_with(std::string_view code, std::string message);
  void stop();
  void confirm_presented(uint64_t sequence);
  void remove_slot(uint64_t sequence);

  // Storage jobs. Queuing fails only once the storage thread has ended;
  // best-effort jobs are then dropped.
  bool submit_lease(std::string catalog, std::string asset, uint64_t sequence);
  void submit_release(uint64_t lease);
  void submit_unpin(std::string catalog);
  void submit_flush();
  void submit_end_session();
  void submit_invalidate(std::string catalog, std::string asset);
  void submit_confirmation(std::string catalog, std::optional<std::string> held, bool unpin);

  // session_events.cpp: the host's reports.
  bool admitted(const protocol::Event& event) const;
  void handle(const protocol::Event& event);
  void pause_or_resume(bool paused);
  void maintenance(const std::string& kind, uint64_t budget);
  void preparing(uint64_t sequence);
  void prepared(uint64_t sequence);
  void presented(uint64_t sequence);
  void ended(uint64_t sequence);
  void checkpoint(uint64_t sequence);
  void native_failure(uint64_t sequence, bool unplayable);

  // session_batches.cpp: moving a batch through the host.
  void pump_batch();
  void commit_if_ready();
  void retire_batch();
  void prepare_failed(uint64_t sequence, std::string message);

  // session_switch.cpp: catalog switching.
  bool fail_candidate(uint64_t sequence, std::string message);
  bool start_candidate();
  void commit_candidate();

  // session_refresh.cpp: catalog refresh.
  bool try_refresh();

  companion_core::planner::Planner planner_;
  local_content::model::Snapshot snapshot_;
  std::shared_ptr<local_content::worker::Worker> worker_;
  std::optional<switching::Candidate> candidate_;
  std::optional<std::string> held_catalog_;
  std::optional<Previous> previous_;
  std::map<uint64_t, Slot> slots_;
  std::deque<uint64_t> queue_;
  std::vector<uint64_t> batch_;
  bool batch_committed_ = false;
  std::optional<Instant> deadline_;
  Inputs inputs_;
  Emit emit_;
  Clock clock_;
  uint64_t generation_;
  uint64_t session_key_;
  uint64_t seed_;
  uint64_t epoch_ = 0;
  uint64_t next_sequence_ = 1;
  bool stopped_ = false;
  bool failed_ = false;
  bool paused_ = false;
  uint8_t divergence_ = 0;
};

}  // namespace companion_runtime::session
