/*
 * Holds written Messages in a bounded queue and hands them out oldest first. On overflow one
 * failure prepared in the constructor replaces the queue and the mailbox closes; `next` ignores
 * the closed flag, so the host can still fetch it.
 */
#include "companion-runtime/mailbox.h"

#include <utility>

namespace companion_runtime {
namespace {

std::string overflow_failure(uint64_t generation) {
  protocol::Message failure{
      generation, "",
      protocol::Failure{"Native command consumer stopped draining", "mailbox_full"}};
  // A failure without paths always writes.
  return std::move(protocol::write_message(failure)).value();
}

}  // namespace

Mailbox::Mailbox(uint64_t generation, WakeFn wake, void* user_data)
    : generation_(generation),
      wake_(wake),
      user_data_(user_data),
      overflow_(overflow_failure(generation)) {}

void Mailbox::emit(const protocol::Message& message) {
  if (closed()) return;
  local_content::Result<std::string> bytes = protocol::write_message(message);
  if (!bytes.ok()) return;
  const bool queued = lock_.with_lock([&] {
    // With 128 Messages waiting, the 129th takes the overflow path.
    if (queue_.size() < kCapacity) {
      queue_.push_back(std::move(bytes).value());
      return;
    }
    // The host stopped draining: keep only the news that it did.
    close();
    queue_.clear();
    queue_.push_back(overflow_);
  });
  // Overflow wakes the host too, so it learns of the failure.
  if (queued && wake_ != nullptr) wake_(user_data_);
}

std::optional<std::string> Mailbox::next() {
  std::optional<std::string> front;
  (void)lock_.with_lock([&] {
    if (queue_.empty()) return;
    // Moved out before the pop destroys the element.
    front = std::move(queue_.front());
    queue_.pop_front();
  });
  return front;
}

}  // namespace companion_runtime
