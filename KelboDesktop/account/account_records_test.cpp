/*
 * Checks the account values against fixed tables: raw texts in both directions, JSON in both
 * directions, and the conversion from a credentials record. The expected texts are written out in
 * full, so a renamed raw value or JSON key fails here even when encoder and decoder still agree
 * with each other. Rejected inputs are listed beside the accepted ones.
 */
#include "account/account_records.h"

#include <gtest/gtest.h>

#include "account/session_credentials.h"
#include "platform/json/decoding.h"
#include "platform/json/encoding.h"

namespace account {
namespace {

using app_base::fromRawValue;
using app_base::rawValue;

template <typename Enum>
struct RawCase {
  Enum value;
  std::string_view raw;
};

// N comes from the braced list, but Enum has to be named at the call, since nested braces give the
// compiler nothing to deduce it from.
template <typename Enum, size_t N>
void expectRawValues(const RawCase<Enum> (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.value), c.raw);
    // The optional equals the plain value only when it holds one, so an unknown text fails here
    // too.
    EXPECT_EQ(fromRawValue<Enum>(c.raw), c.value) << c.raw;
  }
}

TEST(AccountRecords, RawTextsTitlesAndCancellation) {
  expectRawValues<LoginProvider>(
      {{LoginProvider::apple, "apple"}, {LoginProvider::google, "google"}});
  expectRawValues<LoginStage>({{LoginStage::starting, "starting"},
                               {LoginStage::exchanging, "exchanging"},
                               {LoginStage::committing, "committing"},
                               {LoginStage::waitingForBrowser, "waiting_for_browser"}});
  expectRawValues<LoginOutcome>({{LoginOutcome::success, "success"},
                                 {LoginOutcome::failure, "failure"},
                                 {LoginOutcome::canceled, "canceled"},
                                 {LoginOutcome::timeout, "timeout"},
                                 {LoginOutcome::noAccount, "no_account"}});
  // Matching neither ignores case nor trims: the title "Google", the empty text and a leading
  // space are all refused.
  for (const char* raw : {"Google", "", " apple"}) {
    EXPECT_EQ(fromRawValue<LoginProvider>(raw), std::nullopt) << raw;
  }
  // The enumerator's spelling is not its raw text; only "waiting_for_browser" is accepted.
  EXPECT_EQ(fromRawValue<LoginStage>("waitingForBrowser"), std::nullopt);
  EXPECT_EQ(fromRawValue<LoginOutcome>("noAccount"), std::nullopt);

  EXPECT_EQ(kLoginProviders, (std::array{LoginProvider::apple, LoginProvider::google}));
  EXPECT_EQ(title(LoginProvider::apple), "Apple");
  EXPECT_EQ(title(LoginProvider::google), "Google");
  for (const auto stage : {LoginStage::starting, LoginStage::exchanging, LoginStage::committing,
                           LoginStage::waitingForBrowser}) {
    EXPECT_EQ(canCancel(stage), stage != LoginStage::committing) << rawValue(stage);
  }
}

TEST(AccountRecords, LocalAccountJson) {
  const LocalAccount bare{"42", "Ada", LoginProvider::google, "", std::nullopt, std::nullopt};
  const LocalAccount full{"42", "Ada", LoginProvider::apple, "S", "https://a/p.png", "u-1"};
  struct Case {
    const char* name;
    LocalAccount account;
    std::string text;
  };
  // The keys stand in alphabetical order because nlohmann's default object sorts them, and dump()
  // is compared as text.
  const Case cases[] = {
      {"optionals absent", bare,
       R"({"displayName":"Ada","id":"42","provider":"google","sessionKey":""})"},
      {"optionals present", full,
       R"({"avatarURL":"https://a/p.png","displayName":"Ada","id":"42","provider":"apple",)"
       R"("publicUID":"u-1","sessionKey":"S"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::json::encode(c.account).dump(), c.text) << c.name;
    EXPECT_EQ(platform::json::decodeText<LocalAccount>(c.text), c.account) << c.name;
  }
  // One defect per text: a provider in the wrong case, no provider, an id that is a number instead
  // of text, and no sessionKey.
  for (const char* text : {
           R"({"displayName":"Ada","id":"42","provider":"Google","sessionKey":""})",
           R"({"displayName":"Ada","id":"42","sessionKey":""})",
           R"({"displayName":"Ada","id":42,"provider":"apple","sessionKey":""})",
           R"({"displayName":"Ada","id":"42","provider":"apple"})",
       }) {
    EXPECT_THROW(platform::json::decodeText<LocalAccount>(text), platform::json::DecodingError)
        << text;
  }
  // The session key takes part in equality, so the same user in a new session is a different
  // value.
  LocalAccount otherSession = full;
  otherSession.sessionKey = "T";
  EXPECT_NE(otherSession, full);
}

TEST(AccountRecords, LocalAccountOfCredentials) {
  // The account number is 2^53 + 1, the first whole number a double cannot hold. Passing it
  // through a double would give an id ending in 992 instead of 993.
  const SessionCredentials base{
      .access_token = "a",
      .refresh_token = "r",
      .access_expires_at_ms = 1,
      .session_expires_at_ms = 1,
      .account = {.account_id = 9007199254740993,
                  .display_name = "Ada",
                  .avatar_url = "",
                  .uid = std::nullopt},
      .logout_token = "l",
      .local_provider = std::nullopt,
      .local_session_id = std::nullopt,
  };
  struct Case {
    const char* name;
    std::function<void(SessionCredentials&)> change;
    LocalAccount account;
  };
  const std::string id = "9007199254740993";
  // The empty avatar_url arrives as a present but empty string, not as an absent one. An absent,
  // empty or wrongly cased provider gives apple in each case.
  const Case cases[] = {
      {"bare", [](auto&) {}, {id, "Ada", LoginProvider::apple, "", std::string(), std::nullopt}},
      {"google with a session",
       [](auto& c) {
         c.local_provider = "google";
         c.local_session_id = "S";
         c.account.uid = "u";
         c.account.avatar_url = "https://a";
       },
       {id, "Ada", LoginProvider::google, "S", "https://a", "u"}},
      {"empty provider",
       [](auto& c) { c.local_provider = ""; },
       {id, "Ada", LoginProvider::apple, "", std::string(), std::nullopt}},
      {"provider in the wrong case",
       [](auto& c) { c.local_provider = "Google"; },
       {id, "Ada", LoginProvider::apple, "", std::string(), std::nullopt}},
      {"account 1",
       [](auto& c) { c.account.account_id = 1; },
       {"1", "Ada", LoginProvider::apple, "", std::string(), std::nullopt}},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh copy, so no change carries over into the next one.
    SessionCredentials credentials = base;
    c.change(credentials);
    EXPECT_EQ(LocalAccount::from(credentials), c.account) << c.name;
  }
}

}  // namespace
}  // namespace account
