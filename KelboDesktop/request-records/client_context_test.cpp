/*
 * Checks the JSON form of a client context in both directions, using one context without a user
 * and one with. The writing tests fix the exact members, the round trip ties encode() to decode(),
 * and the failure test starts from a complete object and spoils one member at a time, so that each
 * error has a single cause.
 */
#include "request-records/client_context.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/encoding.h"

namespace account {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

// Leaves out the last constructor argument, so the user id takes its default of none.
ClientContext anonymous() {
  return ClientContext("production", "macos", "zh-cn", "Europe/Berlin", "2.4.0", "2040",
                       "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F", "sess-0001", "anonymous");
}

ClientContext signedIn() {
  ClientContext context("development", "macos", "en", "Asia/Tokyo", "2.4.0", "2040", "device",
                        "session", "authenticated");
  // The id is given through the setter rather than the constructor, so these tests cover
  // set_user_id() too.
  context.set_user_id("user_42");
  return context;
}

TEST(ClientContext, AnAnonymousContextWritesNineStringMembersWithoutUserID) {
  const Json json = platform::json::encode(anonymous());
  // Whole objects are compared, so a surplus member fails as surely as a missing one.
  EXPECT_EQ(json, Json::parse(R"({
      "app_env": "production", "custom_platform": "macos", "custom_locale": "zh-cn",
      "timezone": "Europe/Berlin", "custom_app_version": "2.4.0", "build_number": "2040",
      "device_id": "5F0C6A1E-8D2B-4C57-9E61-3A0B7C9D1E2F", "session_id": "sess-0001",
      "auth_mode": "anonymous"})"));
  EXPECT_FALSE(json.contains("user_id"));
}

TEST(ClientContext, ASignedInContextWritesTenMembers) {
  const Json json = platform::json::encode(signedIn());
  EXPECT_EQ(json.size(), 10u);
  EXPECT_EQ(json.at("auth_mode"), "authenticated");
  EXPECT_EQ(json.at("user_id"), "user_42");
}

TEST(ClientContext, ReadsBackWhatItWrites) {
  for (const ClientContext& context : {anonymous(), signedIn()}) {
    EXPECT_EQ(platform::json::decode<ClientContext>(platform::json::encode(context)), context);
  }
}

TEST(ClientContext, DecodingIgnoresUnknownMembersAndReadsANullUserIDAsAbsent) {
  Json json = platform::json::encode(signedIn());
  json["surplus"] = {1, 2};
  EXPECT_EQ(platform::json::decode<ClientContext>(json), signedIn());

  json = platform::json::encode(anonymous());
  // The anonymous form has no such member, so this adds an explicit null, which must read the same
  // as leaving it out.
  json["user_id"] = nullptr;
  EXPECT_EQ(platform::json::decode<ClientContext>(json).user_id(), std::nullopt);
}

// Each of the nine members is tried four ways, once missing and three times with a wrong type,
// which makes 36 decodes that must throw.
TEST(ClientContext, DecodingFailsWithoutATextForEachRequiredMember) {
  const Json complete = platform::json::encode(signedIn());
  for (const char* member :
       {"app_env", "custom_platform", "custom_locale", "timezone", "custom_app_version",
        "build_number", "device_id", "session_id", "auth_mode"}) {
    // A fresh copy for each try keeps the earlier damage out of the next one.
    Json missing = complete;
    missing.erase(member);
    EXPECT_THROW(platform::json::decode<ClientContext>(missing), DecodingError) << member;
    for (const Json& wrong : {Json(nullptr), Json(7), Json::array()}) {
      Json mistyped = complete;
      mistyped[member] = wrong;
      EXPECT_THROW(platform::json::decode<ClientContext>(mistyped), DecodingError)
          << member << " " << wrong;
    }
  }
  // Optional covers only missing or null: a number in place of the text is still an error.
  Json numericUser = complete;
  numericUser["user_id"] = 42;
  EXPECT_THROW(platform::json::decode<ClientContext>(numericUser), DecodingError);
  EXPECT_THROW(platform::json::decode<ClientContext>(Json::array()), DecodingError);
}

}  // namespace
}  // namespace account
