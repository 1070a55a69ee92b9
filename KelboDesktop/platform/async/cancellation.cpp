/*
 * Reports a cancelled token as an exception, and ties a handler to the token through a
 * heap-allocated callback handed to the returned registration.
 */
#include "platform/async/cancellation.h"

namespace platform::async {

const char* CancellationError::what() const noexcept { return "cancelled"; }

void CancellationToken::throwIfCancelled() const {
  if (isCancelled()) throw CancellationError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> handler) const {
  return CancellationRegistration(std::make_unique<CancellationRegistration::Callback>(
      source_.get_token(), std::move(handler)));
}

}  // namespace platform::async
