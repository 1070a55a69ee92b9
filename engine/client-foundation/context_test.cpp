/*
 * These tests check which client contexts the module accepts and which error it answers for the
 * rest. Most of them edit one valid base context, wrap it in a "prepare" command and send it
 * through `call`, so reading and validation are exercised together by way of the reply text. The
 * value rule and the language registry are also tested directly, and the last test takes a context
 * through `ClientContext::read` and back out through `write`. No state is shared between tests.
 */
#include "client-foundation/context.h"

#include <gtest/gtest.h>

#include <string>

#include "client-foundation/call.h"
#include "client-foundation/test_commands.h"

namespace client_foundation::context {
namespace {

namespace t = client_foundation::testing;

TEST(SafeValue, AcceptsPrintableAsciiWithoutSpaceQuoteOrBackslash) {
  struct Case {
    std::string_view text;
    size_t max;
    bool safe;
  };
  // The pair "!~" holds the lowest and highest accepted bytes, 0x21 and 0x7E, so 0x7F is refused
  // just past the end. The maximum is inclusive and counts bytes: "a" passes with 1, while "abc"
  // fails with 2. Empty text fails whatever the maximum.
  const Case cases[] = {
      {"a", 1, true},     {"Etc/GMT+1", 64, true}, {"!~", 2, true},        {"", 5, false},
      {"abc", 2, false},  {"a b", 8, false},       {"a\"b", 8, false},     {"a\\b", 8, false},
      {"a\tb", 8, false}, {"a\x7f", 8, false},     {"\xc3\xa9", 8, false},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_value(c.text, c.max), c.safe) << c.text;
}

TEST(LanguageRegistry, HoldsTheTenCodesInItsFixedText) {
  const std::string_view text = language_registry();
  size_t characters = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
  // points. The expected 719 bytes and 679 characters therefore mean 40 continuation bytes.
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(text.size(), 719u);
  EXPECT_EQ(characters, 679u);
  EXPECT_EQ(text.substr(0, 2), "{\n");
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");

  auto parsed = support::json::parse(text);
  ASSERT_TRUE(parsed.ok());
  std::string codes;
  // Joining the keys in the order the parser yields them checks their order as well as their
  // presence. Each code adds a trailing space, which is why the expected text ends with one.
  for (const auto& [code, entry] : parsed->members()) codes += code + " ";
  EXPECT_EQ(codes, "en zh-cn zh-tr ja ko es pt id th vi ");
}

TEST(LanguageRegistry, MatchesTopLevelCodesExactly) {
  for (std::string_view code : {"en", "zh-cn", "zh-tr", "ja", "ko", "es", "pt", "id", "th", "vi"}) {
    EXPECT_TRUE(locale_supported(code)) << code;
  }
  // Matching neither folds case, trims spaces nor falls back to a shorter code: "EN", "en " and
  // "en-US" fail although "en" is supported.
  for (std::string_view code :
       {"EN", "zh_cn", "en-US", "zh-Hans", "en ", "", "caseName", "English", "system", "fr"}) {
    EXPECT_FALSE(locale_supported(code)) << code;
  }
}

// What a "prepare" command answers for a context: "" when it passes.
std::string prepare_code(t::Changes changes) {
  // A refusal is returned whole, so the cases compare the complete error reply. A success is
  // reduced to "" because its value differs with the context.
  const std::string reply = call(t::prepare(t::context(changes), t::request()));
  if (reply.starts_with(R"({"value":)")) return "";
  return reply;
}

TEST(ClientContext, ValidatesIdentityFirstThenTheOtherFields) {
  // `id64` has no quotes of its own because `text64` adds them. The other texts are already raw
  // JSON strings, quotes included, as `t::Changes` needs.
  const std::string id64(64, 'a');
  const std::string id65 = '"' + std::string(65, 'a') + '"';
  // Eight characters covering each permitted class plus 56 fillers give exactly 64, the longest
  // accepted user id.
  const std::string mixed64 = "\"" + std::string("AZaz09_-") + std::string(56, 'x') + "\"";
  const std::string text32 = '"' + std::string(32, '1') + '"';
  const std::string text33 = '"' + std::string(33, '1') + '"';
  const std::string text64 = '"' + id64 + '"';
  const std::string text65 = id65;
  const std::string identity = t::error("invalid_identity");
  const std::string context = t::error("invalid_context");
  struct Case {
    t::Changes changes;
    std::string expected;
  };
  // The base context is anonymous and has no user, so anonymous and mock contexts must leave
  // `user_id` out or null; even "" counts as a user there. The authenticated case with an empty
  // timezone has two faults, a missing user and a bad timezone, and must report the identity one,
  // which fixes the order of the checks. In the last case the JSON escapes decode to a real
  // carriage return and line feed before the value is checked.
  const Case cases[] = {
      {{{"auth_mode", "\"mock\""}}, ""},
      {{{"user_id", "null"}}, ""},
      {{{"user_id", "\"u1\""}}, identity},
      {{{"user_id", "\"\""}}, identity},
      {{{"auth_mode", "\"mock\""}, {"user_id", "\"u1\""}}, identity},
      {{{"auth_mode", "\"authenticated\""}}, identity},
      {{{"auth_mode", "\"authenticated\""}, {"user_id", "null"}}, identity},
      {{{"auth_mode", "\"authenticated\""}, {"user_id", "\"\""}}, identity},
      {{{"auth_mode", "\"authenticated\""}, {"user_id", mixed64}}, ""},
      {{{"auth_mode", "\"authenticated\""}, {"user_id", id65}}, identity},
      {{{"auth_mode", "\"authenticated\""}, {"user_id", "\"a.b\""}}, identity},
      {{{"auth_mode", "\"authenticated\""}, {"user_id", "\"a@b\""}}, identity},
      {{{"auth_mode", "\"authenticated\""}, {"user_id", "\"\xc3\xa9\""}}, identity},
      {{{"auth_mode", "\"authenticated\""}, {"timezone", "\"\""}}, identity},
      {{{"custom_locale", "\"zh-cn\""}}, ""},
      {{{"custom_locale", "\"ZH-CN\""}}, context},
      {{{"custom_locale", "\"en-US\""}}, context},
      {{{"custom_locale", "\"system\""}}, context},
      {{{"timezone", "\"Etc/GMT+1\""}}, ""},
      {{{"timezone", "\"a b\""}}, context},
      {{{"timezone", R"("a\"b")"}}, context},
      {{{"timezone", R"("a\\b")"}}, context},
      {{{"timezone", R"("a\tb")"}}, context},
      {{{"timezone", "\"\xc3\xa9\""}}, context},
      {{{"timezone", "\"\""}}, context},
      {{{"custom_app_version", text32}}, ""},
      {{{"custom_app_version", text33}}, context},
      {{{"build_number", text32}}, ""},
      {{{"build_number", text33}}, context},
      {{{"device_id", text64}}, ""},
      {{{"device_id", text65}}, context},
      {{{"device_id", "\"\""}}, context},
      {{{"session_id", text64}}, ""},
      {{{"session_id", text65}}, context},
      {{{"session_id", "\"\""}}, context},
      {{{"device_id", "\"a\\r\\nX: y\""}}, context},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prepare_code(c.changes), c.expected) << t::context(c.changes);
  }
}

TEST(ClientContext, RefusesShapesOutsideTheRecordAsUnreadable) {
  const std::string unreadable = t::error("invalid_input");
  // These fail while the record is being read, hence "invalid_input" and not "invalid_context".
  // The empty value for `session_id` removes that key, and `locale` is an unknown key added beside
  // the valid ones. An enumeration object must have one key, and false is not accepted as its
  // payload.
  const t::Changes cases[] = {
      {{"custom_platform", "\"linux\""}},
      {{"app_env", "\"staging\""}},
      {{"auth_mode", "\"Anonymous\""}},
      {{"auth_mode", "0"}},
      {{"locale", "\"en\""}},
      {{"session_id", ""}},
      {{"user_id", "5"}},
      {{"timezone", "null"}},
      {{"custom_platform", R"({"macos":null,"windows":null})"}},
      {{"custom_platform", R"({"macos":false})"}},
  };
  for (const t::Changes& changes : cases) {
    EXPECT_EQ(prepare_code(changes), unreadable) << t::context(changes);
  }
  // The builder replaces a key instead of repeating it, so the second `timezone` is carried inside
  // the raw value of the first.
  const std::string repeated = t::context({{"timezone", R"("UTC","timezone":"UTC")"}});
  EXPECT_EQ(call(t::prepare(repeated, t::request())), unreadable);
}

TEST(ClientContext, ReadsEnumerationsAsOneKeyObjectsAndTheArrayForm) {
  const std::string headers_of_windows = R"("x-platform":"windows")";
  const std::string as_objects =
      t::context({{"custom_platform", R"({"windows":null})"}, {"app_env", R"({"test":{}})"}});
  EXPECT_NE(call(t::prepare(as_objects, t::request())).find(headers_of_windows), std::string::npos);

  // Array elements follow the record's field order, which differs from the alphabetical order of
  // the written keys. The last element is the user.
  const std::string as_array =
      R"(["production","windows","en","UTC","1.2.3","45","dev-1","sess-1","anonymous",null])";
  EXPECT_NE(call(t::prepare(as_array, t::request())).find(headers_of_windows), std::string::npos);

  // Dropping the final null leaves nine values. The object form may omit `user_id`, but the array
  // form needs a place for it.
  const std::string nine =
      R"(["production","windows","en","UTC","1.2.3","45","dev-1","sess-1","anonymous"])";
  EXPECT_EQ(call(t::prepare(nine, t::request())), t::error("invalid_input"));
}

TEST(ClientContext, WritesAllTenKeysWithAbsentUserAsNull) {
  auto parsed = support::json::parse(t::context());
  ASSERT_TRUE(parsed.ok());
  auto context = ClientContext::read(*parsed);
  ASSERT_TRUE(context.ok());
  // The base context has no `user_id` key, so the null in the expected text comes from writing,
  // not from the input.
  EXPECT_EQ(support::json::write(context->write()), t::kWrittenContext);
}

}  // namespace
}  // namespace client_foundation::context
