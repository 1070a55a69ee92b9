/*
 * Turns one engine record into the JSON text for the collector, and the collector's answer into a
 * decision for the sender. encode() stops early on missing members, a mock identity or a
 * sampled-out success; otherwise it builds one set of custom properties and uses it twice, merged
 * into the event's parameters and nested in the header. The helpers index the context without
 * looking first, so they rely on hasRequiredMembers() having passed. receipt() judges the status
 * before the body and chooses a retry when a 200 reply can't be understood.
 */
#include "analytics-core/datafinder_encoding.h"

#include <array>
#include <cmath>

#include "platform/json/decoding.h"

namespace analytics::DataFinderEncoding {

namespace {

using platform::json::Json;

// Context members copied into the custom properties when present, in the
// order they are set.
constexpr std::array<const char*, 7> kCopiedContextMembers = {
    "custom_platform", "custom_locale", "timezone", "custom_app_version",
    "build_number",    "session_id",    "auth_mode"};

// Written into operational events as the share that was kept: 0.1 for a success, 1 for another
// result. The provider draws its default sample with a 0.1 constant of its own, so the two must
// change together.
constexpr double kSampledRate = 0.1;
constexpr double kFullRate = 1.0;

bool isText(const Json& object, const char* key) {
  auto member = object.find(key);
  return member != object.end() && member->is_string();
}

bool isObject(const Json& object, const char* key) {
  auto member = object.find(key);
  return member != object.end() && member->is_object();
}

// The order matters: `context` must be known to be an object before the last tests index into it,
// since nlohmann's operator[] on a const object requires the key to exist.
bool hasRequiredMembers(const Json& record) {
  if (!record.is_object() || !isObject(record, "context")) return false;
  const auto& context = record["context"];
  return isText(context, "app_env") && isText(context, "device_id") &&
         isText(record, "event_name") && isObject(record, "params");
}

Json customProperties(const Json& context) {
  const auto& environment = context["app_env"].get_ref<const std::string&>();
  Json custom = Json::object();
  custom["client_type"] = "desktop";
  custom["app_env"] = environment == "production" ? "prod" : "dev";
  custom["build_channel"] = environment;
  custom["device_id"] = context["device_id"];
  for (const char* key : kCopiedContextMembers) {
    if (auto member = context.find(key); member != context.end()) custom[key] = *member;
  }
  return custom;
}

// Copies the record's `key` into the parameters, or removes it there.
void copyOrRemove(const Json& record, const char* key, Json& params) {
  if (auto member = record.find(key); member != record.end()) {
    params[key] = *member;
  } else {
    params.erase(key);
  }
}

std::string userUniqueID(const Json& context) {
  if (isText(context, "user_id")) return context["user_id"].get<std::string>();
  // Without a textual user_id, for example when it is the number 42, the id is made from the raw
  // environment and the device: "desktop:production:DEV-1".
  return "desktop:" + context["app_env"].get<std::string>() + ":" +
         context["device_id"].get<std::string>();
}

Json header(const Json& context, const Json& custom, int64_t appID, std::string_view package) {
  auto version = context.find("custom_app_version");
  bool windows = isText(context, "custom_platform") && context["custom_platform"] == "windows";
  return Json{{"app_id", appID},
              {"app_name", kAppName},
              {"app_package", package},
              {"app_version", version != context.end() ? *version : Json("")},
              {"app_channel", context["app_env"]},
              {"os_name", windows ? "windows" : "mac"},
              {"custom", custom}};
}

// The way the platform describes a JSON value as text, for the one case
// that matters here: whether it reads "0".
bool describesAsZero(const Json& value) {
  if (value.is_number()) return value.get<double>() == 0;
  return value.is_string() && value.get_ref<const std::string&>() == "0";
}

std::optional<int64_t> wholeNumber(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    // The bound lies below 2^53 (about 9.007e15), so the double is still exact and the cast can't
    // overflow. 5.0 gives 5; 4.5 gives none.
    if (std::isfinite(number) && std::trunc(number) == number && std::abs(number) < 9e15) {
      return static_cast<int64_t>(number);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> encode(std::string_view lane, std::string_view data, int64_t appID,
                                  std::string_view package,
                                  const std::function<bool()>& operationalSample) {
  Json record = platform::json::parse(data);
  if (!hasRequiredMembers(record)) return std::nullopt;
  const auto& context = record["context"];
  if (isText(context, "auth_mode") && context["auth_mode"] == "mock") return std::nullopt;

  Json params = record["params"];
  if (lane == "operational") {
    bool success = isText(params, "result_type") && params["result_type"] == "success";
    if (success && !operationalSample()) return std::nullopt;
    params["effective_sample_rate"] = success ? kSampledRate : kFullRate;
  }
  Json custom = customProperties(context);
  // Set after the record's own parameters, so these win on equal names: a `device_id` in params
  // gives way to the one from the context.
  for (const auto& [key, value] : custom.items()) params[key] = value;
  copyOrRemove(record, "event_id", params);
  copyOrRemove(record, "schema_version", params);

  auto time = record.find("occurred_at_ms");
  // The parameters travel as a JSON string inside the event, not as a nested object. The strict
  // handler throws on invalid UTF-8 instead of replacing it.
  Json event = {{"event", record["event_name"]},
                {"params", params.dump(-1, ' ', false, Json::error_handler_t::strict)},
                {"local_time_ms", time != record.end() ? *time : Json(0)}};
  Json item = {{"user", {{"user_unique_id", userUniqueID(context)}}},
               {"header", header(context, custom, appID, package)},
               {"events", Json::array({event})}};
  return item.dump();
}

Receipt receipt(const TelemetryResponse& response, int64_t count) {
  int status = response.status;
  if (status == 0 || status == 408 || status == 429 || status >= 500) return Receipt::retry;
  // 201 and 204 end here too: a final refusal, after which the provider deletes the segments.
  if (status != 200) return Receipt::rejected;
  Json reply;
  try {
    reply = platform::json::parse(response.body);
  } catch (const platform::json::ParseError&) {
    return Receipt::retry;
  }
  if (!reply.is_object()) return Receipt::retry;
  auto e = reply.find("e");
  if (e == reply.end() || !describesAsZero(*e)) return Receipt::retry;
  if (auto sc = reply.find("sc"); sc != reply.end()) {
    // A whole number that differs speaks against acceptance: 4 for 5 events means retry, while
    // "4", 4.5 or no `sc` at all leaves the reply accepted.
    if (auto received = wholeNumber(*sc); received && *received != count) return Receipt::retry;
  }
  return Receipt::accepted;
}

}  // namespace analytics::DataFinderEncoding
