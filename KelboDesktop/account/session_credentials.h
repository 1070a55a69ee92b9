// The signed-in session's credentials as the server hands them out and as
// the secret store keeps them: SessionAccount (who signed in) inside
// SessionCredentials (the tokens, their expiries and the device's own
// notes on the sign-in). Plain values, any thread.
//
// Stored form: one compact JSON object; an absent optional field is left
// out, never written as null; on reading, null counts as absent, unknown keys
// are ignored, and a missing or mistyped required key is an error.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::json {
class Decoder;
}

namespace account {

struct SessionAccount {
  int64_t account_id = 0;
  std::string display_name;
  // May be empty.
  std::string avatar_url;
  std::optional<std::string> uid;

  bool operator==(const SessionAccount&) const = default;

  static SessionAccount decode(const platform::json::Decoder& decoder);
  nlohmann::json encode() const;
};

struct SessionCredentials {
  std::string access_token;
  std::string refresh_token;
  // Milliseconds since 1970-01-01 00:00 UTC.
  int64_t access_expires_at_ms = 0;
  int64_t session_expires_at_ms = 0;
  SessionAccount account;
  // Ends the session on the server.
  std::optional<std::string> logout_token;
  // Set on this device at sign-in, never by the server: the raw value of
  // the login provider, and a fresh UUID text naming this sign-in.
  std::optional<std::string> local_provider;
  std::optional<std::string> local_session_id;

  bool operator==(const SessionCredentials&) const = default;

  static SessionCredentials decode(const platform::json::Decoder& decoder);
  nlohmann::json encode() const;

  // Accepts the record when all of these hold, checked in this order:
  // account id at least 1; access token 1 to 8192 bytes, each byte 33 to
  // 126; refresh token exactly 43 characters; access expiry at least 1 and
  // the session expiry not before it; and with `requireLogout`, a logout
  // token of 43 characters and a local session id of 36. Characters are
  // user-perceived ones (grapheme clusters), not bytes. Throws APIError
  // invalidResponse at the first rule broken.
  void validate(bool requireLogout) const;
};

// The number of user-perceived characters (grapheme clusters) in UTF-8
// text.
size_t graphemeCount(std::string_view utf8);

// The stored JSON text of `credentials`. Throws APIError invalidResponse
// when a text field is not valid UTF-8, which JSON cannot carry.
std::string storedText(const SessionCredentials& credentials);

}  // namespace account
