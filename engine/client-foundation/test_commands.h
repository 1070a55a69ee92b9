// Builders of command texts for the tests of this module: a valid client
// context with chosen keys replaced or removed, and the three commands.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace client_foundation::testing {

// Keys and raw JSON values; an empty value removes the key.
using Changes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Starts from `members` and applies `changes` in order: a known key has its value replaced in
// place, an unknown one is appended, and an empty value removes the key. With the base context,
// `{"user_id", "null"}` adds a tenth member and `{"session_id", ""}` leaves eight. Values are
// inserted verbatim, so strings need their own quotes and tests can pass malformed or repeated
// JSON on purpose.
inline std::string object(std::vector<std::pair<std::string, std::string>> members,
                          Changes changes) {
  for (const auto& [key, raw] : changes) {
    bool replaced = false;
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it->first != key) continue;
      if (raw.empty()) {
        members.erase(it);
      } else {
        it->second = raw;
      }
      // Set after a removal too. The `break` must follow directly, because erasing invalidates the
      // iterator.
      replaced = true;
      break;
    }
    // Removing a key that is not there does nothing.
    if (!replaced && !raw.empty()) members.emplace_back(key, raw);
  }
  std::string out = "{";
  for (const auto& [key, raw] : members) {
    // The text already holds "{", so a length above 1 means a member has been written and a comma
    // is due.
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + raw;
  }
  return out + "}";
}

// Nine of the ten keys are given. `user_id` is left out because the mode is anonymous, so a test
// for a signed-in user must change both `auth_mode` and `user_id`.
inline std::string context(Changes changes = {}) {
  return object({{"app_env", "\"production\""},
                 {"custom_platform", "\"macos\""},
                 {"custom_locale", "\"en\""},
                 {"timezone", "\"Europe/Berlin\""},
                 {"custom_app_version", "\"1.2.3\""},
                 {"build_number", "\"45\""},
                 {"device_id", "\"dev-1\""},
                 {"session_id", "\"sess-1\""},
                 {"auth_mode", "\"anonymous\""}},
                changes);
}

// The context above as the record writes it.
inline constexpr std::string_view kWrittenContext =
    R"({"app_env":"production","auth_mode":"anonymous","build_number":"45",)"
    R"("custom_app_version":"1.2.3","custom_locale":"en","custom_platform":"macos",)"
    R"("device_id":"dev-1","session_id":"sess-1","timezone":"Europe/Berlin","user_id":null})";

inline std::string request(Changes changes = {}) {
  return object({{"method", "\"GET\""},
                 {"path", "\"/api/v1/desktop/pets/list\""},
                 {"route", "\"/api/v1/desktop/pets/list\""},
                 {"authenticated", "false"}},
                changes);
}

inline std::string prepare(const std::string& context_json, const std::string& request_json) {
  return R"({"operation":"prepare","context":)" + context_json + R"(,"request":)" + request_json +
         "}";
}

inline std::string response(int status, std::string_view body_json) {
  return R"({"operation":"response","status":)" + std::to_string(status) + R"(,"body":)" +
         std::string(body_json) + "}";
}

// Event, id and time are raw JSON, so the default id carries its own quotes while the time is a
// bare number. A test can pass a value of the wrong type through any of them.
inline std::string record(const std::string& context_json, std::string_view event_json,
                          std::string_view event_id = "\"e-1\"",
                          std::string_view occurred_at = "1700000000000") {
  return R"({"operation":"record","context":)" + context_json + R"(,"event":)" +
         std::string(event_json) + R"(,"event_id":)" + std::string(event_id) +
         R"(,"occurred_at_ms":)" + std::string(occurred_at) + "}";
}

// The code is placed between quotes without escaping, so it must be a plain name.
inline std::string error(std::string_view code) {
  return R"({"error":")" + std::string(code) + R"(","version":1})";
}

inline std::string value(std::string_view json) {
  return R"({"value":)" + std::string(json) + R"(,"version":1})";
}

}  // namespace client_foundation::testing
