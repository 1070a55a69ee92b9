// The four sign-in endpoints on the wire: start, login with ticket and PKCE
// verifier, refresh with rotation, logout.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace local_service {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ServiceFixture;

using testing::kChallenge;
using testing::kVerifier;
const std::string kAuth = "/api/v1/desktop/auth";
// Nothing is served at this path, so the status tells what became of the access token: 404 when it
// was accepted and 401 when it was refused.
const std::string kProbe = "/api/v1/desktop/nothing";

// A service whose clock only the test moves.
struct SignInFixture {
  // offset is declared before fixture and so already holds its counter when the clock is built
  // from it.
  SignInFixture() : fixture(optionsWithClock(offset)) {}

  static Options optionsWithClock(std::shared_ptr<std::atomic<int64_t>> offset) {
    Options options;
    // Time stands still unless the test moves it.
    options.clock = [offset, base = std::chrono::system_clock::now()] {
      // The counter is atomic because the test moves it while the service's threads may be reading
      // the clock.
      return base + std::chrono::milliseconds(offset->load());
    };
    return options;
  }
  void advance(std::chrono::milliseconds by) { *offset += by.count(); }

  // Posts below kAuth, checks the status and returns the parsed reply. Login refusals also come
  // with status 200 and carry their error in "code", so the default fits them too; 400 and 401
  // must be asked for. A request that got no reply fails the test and gives a null value.
  json call(const std::string& suffix, const json& body, int expectedStatus = 200) {
    auto result = fixture.post(kAuth + suffix, body.dump());
    EXPECT_TRUE(result);
    if (!result) return {};
    EXPECT_EQ(result->status, expectedStatus) << result->body;
    // Each 401 expected through this helper must also name the Bearer scheme.
    if (expectedStatus == 401) {
      EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Bearer");
    }
    return json::parse(result->body);
  }

  // The device, the channel and the challenge are the ones that login's default arguments match,
  // so a test changes just the value it wants refused.
  json start(const std::string& provider = "google") {
    return call("/login/start", {{"provider", provider},
                                 {"channel", "development"},
                                 {"device_id", "DEVICE-1"},
                                 {"platform", "macos"},
                                 {"app_version", "1.4.0"},
                                 {"code_challenge", kChallenge}})["data"];
  }

  std::string startState() {
    auto url = start()["authorization_url"].get<std::string>();
    // Takes all that follows "state=", which works because the state ends the URL;
    // StartNamesTheProvidersPageAndTheCallbackScheme checks that by its length.
    return url.substr(url.find("state=") + 6);
  }

  json login(const std::string& ticket, const std::string& verifier = kVerifier,
             const std::string& device = "DEVICE-1", const std::string& channel = "development") {
    return call("/login", {{"ticket", ticket},
                           {"code_verifier", verifier},
                           {"device_id", device},
                           {"channel", channel}});
  }

  int probe(const std::string& accessToken) {
    return fixture.post(kProbe, "{}", testing::bearerHeaders(accessToken))->status;
  }

  std::shared_ptr<std::atomic<int64_t>> offset = std::make_shared<std::atomic<int64_t>>(0);
  ServiceFixture fixture;
};

// The stored form the client validates: 43-character refresh and logout
// tokens, a printable access token, consistent expiries, no stray keys.
void expectStoredForm(const json& credentials) {
  std::set<std::string> keys;
  for (const auto& [key, value] : credentials.items()) keys.insert(key);
  // Comparing whole sets catches a key too many as well as one missing.
  EXPECT_EQ(keys, (std::set<std::string>{"access_token", "refresh_token", "access_expires_at_ms",
                                         "session_expires_at_ms", "account", "logout_token"}));
  auto access = credentials["access_token"].get<std::string>();
  EXPECT_TRUE(!access.empty() && access.size() <= 8192);
  // 33 to 126 is printable ASCII without the space, so the token can stand in an Authorization
  // header as it is.
  for (char c : access) EXPECT_TRUE(c >= 33 && c <= 126) << access;
  EXPECT_EQ(credentials["refresh_token"].get<std::string>().size(), 43u);
  EXPECT_EQ(credentials["logout_token"].get<std::string>().size(), 43u);
  auto accessEnd = credentials["access_expires_at_ms"].get<int64_t>();
  EXPECT_GE(accessEnd, 1);
  // The two may be equal: near the end of a session the access token is cut to the session's own
  // end, as ExpiriesHoldAcrossARestart shows.
  EXPECT_GE(credentials["session_expires_at_ms"].get<int64_t>(), accessEnd);
  EXPECT_GE(credentials["account"]["account_id"].get<int64_t>(), 1);
  EXPECT_TRUE(credentials["account"]["display_name"].is_string());
  EXPECT_TRUE(credentials["account"]["avatar_url"].is_string());
}

TEST(SignIn, StartNamesTheProvidersPageAndTheCallbackScheme) {
  SignInFixture service;
  auto port = std::to_string(service.fixture.service->port());
  auto google = service.start("google");
  auto apple = service.start("apple");
  EXPECT_EQ(google["callback_scheme"], "kelbo-desktop");
  for (const auto& [reply, prefix] :
       {std::pair{google, "https://127.0.0.1:" + port + "/signin/google?state="},
        std::pair{apple, "https://localhost:" + port + "/signin/apple?state="}}) {
    auto url = reply["authorization_url"].get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    // The 43 characters are the state, with nothing after it.
    EXPECT_EQ(url.size(), prefix.size() + 43);
  }
}

// Follows one session through two refreshes to its end. Each refresh replaces all three tokens,
// but the first logout token stays the one that ends the session.
TEST(SignIn, LoginRefreshAndLogoutRoundTrip) {
  SignInFixture service;
  auto ticket = service.fixture.service->issueTicket(service.startState(), 1001);
  EXPECT_EQ(ticket.size(), 43u);
  auto first = service.login(ticket)["data"]["credentials"];
  expectStoredForm(first);
  EXPECT_EQ(first["account"],
            json({{"account_id", 1001},
                  {"display_name", "Demo"},
                  {"avatar_url", service.fixture.service->origin() + "/files/demo-avatar.png"},
                  {"uid", "demo"}}));
  EXPECT_EQ(service.probe(first["access_token"]), 404);

  auto second =
      service.call("/refresh", {{"refresh_token", first["refresh_token"]}})["data"]["credentials"];
  expectStoredForm(second);
  EXPECT_NE(second["access_token"], first["access_token"]);
  EXPECT_NE(second["refresh_token"], first["refresh_token"]);
  EXPECT_NE(second["logout_token"], first["logout_token"]);
  // A refresh gives new tokens without extending the session, so its end stays where login put it.
  EXPECT_EQ(second["session_expires_at_ms"], first["session_expires_at_ms"]);
  EXPECT_EQ(service.probe(second["access_token"]), 404);
  // A used refresh token is refused; the rotated one still works.
  service.call("/refresh", {{"refresh_token", first["refresh_token"]}}, 401);
  // This also shows that offering the used token did no harm to the session: the current one still
  // refreshes.
  auto third =
      service.call("/refresh", {{"refresh_token", second["refresh_token"]}})["data"]["credentials"];

  // Only the first logout token ends the session; logout stays idempotent.
  service.call("/logout", {{"logout_token", second["logout_token"]}});
  // Logging out with a later token was answered with 200 yet ended nothing, so the newest access
  // token still passes.
  EXPECT_EQ(service.probe(third["access_token"]), 404);
  service.call("/logout", {{"logout_token", first["logout_token"]}});
  service.call("/logout", {{"logout_token", first["logout_token"]}});
  // Ending the session stops its access tokens at once, well before their own expiry, and the
  // refresh token below with them.
  EXPECT_EQ(service.probe(third["access_token"]), 401);
  service.call("/refresh", {{"refresh_token", third["refresh_token"]}}, 401);
}

TEST(SignIn, AccountWithoutUidOrAvatar) {
  SignInFixture service;
  auto ticket = service.fixture.service->issueTicket(service.startState(), 1002);
  auto credentials = service.login(ticket)["data"]["credentials"];
  expectStoredForm(credentials);
  // Without a uid the key is left out altogether, while a missing avatar is given as an empty
  // string. Comparing the whole object tells the two apart.
  EXPECT_EQ(credentials["account"],
            json({{"account_id", 1002}, {"display_name", "Second"}, {"avatar_url", ""}}));
}

TEST(SignIn, RevokedSessionCannotRefresh) {
  SignInFixture service;
  auto minted = service.fixture.service->mintSession(1001);
  // A minted session must give credentials of the same form as a login, since clients read both
  // alike.
  expectStoredForm(json::parse(minted.credentialsJson));
  // No account is named here, and the session of 1001 must be among those that end.
  service.fixture.service->revokeSessions();
  service.call("/refresh", {{"refresh_token", minted.refreshToken}}, 401);
}

TEST(SignIn, ExpiredAccessTokenIsRenewedByRefresh) {
  SignInFixture service;
  auto minted = service.fixture.service->mintSession(1001);
  // Ends the access tokens but leaves the sessions alone, which is why the refresh token still
  // works afterwards while the access token gives 401.
  service.fixture.service->expireAccessTokens();
  EXPECT_EQ(service.probe(minted.accessToken), 401);
  auto renewed =
      service.call("/refresh", {{"refresh_token", minted.refreshToken}})["data"]["credentials"];
  EXPECT_EQ(service.probe(renewed["access_token"]), 404);
}

// An access token lives 900 seconds and its end no longer counts: at 899 s it is accepted, at 900
// s refused.
TEST(SignIn, AccessTokensEndWithTheirLifetime) {
  SignInFixture service;
  auto minted = service.fixture.service->mintSession(1001);
  service.advance(899s);
  EXPECT_EQ(service.probe(minted.accessToken), 404);
  service.advance(1s);
  EXPECT_EQ(service.probe(minted.accessToken), 401);
}

// A service started again on the same state folder honours what the first
// run issued, and refuses what the first run would have refused.
TEST(SignIn, SessionsOutliveARestart) {
  // Two sessions cross the restart: one of account 1001, refreshed once, and one of account 1002,
  // already logged out. Their tokens cover what has to survive and what has to stay refused.
  SignInFixture service;
  auto ticket = service.fixture.service->issueTicket(service.startState(), 1001);
  auto first = service.login(ticket)["data"]["credentials"];
  auto second =
      service.call("/refresh", {{"refresh_token", first["refresh_token"]}})["data"]["credentials"];
  auto loggedOut = json::parse(service.fixture.service->mintSession(1002).credentialsJson);
  service.call("/logout", {{"logout_token", loggedOut["logout_token"]}});
  service.fixture.restart();

  // A refresh rotates the refresh token but leaves earlier access tokens valid until they expire,
  // so first's token still passes, even after the restart.
  EXPECT_EQ(service.probe(first["access_token"]), 404);
  EXPECT_EQ(service.probe(second["access_token"]), 404);
  EXPECT_EQ(service.probe(loggedOut["access_token"]), 401);
  // Refused because the refresh before the restart rotated it away; the next one is refused
  // because its session was ended.
  service.call("/refresh", {{"refresh_token", first["refresh_token"]}}, 401);
  service.call("/refresh", {{"refresh_token", loggedOut["refresh_token"]}}, 401);
  auto third =
      service.call("/refresh", {{"refresh_token", second["refresh_token"]}})["data"]["credentials"];
  expectStoredForm(third);
  EXPECT_EQ(third["account"]["account_id"], 1001);
  // Neither the restart nor the two refreshes moved the end of the session.
  EXPECT_EQ(third["session_expires_at_ms"], first["session_expires_at_ms"]);
  EXPECT_EQ(service.probe(third["access_token"]), 404);
  // The file holds live tokens: for its owner alone.
  EXPECT_EQ(std::filesystem::status(service.fixture.options.state / "sessions.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Only the session's first logout token ends it, after a restart too.
  service.fixture.restart();
  // After a refresh and a second restart this is the newest logout token, but not the session's
  // first, so it is accepted without effect.
  service.call("/logout", {{"logout_token", third["logout_token"]}});
  EXPECT_EQ(service.probe(third["access_token"]), 404);
  // The first token still works although two refreshes have handed out others since, so it has to
  // be kept with the session.
  service.call("/logout", {{"logout_token", first["logout_token"]}});
  EXPECT_EQ(service.probe(third["access_token"]), 401);
}

// Traces two sessions on one clock. early begins at 0 s and its access token ends at 900 s; late
// begins at 600 s and its token ends at 1500 s. The restart falls at 900 s, where the first is
// just over and the second is not.
TEST(SignIn, ExpiriesHoldAcrossARestart) {
  SignInFixture service;
  auto early = service.fixture.service->mintSession(1001);
  service.advance(600s);
  auto late = service.fixture.service->mintSession(1001);
  service.advance(300s);
  service.fixture.restart();
  EXPECT_EQ(service.probe(early.accessToken), 401);
  EXPECT_EQ(service.probe(late.accessToken), 404);
  // The clock reaches 1499 s, the last whole second of late's token, and then 1500 s, where it is
  // refused.
  service.advance(599s);
  EXPECT_EQ(service.probe(late.accessToken), 404);
  service.advance(1s);
  EXPECT_EQ(service.probe(late.accessToken), 401);

  // The sessions end 30 days after they began, whichever run sees it.
  service.advance(std::chrono::days(30) - 1500s);
  // The clock stood at 1500 s, so it is now exactly 30 days after early began, and that session is
  // over. late began 600 s later and has 600 s left.
  service.fixture.restart();
  service.call("/refresh", {{"refresh_token", early.refreshToken}}, 401);
  auto renewed = service.call("/refresh", {{"refresh_token", late.refreshToken}})["data"];
  // A full access token would last 900 s, but the session has only 600 s left, so both end
  // together.
  EXPECT_EQ(renewed["credentials"]["access_expires_at_ms"],
            renewed["credentials"]["session_expires_at_ms"]);
}

struct SessionFileCase {
  const char* name;
  // The file's text; none: no file.
  std::optional<std::string> text;
  // What the log line says after the file's path and a colon.
  std::string said;
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the bytes
// of the struct.
void PrintTo(const SessionFileCase& file, std::ostream* out) { *out << file.name; }

class SessionFileTest : public ::testing::TestWithParam<SessionFileCase> {};

// The service starts whatever its sessions file holds: with no sessions, a
// log line that says why, and a new file at the next sign-in.
TEST_P(SessionFileTest, StartsWithNoSessionsAndSaysWhy) {
  // Shared with the log function, which the service may call from its own threads; linesLock
  // guards every use of the vector.
  auto lines = std::make_shared<std::vector<std::string>>();
  auto linesLock = std::make_shared<std::mutex>();
  Options options;
  options.logLine = [lines, linesLock](const std::string& line) {
    std::lock_guard lock(*linesLock);
    lines->push_back(line);
  };
  ServiceFixture fixture(options);
  // Gives the first run a session, so that there is a token which the second run must no longer
  // know.
  auto before = fixture.service->mintSession(1001);
  const auto file = fixture.options.state / "sessions.json";
  // The file is replaced after the first run's last change to its sessions, as another change
  // would write it anew. What stands here is therefore what the restart reads.
  std::filesystem::remove(file);
  if (GetParam().text) testing::write(file, *GetParam().text);
  {
    std::lock_guard lock(*linesLock);
    // Drops the lines of the first run, so that the front one below comes from the restart.
    lines->clear();
  }
  fixture.restart();
  {
    std::lock_guard lock(*linesLock);
    ASSERT_FALSE(lines->empty());
    // The message about the sessions has to be the first line logged and must name the file in
    // full.
    EXPECT_EQ(lines->front(), file.string() + ": " + GetParam().said) << GetParam().name;
  }
  auto probe = [&](const std::string& token) {
    return fixture.post(kProbe, "{}", testing::bearerHeaders(token))->status;
  };
  EXPECT_EQ(probe(before.accessToken), 401);
  // Minting writes a new file over the bad one. The second restart proves it readable, because the
  // token is still accepted.
  auto after = fixture.service->mintSession(1001);
  fixture.restart();
  EXPECT_EQ(probe(after.accessToken), 404);
}

// Parse errors name the byte where reading stopped, counted from 1: the empty text fails at byte
// 1, and the cut one, 38 characters long, at byte 39, just past its end. Errors of form name the
// path to the value, such as sessions[0].refreshToken. An expiry of 1 is long past, yet the
// entries are still checked for their form.
INSTANTIATE_TEST_SUITE_P(
    SignIn, SessionFileTest,
    ::testing::Values(
        SessionFileCase{"missing", std::nullopt, "no sessions kept yet; starting with none"},
        SessionFileCase{"empty", "", "not valid JSON (byte 1); starting with no sessions"},
        SessionFileCase{"cutShort", R"({"sessions": [{"account": 1001, "refre)",
                        "not valid JSON (byte 39); starting with no sessions"},
        SessionFileCase{"notAList", R"({"sessions": {}})",
                        "sessions: expected an array; starting with no sessions"},
        SessionFileCase{"noRefreshToken",
                        R"({"sessions": [{"account": 1001, "logoutToken": "x",
                                          "expiresAtMs": 1}]})",
                        "sessions[0].refreshToken: missing; starting with no sessions"},
        SessionFileCase{"emptyAccessToken",
                        R"({"sessions": [{"account": 1001, "refreshToken": "r",
                                          "logoutToken": "l", "expiresAtMs": 1,
                                          "accessTokens": [{"token": "", "expiresAtMs": 1}]}]})",
                        "sessions[0].accessTokens[0].token: expected a token; starting with no "
                        "sessions"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoginRefusalCase {
  const char* name;
  // Uses the ticket in a way the service must refuse; returns the reply.
  std::function<json(SignInFixture&, const std::string& ticket)> attempt;
  // 64003 stands for any fault of the ticket, verifier, device or channel, without saying which;
  // 64002 is for an identity that has no account.
  int64_t code;
};

void PrintTo(const LoginRefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class LoginRefusalTest : public ::testing::TestWithParam<LoginRefusalCase> {};

// Each case gets a new service and an unused ticket for account 1001. The reply must have status
// 200, which call checks, with the error in "code" and no data.
TEST_P(LoginRefusalTest, AnswersABusinessError) {
  SignInFixture service;
  auto ticket = service.fixture.service->issueTicket(service.startState(), 1001);
  auto reply = GetParam().attempt(service, ticket);
  EXPECT_EQ(reply["code"], GetParam().code);
  EXPECT_TRUE(reply["data"].is_null());
}

INSTANTIATE_TEST_SUITE_P(
    SignIn, LoginRefusalTest,
    ::testing::Values(
        LoginRefusalCase{"wrongVerifier",
                         [](auto& s, const auto& t) { return s.login(t, std::string(64, 'A')); },
                         64003},
        LoginRefusalCase{"reusedTicket",
                         [](auto& s, const auto& t) {
                           // The first login succeeds and takes the ticket, so the second finds
                           // none.
                           s.login(t);
                           return s.login(t);
                         },
                         64003},
        LoginRefusalCase{"ticketAfterWrongVerifier",
                         [](auto& s, const auto& t) {
                           // A failed login uses up the ticket too, so the right verifier comes
                           // too late.
                           s.login(t, std::string(64, 'A'));
                           return s.login(t);
                         },
                         64003},
        LoginRefusalCase{"otherDevice",
                         [](auto& s, const auto& t) { return s.login(t, kVerifier, "DEVICE-2"); },
                         64003},
        LoginRefusalCase{
            "otherChannel",
            [](auto& s, const auto& t) { return s.login(t, kVerifier, "DEVICE-1", "production"); },
            64003},
        LoginRefusalCase{"ticketOlderThanFiveMinutes",
                         [](auto& s, const auto& t) {
                           // One millisecond past the limit; TicketJustInsideFiveMinutesIsTaken
                           // covers the limit itself.
                           s.advance(5min + 1ms);
                           return s.login(t);
                         },
                         64003},
        LoginRefusalCase{"unknownTicket",
                         [](auto& s, const auto&) { return s.login(std::string(43, 'x')); }, 64003},
        LoginRefusalCase{"identityWithoutAccount",
                         [](auto& s, const auto&) {
                           // Leaves the prepared ticket aside and has one issued for an identity
                           // of the world that has no account.
                           return s.login(s.fixture.service->issueTicketForIdentity(s.startState(),
                                                                                    "newcomer"));
                         },
                         64002}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignIn, TicketJustInsideFiveMinutesIsTaken) {
  SignInFixture service;
  auto ticket = service.fixture.service->issueTicket(service.startState(), 1001);
  // Exactly five minutes still count, unlike the end of an access token, which is already too
  // late.
  service.advance(5min);
  EXPECT_EQ(service.login(ticket)["code"], 0);
}

TEST(SignIn, StartsLastTenMinutes) {
  SignInFixture service;
  auto state = service.startState();
  // At exactly ten minutes the start is still open and gives a ticket; one more millisecond closes
  // it.
  service.advance(10min);
  EXPECT_EQ(service.fixture.service->issueTicket(state, 1001).size(), 43u);
  service.advance(1ms);
  EXPECT_THROW(service.fixture.service->issueTicket(state, 1001), std::invalid_argument);
  // Uses a new start, as the old one has expired by now; the exception must come from the account.
  // The identity below is tested in the same way.
  EXPECT_THROW(service.fixture.service->issueTicket(service.startState(), 9),
               std::invalid_argument);
  EXPECT_THROW(service.fixture.service->issueTicketForIdentity(service.startState(), "nobody"),
               std::invalid_argument);
}

// A request body with one fault and the message that must name the key at fault.
struct BodyCase {
  const char* name;
  std::string suffix;
  json body;
  std::string message;
};

void PrintTo(const BodyCase& body, std::ostream* out) { *out << body.name; }

class SignInBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SignInBodyTest, IsRefusedNamingTheKey) {
  SignInFixture service;
  // A malformed body is answered with status 400, unlike a refused login, which keeps 200 and
  // reports a code.
  auto reply = service.call(GetParam().suffix, GetParam().body, 400);
  EXPECT_EQ(reply["message"], GetParam().message);
}

// A valid start request, from which the cases below each spoil one thing, so that the message can
// only be about that.
json startBody() {
  return {{"provider", "apple"}, {"channel", "test"},      {"device_id", "DEVICE-1"},
          {"platform", "macos"}, {"app_version", "1.4.0"}, {"code_challenge", kChallenge}};
}

// Takes the body by value, so the change is made to a copy and calls can be nested in the table
// below.
json with(json body, const std::string& key, json value) {
  body[key] = std::move(value);
  return body;
}

json without(json body, const std::string& key) {
  body.erase(key);
  return body;
}

// The cases cover a key too many, a key missing, a value outside the allowed ones and a value of
// the wrong type. The challenge is cut by one character to show that its length is checked.
// json::object() sends an empty object, where a default json would send null and test something
// else.
INSTANTIATE_TEST_SUITE_P(
    SignIn, SignInBodyTest,
    ::testing::Values(
        BodyCase{"startExtraKey", "/login/start",
                 with(startBody(), "code_challenge_method", "S256"),
                 "unknown key code_challenge_method"},
        BodyCase{"startNoChallenge", "/login/start", without(startBody(), "code_challenge"),
                 "missing key code_challenge"},
        BodyCase{"startShortChallenge", "/login/start",
                 with(startBody(), "code_challenge", kChallenge.substr(1)),
                 "invalid code_challenge"},
        BodyCase{"startProvider", "/login/start", with(startBody(), "provider", "github"),
                 "invalid provider"},
        BodyCase{"startChannel", "/login/start", with(startBody(), "channel", "beta"),
                 "invalid channel"},
        BodyCase{"startPlatform", "/login/start", with(startBody(), "platform", "linux"),
                 "invalid platform"},
        BodyCase{"loginNumberTicket", "/login",
                 json({{"ticket", 1},
                       {"code_verifier", kVerifier},
                       {"device_id", "D"},
                       {"channel", "test"}}),
                 "ticket must be a string"},
        BodyCase{"loginNoChannel", "/login",
                 json({{"ticket", "t"}, {"code_verifier", kVerifier}, {"device_id", "D"}}),
                 "missing key channel"},
        BodyCase{"refreshExtraKey", "/refresh", json({{"refresh_token", "r"}, {"device_id", "D"}}),
                 "unknown key device_id"},
        BodyCase{"logoutEmpty", "/logout", json::object(), "missing key logout_token"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace local_service
