/*
 * Answers analytics posts and keeps accepted items in memory. answer tests method, headers and
 * body in that order, passes the items one by one to itemProblem, and appends the batch to items_
 * only once every item has passed. The mutex guards items_, which answer extends and items copies.
 */
#include "collector.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace local_service {

namespace {

using Json = nlohmann::json;

const char* kContentType = "application/json";
const char* kUserAgent = "KELBO-Desktop-Analytics/1";

// Leaves out "sc" without a count and "message" when empty, so success for two items is
// {"e":0,"sc":2}.
std::string collectorReply(int e, std::optional<size_t> count, const std::string& message = {}) {
  Json reply = {{"e", e}};
  if (count) reply["sc"] = *count;
  if (!message.empty()) reply["message"] = message;
  return reply.dump();
}

bool isText(const Json& object, const char* key) {
  return object.contains(key) && object[key].is_string();
}

bool hasOnlyKeys(const Json& object, std::initializer_list<const char*> keys) {
  // Equal size plus every listed key present rules out extras, as long as the list names no key
  // twice.
  if (object.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// Why `item` is not a DataFinder item; empty when it is one.
std::string itemProblem(const Json& item) {
  // Shape comes before values at each level: operator[] on a const Json needs the key to exist, so
  // the key checks must stay ahead of the lookups.
  if (!item.is_object() || !hasOnlyKeys(item, {"events", "header", "user"})) {
    return "an item must be an object of events, header and user";
  }
  const Json& user = item["user"];
  if (!user.is_object() || !hasOnlyKeys(user, {"user_unique_id"}) ||
      !isText(user, "user_unique_id")) {
    return "user must hold the text user_unique_id";
  }
  const Json& header = item["header"];
  if (!header.is_object() ||
      !hasOnlyKeys(header, {"app_id", "app_name", "app_package", "app_version", "app_channel",
                            "os_name", "custom"})) {
    return "header must hold app_id, app_name, app_package, app_version, app_channel, os_name "
           "and custom";
  }
  if (!header["app_id"].is_number_integer()) return "header.app_id must be an integer";
  if (header["app_name"] != "KELBO Desktop") return "header.app_name must be \"KELBO Desktop\"";
  for (const char* key : {"app_package", "app_version", "app_channel"}) {
    if (!isText(header, key)) return std::string("header.") + key + " must be text";
  }
  if (header["os_name"] != "mac" && header["os_name"] != "windows") {
    return "header.os_name must be mac or windows";
  }
  const Json& custom = header["custom"];
  // Further keys are allowed in custom, unlike in header, user and the item itself.
  if (!custom.is_object() || custom.value("client_type", "") != "desktop" ||
      (custom.value("app_env", "") != "prod" && custom.value("app_env", "") != "dev") ||
      !isText(custom, "build_channel") || !isText(custom, "device_id")) {
    return "header.custom must hold client_type, app_env, build_channel and device_id";
  }
  const Json& events = item["events"];
  if (!events.is_array() || events.size() != 1) return "events must hold exactly one event";
  const Json& event = events[0];
  if (!event.is_object() || !hasOnlyKeys(event, {"event", "params", "local_time_ms"}) ||
      !isText(event, "event") || !event["local_time_ms"].is_number()) {
    return "an event must hold the text event, the text params and the number local_time_ms";
  }
  if (!isText(event, "params")) return "params must be text";
  // Parsing with exceptions off gives a discarded value for bad text, which is not an object;
  // "[1]" parses but fails the same test.
  Json params = Json::parse(event["params"].get<std::string>(), nullptr, false);
  if (!params.is_object()) return "params must be the text of a JSON object";
  return {};
}

}  // namespace

Reply Collector::answer(const ApiRequest& request) {
  if (request.method != "POST") {
    return Reply{405, {{"Allow", "POST"}}, collectorReply(405, std::nullopt, "POST only")};
  }
  auto header = [&](const char* name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
  };
  // Compared as a whole, so "application/json; charset=utf-8" is refused, as is a missing header,
  // which reads as empty.
  if (header("content-type") != kContentType) {
    return Reply{
        400, {}, collectorReply(400, std::nullopt, "Content-Type must be application/json")};
  }
  if (header("user-agent") != kUserAgent) {
    return Reply{400, {}, collectorReply(400, std::nullopt, "unknown User-Agent")};
  }
  Json batch = Json::parse(request.body, nullptr, false);
  if (!batch.is_array()) {
    return Reply{400, {}, collectorReply(400, std::nullopt, "the body must be a JSON array")};
  }
  // An empty array passes through with "sc" 0. Otherwise the first bad item ends the check, before
  // anything is stored.
  for (size_t index = 0; index < batch.size(); ++index) {
    if (auto problem = itemProblem(batch[index]); !problem.empty()) {
      auto reason = "item " + std::to_string(index) + ": " + problem;
      if (log_) log_("collector refused a batch: " + reason);
      return Reply{200, {}, collectorReply(1, std::nullopt, reason)};
    }
  }
  {
    // One lock for the whole batch keeps its items next to each other when requests run in
    // parallel.
    std::lock_guard lock(mutex_);
    for (const auto& item : batch) items_.push_back(item.dump());
  }
  return Reply{200, {}, collectorReply(0, batch.size())};
}

std::vector<std::string> Collector::items() const {
  // Returns a copy made under the lock, so the caller can read it while new batches arrive.
  std::lock_guard lock(mutex_);
  return items_;
}

}  // namespace local_service
