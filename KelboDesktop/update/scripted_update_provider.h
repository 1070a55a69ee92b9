// A provider for tests of the session and the views: it records each call
// into a shared log and reports the states a test gives it, or the state a
// call is scripted to move to.
//
// GUI thread only; a test seam, not a stand-in for the feed provider.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "update/update_state.h"

namespace update::testing {

class ScriptedUpdateProvider : public UpdateProvider {
 public:
  explicit ScriptedUpdateProvider(
      UpdateState initial = {UpdatePhase::idle, {}, {}, {}, false},
      std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>())
      : state_(std::move(initial)), log_(std::move(log)) {}

  const UpdateState& state() const override { return state_; }
  void start() override { call("start"); }
  void check() override { call("check"); }
  void download() override { call("download"); }
  void cancel() override { call("cancel"); }
  void install() override { call("install"); }

  // Sets and reports `state`, as the real provider does after a change.
  void report(UpdateState state) {
    state_ = std::move(state);
    if (changed()) changed()(state_);
  }
  // The state the named call reports, at once, inside the call.
  void onCall(const std::string& name, UpdateState next) { script_[name] = std::move(next); }

  const std::vector<std::string>& log() const { return *log_; }
  const std::shared_ptr<std::vector<std::string>>& sharedLog() const { return log_; }

 private:
  void call(const std::string& name) {
    log_->push_back("provider." + name);
    if (auto next = script_.find(name); next != script_.end()) report(next->second);
  }

  UpdateState state_;
  std::shared_ptr<std::vector<std::string>> log_;
  std::map<std::string, UpdateState> script_;
};

}  // namespace update::testing
