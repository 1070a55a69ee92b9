// Collector transports for the provider's tests, which answer each request
// when the test says so. ScriptedTransport answers in memory, from the
// test's thread or a thread of its own (the ThreadSanitizer runs use it);
// the Qt test program has one that sends through the real transport to the
// local service.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "analytics-core/telemetry_transport.h"

namespace analytics::testing {

class ControllableTransport : public TelemetryTransport {
 public:
  // Answers the oldest waiting request with `response` and returns once
  // its completion has run; false when none waits.
  virtual bool reply(TelemetryResponse response) = 0;
  // Answers as a collector that takes the batch.
  virtual bool accept() = 0;
  // Requests the provider sent, those not answered yet, and their bodies.
  virtual size_t sent() const = 0;
  virtual size_t waiting() const = 0;
  virtual std::vector<std::string> bodies() const = 0;
  virtual bool closed() const = 0;
};

class ScriptedTransport : public ControllableTransport {
 public:
  struct Request {
    std::string body;
    Completion completion;
  };

  void send(std::string body, Completion completion) override {
    std::lock_guard lock(mutex_);
    ++sent_;
    bodies_.push_back(body);
    waiting_.push_back(Request{std::move(body), std::move(completion)});
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  bool reply(TelemetryResponse response) override {
    Request request;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return false;
      request = std::move(waiting_.front());
      waiting_.pop_front();
    }
    request.completion(std::move(response));
    return true;
  }
  bool accept() override { return reply(TelemetryResponse{200, R"({"e":0})", std::nullopt}); }

  size_t sent() const override {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  size_t waiting() const override {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  std::vector<std::string> bodies() const override {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  bool closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Request> waiting_;
  std::vector<std::string> bodies_;
  size_t sent_ = 0;
  bool closed_ = false;
};

}  // namespace analytics::testing
