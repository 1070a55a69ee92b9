// The items of a runtime's input channel, and the two ends the session is
// handed: the sending side its storage jobs answer on, and the emit sink its
// Messages go to. Host threads send Events, Switch requests and Close; the
// session's jobs on the storage thread send Resolved, CandidateLoaded and
// Drained; only the runtime thread receives. Items are plain values that own
// everything in them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "companion-runtime/protocol.h"
#include "local-content/resolved.h"
#include "local-content/snapshot.h"
#include "support/channel.h"
#include "support/result.h"

namespace companion_runtime {

namespace input {

// One host Event.
struct Event {
  protocol::Event event;
};

// The outcome of a lease job: the leased clip, or the library's error text.
struct Resolved {
  uint64_t sequence = 0;
  support::Result<local_content::model::Resolved, std::string> outcome;
};

// A host request to switch to a catalog (possibly the empty id) under an epoch.
struct Switch {
  std::string catalog;
  uint64_t epoch = 0;
};

// The outcome of a switch job: the candidate's snapshot, or an error text.
struct CandidateLoaded {
  uint64_t epoch = 0;
  support::Result<local_content::model::Snapshot, std::string> outcome;
};

// The host is destroying the runtime.
struct Close {};

// Every storage job queued before the drain job has run.
struct Drained {};

}  // namespace input

using Input = std::variant<input::Event, input::Resolved, input::Switch, input::CandidateLoaded,
                           input::Close, input::Drained>;

// The sending side of a runtime's input channel, copied into every storage
// job that answers asynchronously.
using Inputs = support::channel::Sender<Input>;

// Where the session's Messages go: the runtime writes each one and queues it
// for the host, or drops it (a closed runtime, a Message that cannot be
// written). Called only on the runtime thread.
using Emit = std::function<void(protocol::Message)>;

}  // namespace companion_runtime
