// Cooperative cancellation shared by a task and whoever may stop it.
//
// A CancellationToken is a counted handle: copies share one state. cancel()
// marks it cancelled and runs every registered handler once, on the thread
// that cancels; a handler registered afterwards runs at once on the thread
// that registers it. Work that gives up because of a cancellation throws
// CancellationError. Every member may be called from any thread.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace platform::async {

// Thrown by an operation that gave up because its token was cancelled.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Keeps a cancellation handler registered until it is destroyed or reset.
// Removing a handler that is running on another thread waits for it to
// return; removing it from inside the handler itself does not wait.
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  void reset() { callback_.reset(); }

 private:
  friend class CancellationToken;
  using Callback = std::stop_callback<std::function<void()>>;
  explicit CancellationRegistration(std::unique_ptr<Callback> callback)
      : callback_(std::move(callback)) {}

  std::unique_ptr<Callback> callback_;
};

class CancellationToken {
 public:
  // A new token, not cancelled.
  CancellationToken() = default;

  // Only the first call has an effect; it returns after the handlers ran.
  void cancel() const { source_.request_stop(); }
  bool isCancelled() const noexcept { return source_.stop_requested(); }
  // Throws CancellationError when cancelled.
  void throwIfCancelled() const;

  // Runs `handler` once when the token is cancelled, unless the registration
  // is gone by then. Handlers must be quick and must not throw: they run
  // inside cancel() of whoever cancels.
  [[nodiscard]] CancellationRegistration onCancel(std::function<void()> handler) const;

 private:
  // The handle is what is const; the shared state is not.
  mutable std::stop_source source_;
};

}  // namespace platform::async
