// The client context: who makes a REST request or reports an analytics event
// (build channel, platform, language, time zone, version, installation,
// session and sign-in). Every "prepare" and "record" command carries one and
// validates it before anything else. Also the language registry, the fixed
// JSON text of the ten interface languages. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client-foundation/code.h"
#include "support/json.h"

namespace client_foundation::context {

enum class Channel : uint8_t { Development, Test, Production };
enum class Platform : uint8_t { Macos, Windows };
enum class AuthMode : uint8_t { Mock, Authenticated, Anonymous };

std::string_view name(Channel channel);
std::string_view name(Platform platform);
std::string_view name(AuthMode mode);

struct ClientContext {
  Channel app_env = Channel::Production;
  Platform custom_platform = Platform::Macos;
  std::string custom_locale;
  std::string timezone;
  std::string custom_app_version;
  std::string build_number;
  std::string device_id;
  std::string session_id;
  AuthMode auth_mode = AuthMode::Anonymous;
  std::optional<std::string> user_id;

  // The object form (keys in any order, "user_id" optional) or the array of
  // the ten values in field order. Reading checks shapes and names only.
  static support::json::Result<ClientContext> read(const support::json::Value& value);

  // The identity rule, then the language and the text fields; the first
  // failure answers "invalid_identity" or "invalid_context".
  Answer<void> validate() const;

  // All ten keys; "user_id" null when there is none.
  support::json::Value write() const;
};

// Printable ASCII without space, double quote or backslash, 1 to `max` bytes.
bool safe_value(std::string_view text, size_t max);

// The registry text: one JSON object keyed by language code, shared with the
// application's language list.
std::string_view language_registry();

// Whether `code` is a top-level key of the registry, compared byte for byte.
// Parses the registry on every call; nothing is cached.
bool locale_supported(std::string_view code);

}  // namespace client_foundation::context
