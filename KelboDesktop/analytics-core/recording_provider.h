// For the analytics service's tests: a provider that keeps the batches it
// is handed and notes its calls in a log shared with other providers, so a
// test can see the order of calls across providers and completions. It can
// be told to throw, and to look at the service's counters from inside its
// calls (which would deadlock if the service held its lock there). Calls
// arrive on the service's queue; the test thread reads under the mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics-core/analytics_service.h"
#include "platform/async-core/clock.h"

namespace analytics::testing {

class CallLog {
 public:
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class RecordingProvider final : public AnalyticsProvider {
 public:
  struct Options {
    bool operational = false;
    bool throwOnConsume = false;
    bool throwOnClose = false;
    // Called at the start of consume() and close().
    std::function<void()> inside;
    // The clock whose time each batch notes.
    const platform::async::Clock* clock = nullptr;
  };

  RecordingProvider(std::string name, std::shared_ptr<CallLog> log, Options options)
      : name_(std::move(name)), log_(std::move(log)), options_(std::move(options)) {}

  bool supportsOperational() const override { return options_.operational; }

  void consume(const std::vector<AnalyticsRecord>& records) override {
    if (options_.inside) options_.inside();
    log_->note(name_ + ".consume");
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(records);
      if (options_.clock) times_.push_back(options_.clock->now());
    }
    changed_.notify_all();
    if (options_.throwOnConsume) throw std::runtime_error("consume refused");
  }

  void close() override {
    if (options_.inside) options_.inside();
    log_->note(name_ + ".close");
    if (options_.throwOnClose) throw std::runtime_error("close refused");
  }

  std::vector<std::vector<AnalyticsRecord>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<AnalyticsRecord> records() const {
    std::vector<AnalyticsRecord> all;
    for (const auto& batch : batches()) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }
  std::vector<platform::async::Duration> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

  // Waits until `count` records have arrived; false if they have not after
  // a minute, which only a broken service takes.
  bool waitForRecords(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      size_t total = 0;
      for (const auto& batch : batches_) total += batch.size();
      return total >= count;
    });
  }

 private:
  const std::string name_;
  const std::shared_ptr<CallLog> log_;
  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<AnalyticsRecord>> batches_;
  std::vector<platform::async::Duration> times_;
};

}  // namespace analytics::testing
