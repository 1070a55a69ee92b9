/*
 * Turns a client context into its JSON object and back, with decode() and encode() naming the same
 * ten members so that each reads what the other writes. Only `user_id` is optional, in both
 * directions. Values are not checked against one another here: `auth_mode` and `user_id` are taken
 * as they come.
 */
#include "request-records/client_context.h"

#include <utility>

#include "platform/json/encoding.h"

namespace account {

ClientContext::ClientContext(std::string app_env, std::string custom_platform,
                             std::string custom_locale, std::string timezone,
                             std::string custom_app_version, std::string build_number,
                             std::string device_id, std::string session_id, std::string auth_mode,
                             std::optional<std::string> user_id)
    : app_env_(std::move(app_env)),
      custom_platform_(std::move(custom_platform)),
      custom_locale_(std::move(custom_locale)),
      timezone_(std::move(timezone)),
      custom_app_version_(std::move(custom_app_version)),
      build_number_(std::move(build_number)),
      device_id_(std::move(device_id)),
      session_id_(std::move(session_id)),
      auth_mode_(std::move(auth_mode)),
      user_id_(std::move(user_id)) {}

// The arguments must follow the constructor's order: nine of them are plain strings, so a swapped
// pair would compile and end up under the wrong names.
ClientContext ClientContext::decode(const platform::json::Decoder& decoder) {
  return ClientContext(
      decoder.required<std::string>("app_env"), decoder.required<std::string>("custom_platform"),
      decoder.required<std::string>("custom_locale"), decoder.required<std::string>("timezone"),
      decoder.required<std::string>("custom_app_version"),
      decoder.required<std::string>("build_number"), decoder.required<std::string>("device_id"),
      decoder.required<std::string>("session_id"), decoder.required<std::string>("auth_mode"),
      decoder.optional<std::string>("user_id"));
}

platform::json::Json ClientContext::encode() const {
  // An empty user_id_ adds no member, so an anonymous context gives nine members and a signed-in
  // one ten.
  return platform::json::Encoder()
      .set("app_env", app_env_)
      .set("custom_platform", custom_platform_)
      .set("custom_locale", custom_locale_)
      .set("timezone", timezone_)
      .set("custom_app_version", custom_app_version_)
      .set("build_number", build_number_)
      .set("device_id", device_id_)
      .set("session_id", session_id_)
      .set("auth_mode", auth_mode_)
      .set("user_id", user_id_)
      .take();
}

}  // namespace account
