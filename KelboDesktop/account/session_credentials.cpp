/*
 * Carries a session record to and from its stored JSON and judges whether its values are
 * acceptable. Writing goes from storedText through the encode methods, the account nested inside
 * the credentials; reading goes through the matching decode methods. Decoding settles only
 * presence and type. Lengths and ranges are left to validate, which neither decode nor storedText
 * calls, so a caller that needs those rules must ask for them.
 */
#include "account/session_credentials.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>

#include "engine-bridge-core/api_error.h"
#include "platform/json/encoding.h"

namespace account {
namespace {

constexpr size_t kMaxAccessTokenBytes = 8192;
constexpr size_t kRefreshTokenCharacters = 43;
constexpr size_t kLogoutTokenCharacters = 43;
constexpr size_t kSessionIdCharacters = 36;

[[noreturn]] void refuseCredentials() {
  throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse);
}

// Byte 32 (space), 127 and the bytes of a multi-byte character all fail; through the unsigned cast
// 0xC3 compares as 195, not as a negative number.
bool isTokenByte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 33 && value <= 126;
}

// An absent text fails here, before it could be dereferenced.
bool hasCharacters(const std::optional<std::string>& text, size_t count) {
  return text && graphemeCount(*text) == count;
}

}  // namespace

size_t graphemeCount(std::string_view utf8) {
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  // The finder starts at 0 and each step ends one cluster: an e with a combining accent takes one
  // step, empty text none.
  size_t count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

SessionAccount SessionAccount::decode(const platform::json::Decoder& decoder) {
  return SessionAccount{
      .account_id = decoder.required<int64_t>("account_id"),
      .display_name = decoder.required<std::string>("display_name"),
      .avatar_url = decoder.required<std::string>("avatar_url"),
      .uid = decoder.optional<std::string>("uid"),
  };
}

nlohmann::json SessionAccount::encode() const {
  return platform::json::Encoder()
      .set("account_id", account_id)
      .set("display_name", display_name)
      .set("avatar_url", avatar_url)
      .set("uid", uid)
      .take();
}

SessionCredentials SessionCredentials::decode(const platform::json::Decoder& decoder) {
  return SessionCredentials{
      .access_token = decoder.required<std::string>("access_token"),
      .refresh_token = decoder.required<std::string>("refresh_token"),
      .access_expires_at_ms = decoder.required<int64_t>("access_expires_at_ms"),
      .session_expires_at_ms = decoder.required<int64_t>("session_expires_at_ms"),
      .account = decoder.required<SessionAccount>("account"),
      .logout_token = decoder.optional<std::string>("logout_token"),
      .local_provider = decoder.optional<std::string>("local_provider"),
      .local_session_id = decoder.optional<std::string>("local_session_id"),
  };
}

// nlohmann::json sorts object keys, so the order of these calls does not shape the text. A field
// added here needs its line in decode too, or it is lost on reading.
nlohmann::json SessionCredentials::encode() const {
  return platform::json::Encoder()
      .set("access_token", access_token)
      .set("refresh_token", refresh_token)
      .set("access_expires_at_ms", access_expires_at_ms)
      .set("session_expires_at_ms", session_expires_at_ms)
      .set("account", account)
      .set("logout_token", logout_token)
      .set("local_provider", local_provider)
      .set("local_session_id", local_session_id)
      .take();
}

void SessionCredentials::validate(bool requireLogout) const {
  if (account.account_id < 1) refuseCredentials();
  if (access_token.empty() || access_token.size() > kMaxAccessTokenBytes) refuseCredentials();
  if (!std::all_of(access_token.begin(), access_token.end(), isTokenByte)) refuseCredentials();
  if (graphemeCount(refresh_token) != kRefreshTokenCharacters) refuseCredentials();
  // Equal expiries pass. Neither is compared with the clock, so an expired record passes as well.
  if (access_expires_at_ms < 1 || session_expires_at_ms < access_expires_at_ms) refuseCredentials();
  if (!requireLogout) return;
  if (!hasCharacters(logout_token, kLogoutTokenCharacters)) refuseCredentials();
  if (!hasCharacters(local_session_id, kSessionIdCharacters)) refuseCredentials();
}

std::string storedText(const SessionCredentials& credentials) {
  try {
    // The tree takes any bytes; it is dump() that throws on bad UTF-8.
    return credentials.encode().dump();
  } catch (const nlohmann::json::type_error&) {
    // Text that is not UTF-8 has no JSON form.
    throw engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse);
  }
}

}  // namespace account
