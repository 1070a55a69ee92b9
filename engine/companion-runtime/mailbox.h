// The outgoing side of a runtime: the closed flag, the outbox of written
// Messages waiting for the host, and the host's wake callback. One Mailbox is
// shared (std::shared_ptr) by the runtime handle, the runtime thread and the
// session's emit sink, and lives until the last of them lets go.
//
// Only the runtime thread emits; any host thread may take Messages with
// `next` and may close the mailbox. The outbox lock is held only to append or
// to take one buffer: Messages are written to bytes before it is taken, and
// the wake callback runs after it is released, so a callback that calls
// `next` never blocks on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "companion-runtime/protocol.h"
#include "support/poison_mutex.h"

namespace companion_runtime {

// The host's wake callback, called with the host's user data.
using WakeFn = void (*)(void* user_data);

class Mailbox {
 public:
  // Messages the host may leave undrained; one more overflows the outbox.
  static constexpr size_t kCapacity = 128;

  // `wake` may be null: the host then polls `next`.
  Mailbox(uint64_t generation, WakeFn wake, void* user_data);
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Runtime thread: writes `message` and queues it, then wakes the host once.
  // Dropped without a wake when the mailbox is closed or the message cannot
  // be written. The Message that finds the outbox full empties it and queues
  // only the "mailbox_full" failure in its place (with one wake), and closes
  // the mailbox: every later Message is dropped.
  void emit(const protocol::Message& message);

  // Any thread: the oldest queued Message, or none when the outbox is empty
  // or its lock was poisoned by a fault while held.
  std::optional<std::string> next();

  // Any thread: from now on every Message is dropped before it is written.
  void close() { closed_.store(true, std::memory_order_release); }
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  uint64_t generation() const { return generation_; }

 private:
  const uint64_t generation_;
  const WakeFn wake_;
  void* const user_data_;
  // The failure that replaces an overflowing outbox, written once up front.
  const std::string overflow_;
  std::atomic<bool> closed_{false};
  support::PoisonMutex lock_;
  std::deque<std::string> queue_;
};

}  // namespace companion_runtime
