// What the REST client's tests share: contexts the engine accepts, a small
// credential holder behind ClientCredentials, a hold that a coroutine waits
// at until the test lets it go, the reports a client made, and a seam over
// the real engine that answers one foundation operation with a reply of the
// test's own (for replies the engine never gives).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "account/api_client.h"
#include "engine-bridge-core/api_error.h"
#include "platform/async/continuation.h"
#include "testing/event_loop.h"

namespace account {

inline void PrintTo(const engine_bridge::APIError& error, std::ostream* out) {
  *out << error.what();
}

namespace fixture {

inline account::ClientContext signedInContext() {
  return account::ClientContext("test", "macos", "en", "Europe/Berlin", "2.4.0", "2040",
                                "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F",
                                "B7E1C9D0-2A3F-4E5D-8C7B-6A5F4E3D2C1B", "authenticated", "1001");
}

inline account::ClientContext anonymousContext() {
  return account::ClientContext("test", "macos", "ja", "Asia/Tokyo", "2.4.0", "2040",
                                "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F",
                                "B7E1C9D0-2A3F-4E5D-8C7B-6A5F4E3D2C1B", "anonymous");
}

// The error a request's task ended with, or none when it succeeded.
template <typename Reply>
std::optional<engine_bridge::APIError> errorOf(QCoro::Task<Reply> task) {
  try {
    testing_support::finish(std::move(task));
    return std::nullopt;
  } catch (const engine_bridge::APIError& error) {
    return error;
  }
}

// Waiters suspend at wait() until release(); a release before the wait lets
// it pass at once.
class Hold {
 public:
  auto wait() {
    return platform::async::suspend<void>(
        [this](const platform::async::Continuation<void>& continuation) {
          if (released_) {
            continuation.resume();
          } else {
            waiters_.push_back(continuation);
          }
        });
  }
  void release() {
    released_ = true;
    for (const auto& waiter : waiters_) waiter.resume();
    waiters_.clear();
  }
  size_t waiting() const { return waiters_.size(); }

 private:
  bool released_ = false;
  std::vector<platform::async::Continuation<void>> waiters_;
};

// The signed-in session as the client sees it. A refresh asks `refresher`
// for the next access token (it throws to fail the refresh).
class HeldCredentials final : public ClientCredentials {
 public:
  explicit HeldCredentials(std::optional<std::string> token = "access-token-1")
      : token(std::move(token)) {}

  QCoro::Task<Snapshot> snapshot() override {
    co_return Snapshot{generation, version, token, std::nullopt};
  }
  QCoro::Task<bool> matches(uint64_t expected) override { co_return expected == generation; }
  QCoro::Task<void> refresh(Snapshot from) override {
    ++refreshes;
    if (from.generation != generation || !token)
      throw engine_bridge::APIError(engine_bridge::APIError::Kind::staleSession);
    if (version != from.version) co_return;
    token = refresher ? refresher() : "access-token-" + std::to_string(version + 1);
    ++version;
  }
  QCoro::Task<std::optional<Invalidation>> expire(uint64_t expectedGeneration,
                                                  uint64_t expectedVersion) override {
    ++expiries;
    if (expectedGeneration != generation || expectedVersion != version) co_return std::nullopt;
    signOut();
    co_return Invalidation{generation, true};
  }

  // Another session replaces this one, or nobody is signed in any more.
  void signOut() {
    ++generation;
    token.reset();
  }

  uint64_t generation = 1;
  uint64_t version = 1;
  std::optional<std::string> token;
  std::function<std::string()> refresher;
  int refreshes = 0;
  int expiries = 0;
};

// Every report the client made, with the context it came with.
struct Reports {
  std::vector<HTTPRequestResult> results;
  std::vector<account::ClientContext> contexts;

  APIClient::Observer observer() {
    return [this](const HTTPRequestResult& result, const account::ClientContext& context) {
      results.push_back(result);
      contexts.push_back(context);
    };
  }
};

inline std::function<QCoro::Task<account::ClientContext>()> fixedContext(
    account::ClientContext context, int* captures = nullptr) {
  return [context, captures]() -> QCoro::Task<account::ClientContext> {
    if (captures) ++*captures;
    co_return account::ClientContext(context);
  };
}

// The real engine, except that a foundation operation named in `replies`
// gets that reply instead. The made-up replies are handed back through the
// table's bytesFree like the engine's own.
class EngineSeam {
 public:
  static void reply(const std::string& operation, std::string envelope) {
    std::lock_guard lock(mutex());
    replies()[operation] = std::move(envelope);
  }
  static void reset() {
    std::lock_guard lock(mutex());
    replies().clear();
    EXPECT_TRUE(madeUp().empty()) << "a made-up reply was never handed back";
    madeUp().clear();
  }
  static const engine_bridge::EngineApi& api() {
    static const engine_bridge::EngineApi table = [] {
      engine_bridge::EngineApi t;
      t.foundationCall = foundationCall;
      t.bytesFree = bytesFree;
      return t;
    }();
    return table;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, std::string>& replies() {
    static std::map<std::string, std::string> r;
    return r;
  }
  static std::set<const uint8_t*>& madeUp() {
    static std::set<const uint8_t*> m;
    return m;
  }
  static KelboBytes foundationCall(const uint8_t* request, size_t len) {
    const auto command = nlohmann::json::parse(request, request + len, nullptr, false);
    const std::string operation =
        command.is_object() && command.contains("operation") && command["operation"].is_string()
            ? command["operation"].get<std::string>()
            : "";
    std::lock_guard lock(mutex());
    const auto found = replies().find(operation);
    if (found == replies().end()) return kelbo_foundation_call(request, len);
    auto* bytes = static_cast<uint8_t*>(std::malloc(found->second.size() + 1));
    std::memcpy(bytes, found->second.data(), found->second.size());
    madeUp().insert(bytes);
    return {bytes, found->second.size()};
  }
  static void bytesFree(uint8_t* ptr, size_t len) {
    {
      std::lock_guard lock(mutex());
      if (madeUp().erase(ptr) == 1) {
        std::free(ptr);
        return;
      }
    }
    kelbo_bytes_free(ptr, len);
  }
};

}  // namespace fixture
}  // namespace account
