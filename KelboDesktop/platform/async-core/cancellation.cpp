#include "platform/async-core/cancellation.h"

namespace platform::async {

const char* CancellationError::what() const noexcept { return "cancelled"; }

void CancellationToken::throwIfCancelled() const {
  if (isCancelled()) throw CancellationError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> handler) const {
  // A handler that removes its own registration destroys the callback it
  // runs in; it runs from a reference of its own, so its captures live
  // until it returns.
  auto shared = std::make_shared<std::function<void()>>(std::move(handler));
  return CancellationRegistration(std::make_unique<CancellationRegistration::Callback>(
      source_.get_token(), [shared = std::move(shared)] {
        const auto running = shared;
        (*running)();
      }));
}

}  // namespace platform::async
