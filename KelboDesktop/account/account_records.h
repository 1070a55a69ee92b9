// The small values through which the application sees an account and a
// sign-in attempt: the identity provider, the signed-in user, the stage a
// running sign-in has reached, how an attempt ended and the report of one
// attempt. Each enumeration converts to and from its raw text exactly (the
// analytics events use the same texts). Plain values, any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app-base/raw_value.h"

namespace platform::json {
class Decoder;
}

namespace account {

struct SessionCredentials;

enum class LoginProvider { apple, google };
inline constexpr std::array<LoginProvider, 2> kLoginProviders = {LoginProvider::apple,
                                                                 LoginProvider::google};
// The provider's name as the user sees it.
std::string_view title(LoginProvider provider);

// Declared in the order of their raw values; a sign-in passes them as
// starting, waitingForBrowser, exchanging, committing.
enum class LoginStage { starting, exchanging, committing, waitingForBrowser };
// Only committing cannot be cancelled.
bool canCancel(LoginStage stage);

enum class LoginOutcome { success, failure, canceled, timeout, noAccount };

// The signed-in user as the interface, the companion workspace and the
// client context see it.
struct LocalAccount {
  // The account number as decimal text.
  std::string id;
  std::string displayName;
  LoginProvider provider = LoginProvider::apple;
  // The device-made id of this signed-in session; empty when the
  // credentials carry none.
  std::string sessionKey;
  std::optional<std::string> avatarURL;
  std::optional<std::string> publicUID;

  bool operator==(const LocalAccount&) const = default;

  // The user of a credentials record. A provider text that names no
  // provider (or none) gives apple.
  static LocalAccount from(const SessionCredentials& credentials);

  static LocalAccount decode(const platform::json::Decoder& decoder);
  nlohmann::json encode() const;
};

// The report of one sign-in attempt.
struct LoginResult {
  LoginProvider provider = LoginProvider::apple;
  LoginOutcome outcome = LoginOutcome::failure;
  // The last stage the attempt reached.
  LoginStage stage = LoginStage::starting;
  // From the start of the attempt to its end.
  uint64_t durationMS = 0;

  bool operator==(const LoginResult&) const = default;
};

}  // namespace account

template <>
struct app_base::RawValues<account::LoginProvider> {
  static constexpr std::array<std::string_view, 2> values = {"apple", "google"};
};
template <>
struct app_base::RawValues<account::LoginStage> {
  static constexpr std::array<std::string_view, 4> values = {"starting", "exchanging", "committing",
                                                             "waiting_for_browser"};
};
template <>
struct app_base::RawValues<account::LoginOutcome> {
  static constexpr std::array<std::string_view, 5> values = {"success", "failure", "canceled",
                                                             "timeout", "no_account"};
};
