// A simulated host for the stress and soak tests, driving the engine only
// through the C interface as the application does: a library seeded from the
// fixture catalog in a scratch folder, and pets that answer what their
// runtime asks as a player would (prepare, then play, end and release each
// clip; release what is discarded). The wake callback itself drains the
// outbox with kelbo_next into the pet's inbox; the pet's host thread answers
// from there. A pet's methods other than the wake callback belong to one
// host thread at a time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "kelbo.h"
#include "support/json.h"

namespace desktop_ffi::testing {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono_literals;

inline const uint8_t* bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// The text of a byte result, which is handed back to the engine.
inline std::string take(KelboBytes result) {
  std::string text(reinterpret_cast<const char*>(result.ptr), result.len);
  kelbo_bytes_free(result.ptr, result.len);
  return text;
}

inline std::string library_call(KelboLibrary* library, const std::string& request) {
  return take(kelbo_library_call(library, bytes(request), request.size()));
}

// The "leasedObjects" figure of the library's stats.
inline uint64_t leased_objects(KelboLibrary* library) {
  const std::string reply = library_call(library, R"({"operation":"stats"})");
  auto parsed = json::parse(reply);
  const json::Value* leased =
      parsed.ok() && parsed->find("value") ? parsed->find("value")->find("leasedObjects") : nullptr;
  if (leased == nullptr || !json::read_u64(*leased).ok()) {
    ADD_FAILURE() << "unexpected stats reply: " << reply;
    return UINT64_MAX;
  }
  return *json::read_u64(*leased);
}

// Resident memory of the process, in KiB.
inline uint64_t resident_kib() {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(statm);
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// A library root in a scratch folder, with the fixture catalog installed as
// the offline seed of a runtime that opened it once; removed at the end.
class SeededRoot {
 public:
  SeededRoot() {
    std::string name = (fs::path(::testing::TempDir()) / "kelbo-host-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    folder_ = name;
    root_ = (folder_ / "root").string();
    seed();
  }
  ~SeededRoot() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  SeededRoot(const SeededRoot&) = delete;
  SeededRoot& operator=(const SeededRoot&) = delete;

  KelboLibrary* open() const { return kelbo_library_open(bytes(root_), root_.size()); }
  const std::string& root() const { return root_; }

 private:
  void seed() {
    const std::string testdata = KELBO_TESTDATA;
    const std::string options = R"({"root":")" + root_ + R"(","catalog":")" + testdata +
                                R"(/seed.json","assets":")" + testdata +
                                R"(/assets","generation":1})";
    KelboRuntime* runtime = kelbo_open(bytes(options), options.size(), nullptr, nullptr);
    ASSERT_NE(runtime, nullptr);
    std::string first;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         first.empty() && std::chrono::steady_clock::now() < until;) {
      KelboBytes message = kelbo_next(runtime);
      if (message.ptr == nullptr) {
        std::this_thread::sleep_for(1ms);
      } else {
        first = take(message);
      }
    }
    kelbo_destroy(runtime);
    ASSERT_NE(first.find(R"("type":"loaded")"), std::string::npos) << first;
  }

  fs::path folder_;
  std::string root_;
};

class Pet {
 public:
  // Opens a runtime on `library`; its first message is awaited by the first
  // play_until.
  Pet(KelboLibrary* library, uint64_t generation) : generation_(generation) {
    const std::string options =
        R"({"root":"","catalog":"","assets":"","generation":)" + std::to_string(generation) + "}";
    runtime_ = kelbo_open_with_library(library, bytes(options), options.size(), &Pet::wake, this);
    EXPECT_NE(runtime_.load(), nullptr);
  }
  ~Pet() { destroy(); }
  Pet(const Pet&) = delete;
  Pet& operator=(const Pet&) = delete;

  // Answers messages until `done` holds; fails the test when no clip was
  // played for 60 s.
  void play_until(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + 60s;
    uint64_t progress = played_;
    while (!done() && failures_.empty()) {
      if (played_ != progress) {
        progress = played_;
        until = std::chrono::steady_clock::now() + 60s;
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "pet " << generation_ << " stalled after " << played_ << " clips";
        return;
      }
      for (const std::string& message : collect()) answer(message);
    }
    EXPECT_TRUE(failures_.empty()) << failures_.front();
  }
  void play(uint64_t clips) {
    play_until([&] { return played_ >= clips; });
  }

  // Sends "stop", waits for the runtime to confirm, and releases every clip
  // the host still holds.
  void stop() {
    send("stop", 0);
    play_until([&] { return stopped_; });
    for (uint64_t sequence : std::set<uint64_t>(held_)) send("released", sequence);
    held_.clear();
  }

  void destroy() {
    if (KelboRuntime* runtime = runtime_.exchange(nullptr)) kelbo_destroy(runtime);
  }

  // Queues an event whose only effect is a message back ("pause").
  void emit() { send("pause", 0); }

  KelboRuntime* runtime() const { return runtime_.load(); }
  const std::string& catalog() const { return catalog_; }
  uint64_t played() const { return played_; }
  uint64_t switched() const { return switched_; }
  // Clips prepared and not yet released by the host.
  size_t held() const { return held_.size(); }

 private:
  // Runs on the runtime thread after each message: takes everything queued.
  static void wake(void* self) {
    auto* pet = static_cast<Pet*>(self);
    {
      std::lock_guard lock(pet->mutex_);
      pet->drain_locked();
    }
    pet->woken_.notify_one();
  }

  // kelbo_next under the inbox lock, so that messages taken here and in the
  // wake callback keep their order.
  void drain_locked() {
    KelboRuntime* runtime = runtime_.load();
    if (runtime == nullptr) return;
    for (KelboBytes message = kelbo_next(runtime); message.ptr != nullptr;
         message = kelbo_next(runtime)) {
      inbox_.push_back(take(message));
    }
  }

  std::deque<std::string> collect() {
    std::unique_lock lock(mutex_);
    drain_locked();
    if (inbox_.empty()) woken_.wait_for(lock, 50ms, [&] { return !inbox_.empty(); });
    return std::exchange(inbox_, {});
  }

  void send(const char* kind, uint64_t sequence) {
    const std::string event = R"({"generation":)" + std::to_string(generation_) +
                              R"(,"catalog":")" + catalog_ + R"(","kind":")" + kind +
                              R"(","sequence":)" + std::to_string(sequence) + "}";
    // With 64 events in flight the runtime asks the host to come back.
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const int32_t result = kelbo_send(runtime_.load(), bytes(event), event.size());
      if (result == 0) return;
      if (result != 2 || std::chrono::steady_clock::now() > until) {
        failures_.push_back("event refused with " + std::to_string(result) + ": " + event);
        return;
      }
      std::this_thread::sleep_for(50us);
    }
  }

  void answer(const std::string& text) {
    auto message = json::parse(text);
    if (!message.ok() || message->find("type") == nullptr) {
      failures_.push_back("unreadable message: " + text);
      return;
    }
    const std::string_view type = message->find("type")->text();
    std::vector<uint64_t> sequences;
    if (const json::Value* one = message->find("sequence"))
      sequences.push_back(*json::read_u64(*one));
    if (const json::Value* list = message->find("sequences")) {
      for (const json::Value& item : list->items()) sequences.push_back(*json::read_u64(item));
    }
    if (type == "loaded" || type == "switched") {
      catalog_ = message->find("catalog")->text();
      if (type == "switched") ++switched_;
    } else if (type == "prepare") {
      held_.insert(sequences.front());
      send("preparing", sequences.front());
      send("prepared", sequences.front());
    } else if (type == "append") {
      for (uint64_t s : sequences) send("ready", s);
      for (uint64_t s : sequences) {
        send("presented", s);
        send("ended", s);
        send("released", s);
        held_.erase(s);
        ++played_;
      }
    } else if (type == "discard") {
      for (uint64_t s : sequences) {
        send("released", s);
        held_.erase(s);
      }
    } else if (type == "stop") {
      stopped_ = true;
    } else if (type == "failure") {
      failures_.push_back(text);
    }
  }

  const uint64_t generation_;
  std::atomic<KelboRuntime*> runtime_{nullptr};
  std::mutex mutex_;
  std::condition_variable woken_;
  std::deque<std::string> inbox_;
  // The host thread's own state.
  std::string catalog_;
  std::set<uint64_t> held_;
  uint64_t played_ = 0;
  uint64_t switched_ = 0;
  bool stopped_ = false;
  std::vector<std::string> failures_;
};

}  // namespace desktop_ffi::testing
