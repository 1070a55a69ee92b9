// For the preparation tests: a pet's server state, the library commands
// the engine seam recorded, the catalog holds they left outstanding, a
// virtual clock that tells which delays were armed, and observers whose
// reports the test makes from a thread of their own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/remote_companion_state.h"
#include "engine-bridge-core/test_engine.h"
#include "platform/async-core/clock.h"
#include "platform/json/decoding.h"
#include "preparation/companion_activity_observer.h"
#include "preparation/connectivity_observer.h"
#include "testing/event_loop.h"

namespace preparation::test_support {

// The account and the pet the preparation tests prepare.
inline constexpr int64_t kAccount = 1001;
inline constexpr int64_t kPet = 101;

// The state of an available pet at `revision`.
inline content::RemoteCompanionState petState(int64_t character, std::string revision = "r1") {
  content::RemoteCompanionState state;
  state.character_id = character;
  state.figure_id = 3;
  state.content_environment = "production";
  state.scene_key = "home";
  state.revision = std::move(revision);
  state.available = true;
  return state;
}

// Each command with its reply under "reply".
inline std::vector<platform::json::Json> commands() {
  using platform::json::Json;
  return engine_bridge::test_engine::with([](engine_bridge::test_engine::Script& s) {
    std::vector<Json> all;
    for (const auto& exchange : s.exchanges) {
      Json request = Json::parse(exchange.request);
      request["reply"] = Json::parse(exchange.reply, nullptr, false);
      all.push_back(std::move(request));
    }
    return all;
  });
}

// Catalog ids handed out by "cached", "install" and "restore_stage" less
// those unpinned: every one must end at zero.
inline std::map<std::string, int> outstandingHolds() {
  using platform::json::Json;
  std::map<std::string, int> holds;
  for (const Json& command : commands()) {
    const std::string operation = command.value("operation", "");
    const Json& reply = command["reply"];
    const Json value = reply.is_object() ? reply.value("value", Json()) : Json();
    const char* key = operation == "restore_stage" ? "base" : "catalog";
    const bool hands =
        operation == "cached" || operation == "install" || operation == "restore_stage";
    if (hands && value.is_object() && value.contains(key) && value[key].is_string()) {
      ++holds[value[key].get<std::string>()];
    }
    if (operation == "unpin") --holds[command.at("catalog").get<std::string>()];
  }
  std::erase_if(holds, [](const auto& hold) { return hold.second == 0; });
  return holds;
}

// A virtual clock that also tells which delays were armed.
class WatchedClock final : public platform::async::AlarmClock {
 public:
  platform::async::VirtualClock clock;
  std::vector<platform::async::Duration> delays;

  platform::async::Duration now() const override { return clock.now(); }
  std::unique_ptr<platform::async::Alarm> arm(platform::async::Duration deadline,
                                              std::function<void()> fire) override {
    delays.push_back(deadline - clock.now());
    return clock.arm(deadline, std::move(fire));
  }
};

// Notes "<name> start" and "<name> stop" in `log` when it has one.
template <typename Interface>
class ScriptedObserver final : public Interface {
 public:
  explicit ScriptedObserver(std::vector<std::string>* log = nullptr, std::string name = {})
      : log_(log), name_(std::move(name)) {}
  void start() override { note("start"); }
  void stop() override { note("stop"); }
  void report(bool value) {
    std::thread([this, value] { this->changed(value); }).join();
    testing_support::settle();
  }

 private:
  void note(const char* what) {
    if (log_) log_->push_back(name_ + " " + what);
  }

  std::vector<std::string>* log_;
  std::string name_;
};
using ScriptedConnectivity = ScriptedObserver<preparation::ConnectivityObserver>;
using ScriptedActivity = ScriptedObserver<preparation::CompanionActivityObserver>;

}  // namespace preparation::test_support
