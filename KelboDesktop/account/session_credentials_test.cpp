/*
 * Pins down how session credentials are counted, validated, written and read back. The larger
 * tests are tables: each case names one change, applies it to a fresh copy of a good record and
 * states the expected outcome, so cases cannot affect one another and a failure prints the case's
 * name. Validation and writing start from validRecord, while reading starts from a JSON object of
 * its own whose tokens are too short for validate, which shows that decoding does not apply those
 * rules.
 */
#include "account/session_credentials.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine-bridge-core/api_error.h"
#include "platform/json/decoding.h"

namespace account {
namespace {

// The count is of units, not bytes: a two-byte unit repeated 43 times gives 86 bytes. A count of 0
// gives empty text.
std::string repeat(std::string_view unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// The account id and both expiries sit at their lowest accepted value, 1, and the tokens and
// session id have exactly the required lengths, so a case needs only a small change to cross a
// limit. The UUID text is 32 hex digits and 4 hyphens, 36 characters.
SessionCredentials validRecord() {
  return SessionCredentials{
      .access_token = "access",
      .refresh_token = repeat("r", 43),
      .access_expires_at_ms = 1,
      .session_expires_at_ms = 1,
      .account = {.account_id = 1, .display_name = "Ada", .avatar_url = "", .uid = std::nullopt},
      .logout_token = repeat("l", 43),
      .local_provider = std::nullopt,
      .local_session_id = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
  };
}

TEST(SessionCredentials, GraphemesAreUserPerceivedCharacters) {
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("abc"), 3u);
  EXPECT_EQ(graphemeCount("\xC3\xA9"), 1u);                          // é, two bytes
  EXPECT_EQ(graphemeCount("e\xCC\x81"), 1u);                         // e and a combining acute
  // The flag is two code points and four UTF-16 units in a QString, so counting either of those
  // instead of clusters would fail here.
  EXPECT_EQ(graphemeCount("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"), 1u);  // a flag, eight bytes
}

TEST(SessionCredentials, ValidationRulesAtTheirBoundaries) {
  const std::string acute = "e\xCC\x81";                        // one character, three bytes
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character, eight bytes
  // The flag requireLogout is handed to validate as it stands; accepted says whether the changed
  // record must pass.
  struct Case {
    const char* name;
    std::function<void(SessionCredentials&)> change;
    bool requireLogout;
    bool accepted;
  };
  // Limits are tried on both sides, such as 8192 and 8193 bytes. The multi-byte cases separate
  // characters from bytes: 42 letters and the acute are 43 characters in 45 bytes and pass, while
  // 41 letters and a two-byte é are 43 bytes but 42 characters and fail. Lambdas that use the
  // acute or the flag capture them by reference, which holds because the table is used up within
  // this test.
  const Case cases[] = {
      {"the smallest valid record", [](auto&) {}, true, true},
      {"account id 0", [](auto& c) { c.account.account_id = 0; }, true, false},
      {"account id -1", [](auto& c) { c.account.account_id = -1; }, false, false},
      {"access token of 8192 bytes", [](auto& c) { c.access_token = repeat("a", 8192); }, true,
       true},
      {"access token of 8193 bytes", [](auto& c) { c.access_token = repeat("a", 8193); }, true,
       false},
      {"empty access token", [](auto& c) { c.access_token = ""; }, true, false},
      {"access token bytes 33 and 126", [](auto& c) { c.access_token = "!~"; }, true, true},
      {"access token with a space", [](auto& c) { c.access_token = "a b"; }, true, false},
      {"access token with byte 127", [](auto& c) { c.access_token = "a\x7F"; }, true, false},
      {"access token with a non-ASCII letter", [](auto& c) { c.access_token = "\xC3\xA9"; }, true,
       false},
      {"refresh token of 42 characters", [](auto& c) { c.refresh_token = repeat("r", 42); }, true,
       false},
      {"refresh token of 44 characters", [](auto& c) { c.refresh_token = repeat("r", 44); }, true,
       false},
      {"refresh token of 43 characters in 45 bytes",
       [&](auto& c) { c.refresh_token = repeat("r", 42) + acute; }, true, true},
      {"refresh token of 43 characters in 50 bytes",
       [&](auto& c) { c.refresh_token = repeat("r", 42) + flag; }, true, true},
      {"refresh token of 43 bytes but 42 characters",
       [](auto& c) { c.refresh_token = repeat("r", 41) + "\xC3\xA9"; }, true, false},
      {"refresh token with spaces", [](auto& c) { c.refresh_token = repeat(" ", 43); }, true, true},
      {"access expiry 0",
       [](auto& c) {
         // With both at 0 the session does not end before the access token, so only the lower
         // limit of 1 can refuse the record.
         c.access_expires_at_ms = 0;
         c.session_expires_at_ms = 0;
       },
       true, false},
      {"session ends 1 ms before the access token",
       [](auto& c) {
         // Both values meet the lower limit, which leaves the order of the two expiries as the one
         // rule broken.
         c.access_expires_at_ms = 2;
         c.session_expires_at_ms = 1;
       },
       true, false},
      {"session ends 1 ms after the access token", [](auto& c) { c.session_expires_at_ms = 2; },
       true, true},
      {"no logout token", [](auto& c) { c.logout_token.reset(); }, true, false},
      {"no logout token, none required", [](auto& c) { c.logout_token.reset(); }, false, true},
      {"logout token of 42 characters", [](auto& c) { c.logout_token = repeat("l", 42); }, true,
       false},
      {"logout token of 43 characters in 46 bytes",
       [&](auto& c) { c.logout_token = repeat("l", 41) + acute + "\xC3\xA9"; }, true, true},
      {"logout token of 42 characters, none required",
       [](auto& c) { c.logout_token = repeat("l", 42); }, false, true},
      {"no session id", [](auto& c) { c.local_session_id.reset(); }, true, false},
      {"session id of 35 characters", [](auto& c) { c.local_session_id = repeat("s", 35); }, true,
       false},
      {"session id of 37 characters", [](auto& c) { c.local_session_id = repeat("s", 37); }, true,
       false},
      {"session id of 36 characters in 38 bytes",
       [&](auto& c) { c.local_session_id = repeat("s", 35) + acute; }, true, true},
      {"any provider text", [](auto& c) { c.local_provider = "nobody"; }, true, true},
  };
  for (const Case& c : cases) {
    SessionCredentials record = validRecord();
    c.change(record);
    if (c.accepted) {
      EXPECT_NO_THROW(record.validate(c.requireLogout)) << c.name;
    } else {
      // Caught by hand rather than with EXPECT_THROW, so that the error's value can be compared
      // too. The failure line is reached only when validate returns normally.
      try {
        record.validate(c.requireLogout);
        ADD_FAILURE() << c.name << ": accepted";
      } catch (const engine_bridge::APIError& error) {
        EXPECT_EQ(error, engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse))
            << c.name;
      }
    }
  }
}

TEST(SessionCredentials, StoredTextIsCompactAndLeavesOutAbsentFields) {
  SessionCredentials bare = validRecord();
  // The uid and the provider are already absent in validRecord, so these two resets leave the
  // record without any optional field.
  bare.logout_token.reset();
  bare.local_session_id.reset();
  SessionCredentials full = validRecord();
  full.account.uid = "u-1";
  full.local_provider = "google";
  // This is 2^53 + 1; a trip through a double would bring it back ending in 992.
  full.account.account_id = 9007199254740993;  // not exact as a double
  const std::string r43 = repeat("r", 43);
  const std::string l43 = repeat("l", 43);
  struct Case {
    const char* name;
    SessionCredentials record;
    std::string text;
  };
  // Keys stand in alphabetical order, inside the account as well, because nlohmann::json sorts
  // them. The match is exact, so added whitespace or a null for an absent field would fail.
  const Case cases[] = {
      {"optionals absent", bare,
       R"({"access_expires_at_ms":1,"access_token":"access","account":{"account_id":1,)"
       R"("avatar_url":"","display_name":"Ada"},"refresh_token":")" +
           r43 + R"(","session_expires_at_ms":1})"},
      {"optionals present", full,
       R"({"access_expires_at_ms":1,"access_token":"access","account":{"account_id":)"
       R"(9007199254740993,"avatar_url":"","display_name":"Ada","uid":"u-1"},)"
       R"("local_provider":"google","local_session_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
       R"("logout_token":")" +
           l43 + R"(","refresh_token":")" + r43 + R"(","session_expires_at_ms":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storedText(c.record), c.text) << c.name;
    // Reads the expected literal, not the output of storedText, so matching mistakes in encode and
    // decode cannot cancel out.
    EXPECT_EQ(platform::json::decodeText<SessionCredentials>(c.text), c.record) << c.name;
  }
}

TEST(SessionCredentials, StoredTextOfTextThatIsNotUtf8IsRefused) {
  SessionCredentials record = validRecord();
  // The byte 0xFF cannot occur in UTF-8. It sits in the display name, a field validate does not
  // look at, so the refusal has to come from storedText itself.
  record.account.display_name = "\xFF";
  EXPECT_THROW(storedText(record), engine_bridge::APIError);
}

TEST(SessionCredentials, ReadsTheStoredForm) {
  using platform::json::Json;
  // The numbers 5, 6 and 7 differ so that a mix-up between fields would show.
  const Json base = Json::parse(R"({"access_token":"t","refresh_token":"r",
      "access_expires_at_ms":5,"session_expires_at_ms":6,
      "account":{"account_id":7,"display_name":"Ada","avatar_url":"a"}})");
  // The account is filled by position, so this line depends on the order in which SessionAccount
  // declares its fields.
  const SessionCredentials expected{.access_token = "t",
                                    .refresh_token = "r",
                                    .access_expires_at_ms = 5,
                                    .session_expires_at_ms = 6,
                                    .account = {7, "Ada", "a", std::nullopt},
                                    .logout_token = std::nullopt,
                                    .local_provider = std::nullopt,
                                    .local_session_id = std::nullopt};
  SessionCredentials withOptionals = expected;
  withOptionals.account.uid = "u";
  withOptionals.logout_token = "l";
  withOptionals.local_provider = "apple";
  withOptionals.local_session_id = "s";

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::optional<SessionCredentials> record;  // none: a DecodingError
  };
  // A required key that is null fails like a missing one, and an optional key of the wrong type is
  // an error, not an absent value. The expiry beyond 64 bits is 2^64 - 1, which fits an unsigned
  // integer but exceeds the int64_t maximum of 9223372036854775807.
  const Case cases[] = {
      {"optionals absent", [](Json&) {}, expected},
      {"optionals null",
       [](Json& j) {
         // Explicit nulls reach the text as null and must give the same record as leaving the keys
         // out.
         j["logout_token"] = nullptr;
         j["local_provider"] = nullptr;
         j["local_session_id"] = nullptr;
         j["account"]["uid"] = nullptr;
       },
       expected},
      {"optionals present",
       [](Json& j) {
         j["logout_token"] = "l";
         j["local_provider"] = "apple";
         j["local_session_id"] = "s";
         j["account"]["uid"] = "u";
       },
       withOptionals},
      {"unknown keys",
       [](Json& j) {
         // One stranger at the top level and one inside the account, since each object is decoded
         // separately.
         j["scope"] = Json::array({"all"});
         j["account"]["badge"] = Json::object({{"x", 1}});
       },
       expected},
      {"missing access token", [](Json& j) { j.erase("access_token"); }, std::nullopt},
      {"null refresh token", [](Json& j) { j["refresh_token"] = nullptr; }, std::nullopt},
      {"missing account", [](Json& j) { j.erase("account"); }, std::nullopt},
      {"missing avatar", [](Json& j) { j["account"].erase("avatar_url"); }, std::nullopt},
      {"account id as text", [](Json& j) { j["account"]["account_id"] = "7"; }, std::nullopt},
      {"account id as a fraction", [](Json& j) { j["account"]["account_id"] = 7.5; }, std::nullopt},
      {"expiry as text", [](Json& j) { j["access_expires_at_ms"] = "5"; }, std::nullopt},
      {"expiry beyond 64 bits", [](Json& j) { j["session_expires_at_ms"] = 18446744073709551615u; },
       std::nullopt},
      {"logout token as a number", [](Json& j) { j["logout_token"] = 43; }, std::nullopt},
      {"account as an array", [](Json& j) { j["account"] = Json::array(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    Json json = base;
    c.change(json);
    // Goes through text again so that parsing is tested along with decoding.
    const std::string text = json.dump();
    if (c.record) {
      EXPECT_EQ(platform::json::decodeText<SessionCredentials>(text), *c.record) << c.name;
    } else {
      // Names the exception type: a refusal by APIError, as validate gives, would fail here.
      EXPECT_THROW(platform::json::decodeText<SessionCredentials>(text),
                   platform::json::DecodingError)
          << c.name;
    }
  }
}

}  // namespace
}  // namespace account
