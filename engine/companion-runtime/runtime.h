// A runtime: one pet's playback session on a thread of its own
// ("kelbo-runtime"), and the host's handle of it. The handle feeds the thread
// through a bounded input channel and reads back the Messages the thread
// leaves in the Mailbox. Host threads may call send, switch_catalog and next
// at any time and concurrently, and never wait for the runtime thread; close
// (also run by the destructor) waits for it to end and is the last call.
//
// The thread opens the session (on the given storage worker, or on a library
// of its own), then hands it every input item and times out at its
// deadlines. At close the session stops and queues a barrier job on the
// storage worker; once the barrier answers, every earlier storage result has
// been handled, the leases still held are handed back and the thread ends,
// dropping the session and with it its reference to the storage worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "companion-runtime/input.h"
#include "companion-runtime/mailbox.h"
#include "companion-runtime/protocol.h"
#include "local-content/worker.h"
#include "support/result.h"
#include "support/thread.h"

namespace companion_runtime {

class Runtime {
 public:
  // Items the input channel holds.
  static constexpr size_t kInputCapacity = 128;
  // Host Events queued and not yet taken by the runtime thread.
  static constexpr size_t kMaxInFlight = 64;

  // Starts the runtime thread for `options`, with the shared `store` or,
  // when it is null, a library of the runtime's own. Fails only when the
  // Options "generation" is 0 or the thread cannot start; every failure of
  // the session's opening arrives later as one "runtime_open" failure
  // Message, after which the runtime refuses all input.
  static support::Result<Runtime, std::string> start_with_store(
      const protocol::Options& options, std::shared_ptr<local_content::worker::Worker> store,
      WakeFn wake, void* user_data);

  Runtime(Runtime&&) noexcept = default;
  Runtime& operator=(Runtime&&) = delete;
  // Closes the runtime if that has not been done.
  ~Runtime();

  // Queues a host Event without waiting. Refused when the runtime is closed,
  // when 64 Events are already in flight, or when the channel is full or its
  // thread has ended.
  support::Result<void, std::string> send(protocol::Event event);

  // Queues a switch request without waiting; it does not count as an Event
  // in flight.
  support::Result<void, std::string> switch_catalog(std::string catalog, uint64_t epoch);

  // The oldest Message waiting for the host, or none.
  std::optional<std::string> next() { return mailbox_->next(); }

  // Closes the runtime to input and output, asks the thread to shut down,
  // and waits until it has ended; Messages still queued stay unread. Called
  // on the runtime thread itself (from the wake callback) it does not wait:
  // the thread then finishes the shutdown on its own and frees what it
  // holds. A second call does nothing.
  void close();

 private:
  Runtime(Inputs input, std::shared_ptr<Mailbox> mailbox,
          std::shared_ptr<std::atomic<size_t>> in_flight, support::NamedThread thread);

  Inputs input_;
  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<std::atomic<size_t>> in_flight_;
  support::NamedThread thread_;
};

}  // namespace companion_runtime
