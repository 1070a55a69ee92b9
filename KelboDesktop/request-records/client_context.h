// The context every REST request and analytics record carries: which
// application, installation, launch and user it comes from. A plain value,
// freely copied between threads; the engine decides whether a context is
// acceptable. Its JSON form is a shared wire format: one object of the ten
// snake_case members below, all strings, `user_id` left out when absent.
//
// Only `user_id` may change after construction; the other nine are fixed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/json/decoding.h"

namespace platform::settings {
class SettingsFile;
}

namespace account {

class ClientContext {
 public:
  ClientContext(std::string app_env, std::string custom_platform, std::string custom_locale,
                std::string timezone, std::string custom_app_version, std::string build_number,
                std::string device_id, std::string session_id, std::string auth_mode,
                std::optional<std::string> user_id = std::nullopt);

  // "development", "test" or "production".
  const std::string& app_env() const { return app_env_; }
  // Always "macos" as this application writes it.
  const std::string& custom_platform() const { return custom_platform_; }
  // One of the ten interface language codes ("en", "zh-cn", ...).
  const std::string& custom_locale() const { return custom_locale_; }
  // An IANA zone name such as "Europe/Berlin".
  const std::string& timezone() const { return timezone_; }
  const std::string& custom_app_version() const { return custom_app_version_; }
  const std::string& build_number() const { return build_number_; }
  // The installation id.
  const std::string& device_id() const { return device_id_; }
  // The launch id, the same for every context of one process.
  const std::string& session_id() const { return session_id_; }
  // "authenticated" exactly when `user_id` is present, else "anonymous".
  const std::string& auth_mode() const { return auth_mode_; }
  const std::optional<std::string>& user_id() const { return user_id_; }
  void set_user_id(std::optional<std::string> user_id) { user_id_ = std::move(user_id); }

  // Needs the nine text members; `user_id` may be missing or null; other
  // members are ignored. Throws platform::json::DecodingError.
  static ClientContext decode(const platform::json::Decoder& decoder);
  platform::json::Json encode() const;

  // The installation id kept under "infrastructure.installation-id.v1" in
  // `defaults`: a stored UUID text in either letter case comes back
  // unchanged; anything else (no value, a value that is not text, text that
  // is not a UUID) is replaced by a new upper-case id, which is stored.
  // Without a store every call gives a new id. Never fails. Defined apart
  // (account/installation_id.cpp), beside the store, outside this Qt-free
  // folder.
  static std::string installationID(
      const std::shared_ptr<platform::settings::SettingsFile>& defaults);

  bool operator==(const ClientContext&) const = default;

 private:
  std::string app_env_;
  std::string custom_platform_;
  std::string custom_locale_;
  std::string timezone_;
  std::string custom_app_version_;
  std::string build_number_;
  std::string device_id_;
  std::string session_id_;
  std::string auth_mode_;
  std::optional<std::string> user_id_;
};

}  // namespace account
