/*
 * Reads, checks and writes the client context, and holds the language registry it is checked
 * against. Reading turns JSON into typed fields and rejects unknown names; validate then judges
 * the contents, so a context that was read may still be refused. The name tables serve both
 * directions, which keeps reading and writing in step. The registry text is constant and parsed
 * anew for each language check, so no mutable state is shared.
 */
#include "client-foundation/context.h"

#include <array>

#include "client-foundation/reading.h"

namespace client_foundation::context {

namespace json = support::json;

namespace {

// The entries of these three tables follow the order of their enums, since name() uses the enum
// value as the index: Channel::Test is 1 and gives "test". A new enumerator needs its text at the
// same position.
constexpr std::array<std::string_view, 3> kChannels = {"development", "test", "production"};
constexpr std::array<std::string_view, 2> kPlatforms = {"macos", "windows"};
constexpr std::array<std::string_view, 3> kAuthModes = {"mock", "authenticated", "anonymous"};

// The position here is the index used in ClientContext::read and the place in the array form.
// Reordering the keys would change which arrays are accepted.
constexpr std::array<std::string_view, 10> kKeys = {
    "app_env",      "custom_platform", "custom_locale", "timezone",  "custom_app_version",
    "build_number", "device_id",       "session_id",    "auth_mode", "user_id"};

// The application reads the same text for its language list; keep the layout
// (719 bytes) byte for byte.
constexpr std::string_view kRegistry = R"({
  "en": {"caseName":"en", "bundle":"en", "nativeName":"English"},
  "zh-cn": {"caseName":"zhCN", "bundle":"zh-Hans", "nativeName":"简体中文"},
  "zh-tr": {"caseName":"zhTR", "bundle":"zh-Hant", "nativeName":"繁體中文"},
  "ja": {"caseName":"ja", "bundle":"ja", "nativeName":"日本語"},
  "ko": {"caseName":"ko", "bundle":"ko", "nativeName":"한국어"},
  "es": {"caseName":"es", "bundle":"es", "nativeName":"Español"},
  "pt": {"caseName":"pt", "bundle":"pt", "nativeName":"Português"},
  "id": {"caseName":"id", "bundle":"id", "nativeName":"Bahasa Indonesia"},
  "th": {"caseName":"th", "bundle":"th", "nativeName":"ไทย"},
  "vi": {"caseName":"vi", "bundle":"vi", "nativeName":"Tiếng Việt"}
}
)";

constexpr size_t kMaxUserId = 64;

// Explicit ASCII ranges keep the result independent of the C locale; bytes of multi-byte UTF-8
// characters fall outside them.
bool user_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool identity_holds(AuthMode mode, const std::optional<std::string>& user_id) {
  // Without a sign-in the id must be absent, not just empty: an anonymous context with "user_id"
  // set to "" is refused.
  if (mode != AuthMode::Authenticated) return !user_id.has_value();
  if (!user_id || user_id->empty() || user_id->size() > kMaxUserId) return false;
  for (char c : *user_id) {
    if (!user_id_byte(c)) return false;
  }
  return true;
}

}  // namespace

std::string_view name(Channel channel) { return kChannels[static_cast<size_t>(channel)]; }
std::string_view name(Platform platform) { return kPlatforms[static_cast<size_t>(platform)]; }
std::string_view name(AuthMode mode) { return kAuthModes[static_cast<size_t>(mode)]; }

json::Result<ClientContext> ClientContext::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(reading::Fields f, reading::Fields::open(value, "ClientContext", kKeys));
  ClientContext c;
  KELBO_ASSIGN_OR_RETURN(c.app_env, reading::choice<Channel>(f, 0, kChannels));
  KELBO_ASSIGN_OR_RETURN(c.custom_platform, reading::choice<Platform>(f, 1, kPlatforms));
  KELBO_ASSIGN_OR_RETURN(c.custom_locale, reading::field(f, 2, json::read_string));
  KELBO_ASSIGN_OR_RETURN(c.timezone, reading::field(f, 3, json::read_string));
  KELBO_ASSIGN_OR_RETURN(c.custom_app_version, reading::field(f, 4, json::read_string));
  KELBO_ASSIGN_OR_RETURN(c.build_number, reading::field(f, 5, json::read_string));
  KELBO_ASSIGN_OR_RETURN(c.device_id, reading::field(f, 6, json::read_string));
  KELBO_ASSIGN_OR_RETURN(c.session_id, reading::field(f, 7, json::read_string));
  KELBO_ASSIGN_OR_RETURN(c.auth_mode, reading::choice<AuthMode>(f, 8, kAuthModes));
  KELBO_ASSIGN_OR_RETURN(c.user_id, reading::optional_text(f, 9));
  return c;
}

Answer<void> ClientContext::validate() const {
  if (!identity_holds(auth_mode, user_id)) return support::fail(Code("invalid_identity"));
  // The locale needs no safe_value check because it must equal a registry key. The && chain stops
  // at the first failure, and the limits count bytes.
  const bool valid = locale_supported(custom_locale) && safe_value(timezone, 64) &&
                     safe_value(custom_app_version, 32) && safe_value(build_number, 32) &&
                     safe_value(device_id, 64) && safe_value(session_id, 64);
  if (!valid) return support::fail(Code("invalid_context"));
  return {};
}

json::Value ClientContext::write() const {
  return json::Value::object({
      {"app_env", json::Value::string(std::string(name(app_env)))},
      {"auth_mode", json::Value::string(std::string(name(auth_mode)))},
      {"build_number", json::Value::string(build_number)},
      {"custom_app_version", json::Value::string(custom_app_version)},
      {"custom_locale", json::Value::string(custom_locale)},
      {"custom_platform", json::Value::string(std::string(name(custom_platform)))},
      {"device_id", json::Value::string(device_id)},
      {"session_id", json::Value::string(session_id)},
      {"timezone", json::Value::string(timezone)},
      {"user_id", user_id ? json::Value::string(*user_id) : json::Value()},
  });
}

bool safe_value(std::string_view text, size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (unsigned char c : text) {
    // The range 0x21 to 0x7E leaves out space (0x20) and DEL (0x7F). Reading bytes as unsigned
    // puts those of non-ASCII text above the range, so "é" is refused.
    if (c < 0x21 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// The view points at static text, so it stays valid for the whole run.
std::string_view language_registry() { return kRegistry; }

bool locale_supported(std::string_view code) {
  auto registry = json::parse(kRegistry, 127);
  // If an edit broke the registry's JSON, no language would be supported and validate would answer
  // "invalid_context" for every context that passes the identity rule.
  if (!registry.ok()) return false;
  for (const json::Member& entry : registry->members()) {
    // Only the outer keys count, with exact case: "zh-cn" matches, while "zh-CN" and the bundle
    // name "zh-Hans" do not.
    if (entry.first == code) return true;
  }
  return false;
}

}  // namespace client_foundation::context
