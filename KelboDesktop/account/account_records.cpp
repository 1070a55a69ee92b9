/*
 * Builds the account value from a credentials record or from JSON, writes it back to JSON, and
 * holds the display names and the cancel rule of a sign-in. The two ways in treat an unknown
 * provider differently: from() falls back to apple, while decode() throws. encode() writes the
 * keys that decode() reads, so both must change together.
 */
#include "account/account_records.h"

#include "account/session_credentials.h"
#include "platform/json/encoding.h"

namespace account {

std::string_view title(LoginProvider provider) {
  return provider == LoginProvider::apple ? "Apple" : "Google";
}

bool canCancel(LoginStage stage) { return stage != LoginStage::committing; }

LocalAccount LocalAccount::from(const SessionCredentials& credentials) {
  const auto provider = credentials.local_provider
                            ? app_base::fromRawValue<LoginProvider>(*credentials.local_provider)
                            : std::nullopt;
  return LocalAccount{
      .id = std::to_string(credentials.account.account_id),
      .displayName = credentials.account.display_name,
      .provider = provider.value_or(LoginProvider::apple),
      .sessionKey = credentials.local_session_id.value_or(""),
      .avatarURL = credentials.account.avatar_url,
      .publicUID = credentials.account.uid,
  };
}

LocalAccount LocalAccount::decode(const platform::json::Decoder& decoder) {
  const auto provider =
      app_base::fromRawValue<LoginProvider>(decoder.required<std::string>("provider"));
  // Raw texts match exactly, so "Google" ends here, and the error names the path of the bad field.
  if (!provider) {
    throw platform::json::DecodingError("Expected a login provider for \"" +
                                        decoder.pathOf("provider") + "\"");
  }
  return LocalAccount{
      .id = decoder.required<std::string>("id"),
      .displayName = decoder.required<std::string>("displayName"),
      .provider = *provider,
      .sessionKey = decoder.required<std::string>("sessionKey"),
      .avatarURL = decoder.optional<std::string>("avatarURL"),
      .publicUID = decoder.optional<std::string>("publicUID"),
  };
}

// An empty avatarURL or publicUID is left out of the object, but an empty sessionKey is written as
// "", because decode() requires that key.
nlohmann::json LocalAccount::encode() const {
  return platform::json::Encoder()
      .set("id", id)
      .set("displayName", displayName)
      .set("provider", std::string(app_base::rawValue(provider)))
      .set("sessionKey", sessionKey)
      .set("avatarURL", avatarURL)
      .set("publicUID", publicUID)
      .take();
}

}  // namespace account
