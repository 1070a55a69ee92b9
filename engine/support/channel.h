// A bounded multi-producer, multi-consumer channel. Senders and receivers are
// counted handles: when the last Receiver is gone, sends fail with the value
// handed back; when the last Sender is gone and the queue is empty, receives
// report Disconnected. Sending and receiving are thread-safe; a handle is
// copied for each thread that keeps one (reset and assignment change only
// that handle, so they are not made concurrently with its other calls).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace support::channel {

enum class SendError : uint8_t { Full, Disconnected };
enum class RecvError : uint8_t { Timeout, Disconnected };

namespace detail {
template <class T>
struct Shared {
  explicit Shared(size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  size_t capacity;
  size_t senders = 1;
  size_t receivers = 1;
};
}  // namespace detail

// The outcome of a failed send: why, and the value that was not sent.
template <class T>
struct Rejected {
  SendError reason;
  T value;
};

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(size_t capacity);

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : shared_(o.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(shared_, o.shared_);
    return *this;
  }
  ~Sender() { reset(); }

  // Drops this handle; receivers learn of it once every sender is gone.
  void reset() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      if (--shared_->senders == 0) shared_->not_empty.notify_all();
    }
    shared_.reset();
  }
  explicit operator bool() const { return shared_ != nullptr; }

  // Queues `value` unless the channel is full or has no receiver.
  std::optional<Rejected<T>> try_send(T value) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->receivers == 0) return Rejected<T>{SendError::Disconnected, std::move(value)};
    if (shared_->queue.size() >= shared_->capacity)
      return Rejected<T>{SendError::Full, std::move(value)};
    push(lock, std::move(value));
    return std::nullopt;
  }

  // Waits for room; fails only when every receiver is gone.
  std::optional<Rejected<T>> send(T value) {
    std::unique_lock lock(shared_->mutex);
    shared_->not_full.wait(
        lock, [&] { return shared_->receivers == 0 || shared_->queue.size() < shared_->capacity; });
    if (shared_->receivers == 0) return Rejected<T>{SendError::Disconnected, std::move(value)};
    push(lock, std::move(value));
    return std::nullopt;
  }

  // Queues `value` even when the channel is full (for items that must never
  // block their sender); they still count towards fullness for try_send.
  std::optional<Rejected<T>> force_send(T value) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->receivers == 0) return Rejected<T>{SendError::Disconnected, std::move(value)};
    push(lock, std::move(value));
    return std::nullopt;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(size_t capacity);
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : shared_(std::move(s)) {}

  void push(std::unique_lock<std::mutex>& lock, T value) {
    shared_->queue.push_back(std::move(value));
    lock.unlock();
    shared_->not_empty.notify_one();
  }
  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& o) : shared_(o.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->receivers;
    }
  }
  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver o) noexcept {
    std::swap(shared_, o.shared_);
    return *this;
  }
  ~Receiver() { reset(); }

  // Drops this handle; once every receiver is gone, queued values are
  // destroyed and senders fail with Disconnected.
  void reset() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      if (--shared_->receivers == 0) {
        dropped.swap(shared_->queue);
        shared_->not_full.notify_all();
      }
    }
    shared_.reset();
  }
  explicit operator bool() const { return shared_ != nullptr; }

  // Waits for a value; none once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(shared_->mutex);
    shared_->not_empty.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop(lock);
  }

  // Waits at most `timeout` for a value. Without one, the second member says
  // why: Timeout, or Disconnected once every sender is gone and the queue is
  // empty (it carries no meaning when a value came).
  template <class Rep, class Period>
  std::pair<std::optional<T>, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(shared_->mutex);
    bool ready = shared_->not_empty.wait_for(
        lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (!ready) return {std::nullopt, RecvError::Timeout};
    auto v = pop(lock);
    return {std::move(v), RecvError::Disconnected};
  }

  // Takes a value if one is queued, never waiting.
  std::optional<T> try_recv() {
    std::unique_lock lock(shared_->mutex);
    return pop(lock);
  }

  size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded<T>(size_t capacity);
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : shared_(std::move(s)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (shared_->queue.empty()) return std::nullopt;
    T v = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    lock.unlock();
    shared_->not_full.notify_one();
    return v;
  }
  std::shared_ptr<detail::Shared<T>> shared_;
};

// A new channel that holds at most `capacity` (at least 1) queued values,
// with one sender and one receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(size_t capacity) {
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace support::channel
