// Gate, Step and LoggedRequest of the public header.
#include <condition_variable>
#include <mutex>

#include "desktop_api.h"
#include "local_service.h"
#include "service_internal.h"

namespace local_service {

// The state sits behind a shared pointer, so a copy of the gate would act on the same mutex, flag
// and condition variable.
Gate::Gate() : state_(std::make_shared<State>()) {}

void Gate::release() {
  {
    // The flag changes under the mutex; otherwise a waiter that had just found it false could miss
    // the notification and sleep until its timeout.
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->changed.notify_all();
}

// Returns true at once when the gate is already released, and false when the timeout passes first.
bool Gate::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [this] { return state_->released; });
}

// Shares the condition variable with wait, so whoever raises `held` must notify it too, or this
// call notices only when its timeout ends.
bool Gate::waitUntilHeld(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [this] { return state_->held > 0; });
}

Step Step::reply(int status, std::string body,
                 std::vector<std::pair<std::string, std::string>> headers) {
  Step step;
  step.status = status;
  step.body = std::move(body);
  step.headers = std::move(headers);
  return step;
}

Step Step::success(const std::string& dataJson) {
  return reply(200, successEnvelope(nlohmann::json::parse(dataJson)));
}

Step Step::businessError(const std::string& code, const std::string& message) {
  // The code travels as a JSON integer, as the service's own errors do.
  auto number = nlohmann::json::parse(code);
  // "40001" passes and "4.5" or a quoted number is refused here, while text that isn't JSON
  // already throws in parse.
  if (!number.is_number_integer()) throw std::invalid_argument("business code must be an integer");
  return reply(200,
               nlohmann::json{{"code", number}, {"message", message}, {"data", nullptr}}.dump());
}

Step Step::redirect(int status, const std::string& location) {
  return reply(status, "", {{"Location", location}});
}

Step Step::expiredToken() {
  return reply(401, errorEnvelope(401, "access token expired"),
               {{"WWW-Authenticate", "Bearer error=\"invalid_token\""}});
}

Step Step::drop() {
  Step step;
  step.kind = Kind::drop;
  return step;
}

Step Step::pass() {
  Step step;
  step.kind = Kind::pass;
  return step;
}

// The name is looked up as given, without lowering it here; nullopt tells an absent header from an
// empty one.
std::optional<std::string> LoggedRequest::header(const std::string& lowerCaseName) const {
  auto found = headers.find(lowerCaseName);
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

}  // namespace local_service
