// Named, joinable threads. The name (cut to 15 bytes) shows in debuggers and
// in /proc. An exception that escapes the body is caught and swallowed so that
// it never terminates the process; the body should report its own failures.
// A NamedThread object is used by one thread at a time, like std::thread.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace support {

class NamedThread {
 public:
  NamedThread() = default;
  // Starts `body` on a new thread; throws std::system_error when the system
  // cannot start one.
  NamedThread(std::string name, std::function<void()> body);
  NamedThread(NamedThread&&) noexcept = default;
  // Joins (or, on the thread itself, detaches) the thread held so far first.
  NamedThread& operator=(NamedThread&&) noexcept;
  // Joins if still joinable, unless called on the thread itself, which then
  // detaches instead of deadlocking.
  ~NamedThread();

  bool joinable() const { return thread_.joinable(); }
  // True when called from this thread's body.
  bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }
  // Waits for the body to end. Called from the thread itself it detaches;
  // without a thread it does nothing.
  void join();
  void detach();

 private:
  std::thread thread_;
};

}  // namespace support
