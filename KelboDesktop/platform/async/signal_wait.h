// Waiting for a Qt signal in a coroutine: `co_await waitForSignal(sender,
// &Sender::signal, token)` resumes on the caller's thread after the next
// emission (from any thread) with its arguments: nothing for a signal
// without arguments, the value for one, a tuple for more. It throws
// CancellationError when `token` is cancelled first, or when the sender is
// destroyed (or null) before it emits, since the signal can then never come.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/async/continuation.h"

namespace platform::async {

namespace detail {

template <typename... Args>
struct SignalValue {
  using type = std::tuple<std::decay_t<Args>...>;
};
template <>
struct SignalValue<> {
  using type = void;
};
template <typename Arg>
struct SignalValue<Arg> {
  using type = std::decay_t<Arg>;
};

// Disconnects on the waiting thread when the wait ends.
class ScopedConnections {
 public:
  explicit ScopedConnections(std::vector<QMetaObject::Connection> connections)
      : connections_(std::move(connections)) {}
  ~ScopedConnections() {
    for (const auto& connection : connections_) QObject::disconnect(connection);
  }
  ScopedConnections(const ScopedConnections&) = delete;
  ScopedConnections& operator=(const ScopedConnections&) = delete;

 private:
  std::vector<QMetaObject::Connection> connections_;
};

}  // namespace detail

template <typename Sender, typename Owner, typename... Args>
requires std::is_base_of_v<Owner, Sender>
auto waitForSignal(Sender* sender, void (Owner::*signal)(Args...), CancellationToken token) {
  using Value = typename detail::SignalValue<Args...>::type;
  return suspend<Value>(
      std::move(token),
      [sender, signal](
          const Continuation<Value>& continuation) -> std::unique_ptr<detail::ScopedConnections> {
        if (sender == nullptr) {
          continuation.cancel();
          return nullptr;
        }
        // Direct connections: the continuation itself hops to the waiting thread.
        auto emitted = QObject::connect(sender, signal, [continuation](const Args&... args) {
          if constexpr (sizeof...(Args) == 0) {
            continuation.resume();
          } else {
            continuation.resume(Value(args...));
          }
        });
        auto destroyed = QObject::connect(sender, &QObject::destroyed,
                                          [continuation] { continuation.cancel(); });
        return std::make_unique<detail::ScopedConnections>(
            std::vector<QMetaObject::Connection>{emitted, destroyed});
      });
}

}  // namespace platform::async
