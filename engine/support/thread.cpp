#include "support/thread.h"

#include <pthread.h>

#include <utility>

namespace support {
namespace {

// The kernel keeps at most 15 bytes of a thread's name.
constexpr size_t kMaxNameBytes = 15;

}  // namespace

NamedThread::NamedThread(std::string name, std::function<void()> body) {
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  // Everything the thread uses is moved into it, so that it may outlive this
  // object once detached.
  thread_ = std::thread([name = std::move(name), body = std::move(body)] {
    pthread_setname_np(pthread_self(), name.c_str());
    try {
      body();
    } catch (...) {
      // An escaping exception would terminate the process.
    }
  });
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() { join(); }

void NamedThread::join() {
  if (!thread_.joinable()) return;
  if (is_current()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void NamedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace support
