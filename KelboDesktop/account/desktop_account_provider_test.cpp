// The account provider against the local service, with the real client,
// transport and credential holder: sign-in with PKCE, the checks of the
// start reply and of the callback, restore, sign-out and the races between
// them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <string>

#include "account/desktop_account_provider.h"
#include "account/desktop_account_provider_fixture.h"
#include "platform/uuid/uuid.h"

namespace account {
namespace {

using namespace account::testing;
using local_service::Step;
using testing_support::finish;
using testing_support::runUntil;
using Kind = engine_bridge::APIError::Kind;

// The order in which a sign-in reports its stages. Tests compare the whole list, so a skipped,
// repeated or reordered stage fails as well. Reaching committing does not mean success: a login
// reply that lacks its logout token is refused only after that stage was reported.
const std::vector<LoginStage> kAllStages = {LoginStage::starting, LoginStage::waitingForBrowser,
                                            LoginStage::exchanging, LoginStage::committing};

// Comparing the full key set makes an unexpected extra field in a request body fail the test, not
// just a missing one.
std::set<std::string> keysOf(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// The canonical check is paired with a search for the lower-case hex letters, so a UUID that
// contains one of a to f is rejected.
bool isUppercaseUUID(const std::string& text) {
  return platform::UUID::isCanonicalText(text) && text.find_first_of("abcdef") == std::string::npos;
}

// Runs the task to its end and gives the kind of the APIError it threw, or nullopt when it threw
// nothing. An exception of another type is not caught here and fails the calling test.
std::optional<Kind> errorKindOf(QCoro::Task<void> task) {
  try {
    finish(std::move(task));
  } catch (const engine_bridge::APIError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(ProofKeyTest, ChallengeIsTheBase64urlDigestOfTheVerifier) {
  // The pair of RFC 7636's appendix B.
  EXPECT_EQ(ProofKey::challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // The known pair above pins the digest itself; the generated keys below check that make()
  // derives its challenge in the same way and does not repeat a verifier.
  const ProofKey first = ProofKey::make();
  const ProofKey second = ProofKey::make();
  EXPECT_TRUE(std::regex_match(first.verifier, std::regex("[0-9A-F]{64}"))) << first.verifier;
  EXPECT_EQ(first.challenge, ProofKey::challengeOf(first.verifier));
  // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits per base64url character that takes 43
  // characters, with the padding left off.
  EXPECT_EQ(first.challenge.size(), 43u);
  EXPECT_NE(first.verifier, second.verifier);
}

TEST(EndpointTest, SignInEndpointsAreUnauthenticatedPostsWithACompactBody) {
  // The fields go in as logout_token, b and must come out as b, logout_token. The body is compared
  // as exact text below, so the key order, the absence of spaces and the escaped quote all count.
  const auto endpoint = DesktopAccountProvider::endpoint<Empty>(
      "/auth/logout", {{"logout_token", "a\"b"}, {"b", "c"}});
  EXPECT_EQ(endpoint.method, Method::post);
  EXPECT_EQ(endpoint.path, "/api/v1/desktop/auth/logout");
  EXPECT_EQ(endpoint.route, endpoint.path);
  EXPECT_FALSE(endpoint.authenticated);
  EXPECT_FALSE(endpoint.retryAfterRefresh);
  EXPECT_TRUE(endpoint.query.empty());
  EXPECT_EQ(endpoint.body, R"({"b":"c","logout_token":"a\"b"})");
}

using ProviderTest = ProviderFixture;

// Combines the running service and provider with a LoginProvider parameter, so the same sign-in is
// checked once for each provider.
class SignInWithEachProvider : public ProviderFixture,
                               public ::testing::WithParamInterface<LoginProvider> {};

// Follows one complete sign-in through four places that must agree: the returned account, the page
// the browser opened, the two request bodies and the stored item.
TEST_P(SignInWithEachProvider, PublishesTheAccountAndStoresTheSession) {
  const LoginProvider with = GetParam();
  const std::string raw(app_base::rawValue(with));
  chooseAccount(kDemoAccount);

  const auto run = signIn(with);

  // Stops here on failure because the lines below dereference the account. The message shows the
  // error kind as a number, or -1 when the sign-in did not end with an APIError.
  ASSERT_TRUE(run->account) << (run->apiError() ? int(*run->apiError()) : -1);
  EXPECT_EQ(run->stages, kAllStages);
  EXPECT_EQ(run->account->id, "1001");
  EXPECT_EQ(run->account->displayName, "Demo");
  EXPECT_EQ(run->account->provider, with);
  EXPECT_EQ(run->account->publicUID, "demo");
  EXPECT_TRUE(isUppercaseUUID(run->account->sessionKey)) << run->account->sessionKey;

  // The browser opened the page on the provider's own host.
  ASSERT_EQ(browser->opened.size(), 1u);
  const std::string host = with == LoginProvider::apple ? "localhost" : "127.0.0.1";
  EXPECT_TRUE(browser->opened[0].starts_with("https://" + host + ":")) << browser->opened[0];

  const auto starts = requestsTo(kStartPath);
  const auto logins = requestsTo(kLoginPath);
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(logins.size(), 1u);
  const auto start = nlohmann::json::parse(starts[0].body);
  const auto login = nlohmann::json::parse(logins[0].body);
  // The start may carry the challenge but not the verifier. The exact key set enforces that, since
  // a code_verifier field here would fail the comparison.
  EXPECT_EQ(keysOf(start), (std::set<std::string>{"provider", "channel", "device_id", "platform",
                                                  "app_version", "code_challenge"}));
  EXPECT_EQ(start["provider"], raw);
  EXPECT_EQ(start["channel"], "development");
  EXPECT_EQ(start["device_id"], kDevice);
  EXPECT_EQ(start["platform"], "macos");
  EXPECT_EQ(start["app_version"], "2.4.0");
  EXPECT_EQ(keysOf(login),
            (std::set<std::string>{"ticket", "code_verifier", "device_id", "channel"}));
  const std::string verifier = login["code_verifier"];
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[0-9A-F]{64}"))) << verifier;
  // The verifier is revealed only in the login request and must hash to the challenge sent in the
  // start, so one key pair has to be kept across the whole browser step.
  EXPECT_EQ(ProofKey::challengeOf(verifier), start["code_challenge"]);
  EXPECT_FALSE(starts[0].header("authorization"));
  EXPECT_FALSE(logins[0].header("authorization"));

  const auto stored = storedItem();
  EXPECT_EQ(stored["local_provider"], raw);
  // The session key given to the caller and the stored local session id are the same value, which
  // is how a later restore can return an equal account.
  EXPECT_EQ(stored["local_session_id"], run->account->sessionKey);
  EXPECT_EQ(stored["logout_token"].get<std::string>().size(), 43u);
}

INSTANTIATE_TEST_SUITE_P(Providers, SignInWithEachProvider,
                         ::testing::Values(LoginProvider::apple, LoginProvider::google));

TEST_F(ProviderTest, TwoSignInsInARowLeaveOnlyTheSecond) {
  // The first waits in the browser while the second completes.
  const auto first = launchSignIn(LoginProvider::google);
  // The first sign-in has to be suspended in the browser before the second begins; otherwise there
  // would be no continuation to take.
  ASSERT_TRUE(runUntil([&] { return browser->waiting.has_value(); }));
  const auto pending = *browser->waiting;
  // With the continuation moved out of the browser, a cancel() can no longer reach it. The first
  // sign-in stays suspended until the test resumes it.
  browser->waiting.reset();
  // The answer is set only now: the first authorize() already found none and is waiting, while the
  // second gets its callback at once.
  chooseAccount(kSecondAccount);
  const auto second = signIn(LoginProvider::google);
  ASSERT_TRUE(second->account);

  // The first one's late callback changes nothing and is never exchanged.
  pending.resume(callbackWith(std::string(43, 'A')));
  ASSERT_TRUE(runUntil([&] { return first->done; }));
  // The late callback has a ticket of the usual 43 characters, so its form is not what is wrong
  // with it. The sign-in fails because a newer one took its place, and the single login request
  // counted next belongs to that newer one.
  EXPECT_EQ(first->apiError(), Kind::invalidResponse);
  EXPECT_EQ(requestsTo(kLoginPath).size(), 1u);
  EXPECT_EQ(storedItem()["account"]["account_id"], kSecondAccount);
}

// One start reply and the outcome expected for it. The provider matters as much as the URL,
// because each provider accepts only its own host.
struct StartCase {
  const char* name;
  LoginProvider provider;
  // "<host>" stands for the service's port-bearing page URL's authority.
  std::string authorizationURL;
  // The default is the scheme the provider was built with, so a case that gives only a URL is
  // testing the URL alone.
  std::string callbackScheme = "kelbo-desktop";
  // The one acceptable reply, which shows the others fail for their flaw.
  bool accepted = false;
};

class HostileStartReply : public ProviderFixture,
                          public ::testing::WithParamInterface<StartCase> {};

// Replaces the service's start reply with the one of the case and checks how far the sign-in gets.
TEST_P(HostileStartReply, FailsBeforeTheBrowserOpens) {
  const StartCase& hostile = GetParam();
  const nlohmann::json data = {{"authorization_url", hostile.authorizationURL},
                               {"callback_scheme", hostile.callbackScheme}};
  service->script(kStartPath, Step::success(data.dump()));
  // Makes the acceptable case end with invalidResponse too, but only after the browser opened. The
  // error kind is therefore the same for every case, and the number of opened pages and the last
  // stage tell them apart.
  browser->answer = [](const std::string&) { return std::string("not a callback"); };

  const auto run = signIn(hostile.provider);

  EXPECT_EQ(run->apiError(), Kind::invalidResponse);
  EXPECT_EQ(browser->opened.size(), hostile.accepted ? 1u : 0u);
  EXPECT_EQ(run->stages.back(),
            hostile.accepted ? LoginStage::waitingForBrowser : LoginStage::starting);
  EXPECT_TRUE(requestsTo(kLoginPath).empty());
}

// Apart from the first, each case should be refused. LookalikeHost begins with localhost, so a
// prefix comparison would let it through. HttpsUpperCase and HostCase differ from an accepted URL
// in letter case, so the check must see the text before a URL parser normalises it. Port 1 is
// never contacted, since the played browser only records the URL.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileStartReply,
    ::testing::Values(
        StartCase{"Acceptable", LoginProvider::apple, "https://localhost:1/signin/apple?state=x",
                  "kelbo-desktop", true},
        StartCase{"OtherLoopbackAddress", LoginProvider::google, "https://[::1]:1/signin/google",
                  "kelbo-desktop", false},
        StartCase{"ForeignScheme", LoginProvider::apple, "https://localhost:1/signin/apple",
                  "kelbo-desktop-other"},
        StartCase{"SchemeCase", LoginProvider::apple, "https://localhost:1/signin/apple",
                  "Kelbo-Desktop"},
        StartCase{"Http", LoginProvider::apple, "http://localhost:1/signin/apple"},
        StartCase{"HttpsUpperCase", LoginProvider::apple, "HTTPS://localhost:1/signin/apple"},
        StartCase{"User", LoginProvider::apple, "https://someone@localhost:1/signin/apple"},
        StartCase{"Password", LoginProvider::google, "https://:secret@127.0.0.1:1/signin/google"},
        StartCase{"OtherProvidersHost", LoginProvider::apple, "https://127.0.0.1:1/signin/apple"},
        StartCase{"OtherProvidersHostGoogle", LoginProvider::google,
                  "https://localhost:1/signin/google"},
        StartCase{"HostCase", LoginProvider::apple, "https://LocalHost:1/signin/apple"},
        StartCase{"NoHost", LoginProvider::apple, "https:///signin/apple"},
        StartCase{"NotAURL", LoginProvider::apple, "https://localhost:1/sign in"},
        StartCase{"PortNotANumber", LoginProvider::apple, "https://localhost:x/signin"},
        StartCase{"LookalikeHost", LoginProvider::apple, "https://localhost.evil:1/signin"}),
    [](const auto& info) { return std::string(info.param.name); });

// A callback text with placeholders and whether the provider should exchange its ticket. Cases are
// refused unless they say otherwise.
struct CallbackCase {
  const char* name;
  // "{ticket}" is replaced by a ticket the page handed out.
  std::string text;
  bool accepted = false;
};

class CallbackText : public ProviderFixture, public ::testing::WithParamInterface<CallbackCase> {};

// Builds the callback while the sign-in waits for it, because a ticket can be issued only for the
// state in the URL just opened.
TEST_P(CallbackText, IsCheckedBeforeTheExchange) {
  const CallbackCase& callback = GetParam();
  browser->answer = [this, &callback](const std::string& url) {
    // The ticket is a real one for this very sign-in, so a refused text that carries it unchanged
    // is refused for its form and not for an unknown ticket.
    std::string ticket = service->issueTicket(stateOf(url), kDemoAccount);
    std::string text = callback.text;
    // Replaces every occurrence, since SecondTicket has two; 8 is the length of the placeholder.
    // The loop ends once find() no longer sees one.
    for (size_t at; (at = text.find("{ticket}")) != std::string::npos;) {
      text.replace(at, 8, ticket);
    }
    // "{escaped}" is the ticket with its first character percent-encoded.
    if (const size_t at = text.find("{escaped}"); at != std::string::npos) {
      // Room for the percent sign, two hex digits and the terminating null.
      char escape[4];
      // A ticket starting with A, which is 0x41, gives %41. The cast keeps the value within 0 to
      // 255, so two digits are always enough; a negative char would print as a longer number and
      // be cut off.
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(ticket[0]));
      text.replace(at, 9, escape + ticket.substr(1));
    }
    return text;
  };

  const auto run = signIn(LoginProvider::apple);

  if (callback.accepted) {
    EXPECT_TRUE(run->account);
    EXPECT_EQ(requestsTo(kLoginPath).size(), 1u);
  } else {
    EXPECT_EQ(run->apiError(), Kind::invalidResponse);
    EXPECT_TRUE(requestsTo(kLoginPath).empty());
    // The last stage is still the browser's, so the callback has to be checked before exchanging
    // is reported.
    EXPECT_EQ(run->stages.back(), LoginStage::waitingForBrowser);
    EXPECT_FALSE(vault->read());
  }
}

// PercentEncoded shows that the value is decoded before its length is judged: in the text it is
// two characters longer than the ticket. ShortTicket has 42 characters and LongTicket adds one to
// a real ticket. TrailingAmpersand and EmptyFragment add no content, yet are refused, so the text
// must match the expected shape exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackText,
    ::testing::Values(
        CallbackCase{"Plain", "kelbo-desktop://auth/callback?ticket={ticket}", true},
        CallbackCase{"PercentEncoded", "kelbo-desktop://auth/callback?ticket={escaped}", true},
        CallbackCase{"ShortTicket", "kelbo-desktop://auth/callback?ticket=" + std::string(42, 'A')},
        CallbackCase{"LongTicket", "kelbo-desktop://auth/callback?ticket={ticket}A"},
        CallbackCase{"SecondTicket",
                     "kelbo-desktop://auth/callback?ticket={ticket}&ticket={ticket}"},
        CallbackCase{"SecondItem", "kelbo-desktop://auth/callback?ticket={ticket}&x=1"},
        CallbackCase{"TrailingAmpersand", "kelbo-desktop://auth/callback?ticket={ticket}&"},
        CallbackCase{"Fragment", "kelbo-desktop://auth/callback?ticket={ticket}#top"},
        CallbackCase{"EmptyFragment", "kelbo-desktop://auth/callback?ticket={ticket}#"},
        CallbackCase{"HostCase", "kelbo-desktop://Auth/callback?ticket={ticket}"},
        CallbackCase{"SchemeCase", "Kelbo-desktop://auth/callback?ticket={ticket}"},
        CallbackCase{"OtherScheme", "kelbo-desktop-x://auth/callback?ticket={ticket}"},
        CallbackCase{"PathCase", "kelbo-desktop://auth/Callback?ticket={ticket}"},
        CallbackCase{"OtherPath", "kelbo-desktop://auth/callback/?ticket={ticket}"},
        CallbackCase{"User", "kelbo-desktop://me@auth/callback?ticket={ticket}"},
        CallbackCase{"NoAuthority", "kelbo-desktop:/callback?ticket={ticket}"},
        CallbackCase{"NoQuery", "kelbo-desktop://auth/callback"},
        CallbackCase{"NameCase", "kelbo-desktop://auth/callback?Ticket={ticket}"},
        CallbackCase{"NoValue", "kelbo-desktop://auth/callback?ticket"},
        CallbackCase{"Blank", "kelbo-desktop://auth/callback?ticket={ticket} "},
        CallbackCase{"BadEscape", "kelbo-desktop://auth/callback?ticket=%ZZ{ticket}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProviderTest, ALoginReplyWithoutLogoutTokenIsNotStored) {
  // Starts from credentials the service really minted and removes one field, so the missing logout
  // token is the only flaw in the reply.
  auto credentials = nlohmann::json::parse(service->mintSession(kDemoAccount).credentialsJson);
  credentials.erase("logout_token");
  service->script(kLoginPath, Step::success(nlohmann::json{{"credentials", credentials}}.dump()));
  chooseAccount(kDemoAccount);

  const auto run = signIn(LoginProvider::apple);

  EXPECT_EQ(run->apiError(), Kind::invalidResponse);
  // The failure comes after committing was reported, yet neither the vault nor the credential
  // holder may have kept anything.
  EXPECT_EQ(run->stages, kAllStages);
  EXPECT_FALSE(vault->read());
  EXPECT_FALSE(finish(session->current()));
}

TEST_F(ProviderTest, SignOutWhileTheLoginReplyIsHeldLeavesNothingStored) {
  // The reply is held at the service while signOut() runs to its end, so the login reply arrives
  // for a sign-in that is already out of date.
  const auto run =
      signInHoldingReplyTo(kLoginPath, LoginProvider::apple, [&] { finish(provider->signOut()); });
  ASSERT_TRUE(run->done);

  EXPECT_EQ(run->apiError(), Kind::staleSession);
  // The late reply must be dropped before committing is reported.
  EXPECT_EQ(run->stages.back(), LoginStage::exchanging);
  EXPECT_FALSE(vault->read());
  EXPECT_FALSE(finish(session->current()));
  // Nothing was stored when the sign-out ran, so it had no logout token to send.
  EXPECT_TRUE(requestsTo(kLogoutPath).empty());
}

TEST_F(ProviderTest, CancelWhileTheLoginReplyIsHeldEndsTheOrphanedSession) {
  const auto run =
      signInHoldingReplyTo(kLoginPath, LoginProvider::apple, [&] { provider->cancel(); });
  // The helper only records a timeout and carries on, so the test has to stop here if the sign-in
  // is still running.
  ASSERT_TRUE(run->done);

  // Once the login request is out, a cancel ends as staleSession. During the start or in the
  // browser it ends as a cancellation instead.
  EXPECT_EQ(run->apiError(), Kind::staleSession);
  EXPECT_FALSE(vault->read());
  // The session the server granted to nobody is logged out.
  ASSERT_EQ(requestsTo(kLogoutPath).size(), 1u);
  // The token can only come from the held reply, as nothing was stored. The request is looked up
  // without further waiting, so the logout must have been sent before the sign-in ended.
  const std::string logoutToken =
      nlohmann::json::parse(requestsTo(kLogoutPath)[0].body)["logout_token"];
  EXPECT_EQ(logoutToken.size(), 43u);
}

TEST_F(ProviderTest, CancelWhileTheBrowserWaitsEndsWithTheBrowsersCancellation) {
  const auto run = launchSignIn(LoginProvider::google);
  ASSERT_TRUE(runUntil([&] { return browser->waiting.has_value(); }));

  // The provider passes the cancel on to the browser, which cancels its suspended continuation;
  // that is what wakes the sign-in and ends it.
  provider->cancel();
  ASSERT_TRUE(runUntil([&] { return run->done; }));

  EXPECT_TRUE(run->cancelled());
  EXPECT_EQ(browser->cancels, 1);
  EXPECT_EQ(run->stages.back(), LoginStage::waitingForBrowser);
  EXPECT_TRUE(requestsTo(kLoginPath).empty());
}

TEST_F(ProviderTest, CancelDuringTheStartNeverOpensTheBrowser) {
  const auto run =
      signInHoldingReplyTo(kStartPath, LoginProvider::google, [&] { provider->cancel(); });
  ASSERT_TRUE(run->done);

  // The start reply does arrive after the cancel, but the sign-in has to notice the cancel before
  // it uses the URL in it.
  EXPECT_TRUE(run->cancelled());
  EXPECT_TRUE(browser->opened.empty());
  EXPECT_EQ(run->stages, std::vector<LoginStage>{LoginStage::starting});
}

TEST_F(ProviderTest, ACancelledTaskSendsNothing) {
  platform::async::CancellationToken token;
  token.cancel();
  const auto run = launchSignIn(LoginProvider::google, token);
  ASSERT_TRUE(runUntil([&] { return run->done; }));
  EXPECT_TRUE(run->cancelled());
  // Not even starting is reported, so the token is checked before the first stage.
  EXPECT_TRUE(run->stages.empty());
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(ProviderTest, ProgressErrorsEndTheSignInUnchanged) {
  // A type local to this test: catching exactly it proves that the exception came through without
  // being wrapped or turned into an APIError.
  struct Refused : std::exception {};
  bool refused = false;
  try {
    finish(provider->signIn(LoginProvider::apple, [](LoginStage) { throw Refused(); }));
  } catch (const Refused&) {
    refused = true;
  }
  EXPECT_TRUE(refused);
  // The callback throws at its first call, for starting, which must therefore be reported before
  // the start request is sent.
  EXPECT_TRUE(service->requests().empty());
}

// --- Restore ---------------------------------------------------------------

TEST_F(ProviderTest, RestoreWithAPublicIdAsksTheServiceNothing) {
  chooseAccount(kDemoAccount);
  const auto signedIn = signIn(LoginProvider::google)->account;
  // The sign-in itself made requests, so the restore is measured against this count and not
  // against zero.
  const size_t before = service->requests().size();

  // Rebuilds the holder, client and provider over the same vault, so the account can come only
  // from the stored item.
  open();
  const auto restored = finish(provider->restore());

  EXPECT_EQ(restored, signedIn);
  EXPECT_EQ(service->requests().size(), before);
}

TEST_F(ProviderTest, RestoreWithoutAPublicIdRefreshesOnce) {
  // This account has no public id, which is what makes restore() ask the service; the stored item
  // alone is enough for the demo account.
  chooseAccount(kSecondAccount);
  const auto signedIn = signIn(LoginProvider::google)->account;
  ASSERT_TRUE(signedIn);
  const auto storedBefore = storedItem();

  open();
  const auto restored = finish(provider->restore());

  EXPECT_EQ(restored, signedIn);
  EXPECT_EQ(requestsTo(kRefreshPath).size(), 1u);
  const auto stored = storedItem();
  // The refresh replaces the refresh token, and the new one must be stored. The local session id
  // has to survive, or the restored account would no longer carry the same session key.
  EXPECT_NE(stored["refresh_token"], storedBefore["refresh_token"]);
  EXPECT_EQ(stored["local_session_id"], storedBefore["local_session_id"]);
}

TEST_F(ProviderTest, RestoreWhileTheServiceIsDownKeepsTheAccount) {
  chooseAccount(kSecondAccount);
  const auto signedIn = signIn(LoginProvider::apple)->account;
  // With the service stopped the refresh cannot get an answer. That says nothing about the
  // session, so the restore succeeds with the stored account, still without a public id.
  service->stop();

  open();
  const auto restored = finish(provider->restore());

  EXPECT_EQ(restored, signedIn);
  EXPECT_FALSE(restored->publicUID);
  EXPECT_TRUE(finish(session->current()));
  EXPECT_TRUE(vault->read());
}

TEST_F(ProviderTest, RestoreWithARefusedRefreshClearsTheSession) {
  chooseAccount(kSecondAccount);
  ASSERT_TRUE(signIn(LoginProvider::apple)->account);
  // Here the service answers and refuses the refresh token. This is the one refresh failure in
  // these tests that clears the stored session, and it gives no account instead of an error.
  service->revokeSessions();

  open();
  EXPECT_EQ(finish(provider->restore()), std::nullopt);
  EXPECT_FALSE(vault->read());
  EXPECT_FALSE(finish(session->current()));
}

TEST_F(ProviderTest, RestoreWithAFailingRefreshKeepsTheSessionAndFails) {
  chooseAccount(kSecondAccount);
  ASSERT_TRUE(signIn(LoginProvider::apple)->account);
  // A server error lies between the two cases above: restore() throws, but the session stays
  // stored for another try.
  service->script(kRefreshPath, Step::reply(500, "{}"));

  open();
  // Wraps the restore in a task without a result, as errorKindOf() needs. The lambda lives until
  // the whole expression ends, so its captured pointer stays valid while the task runs.
  EXPECT_EQ(errorKindOf([this]() -> QCoro::Task<void> { co_await provider->restore(); }()),
            Kind::http);
  EXPECT_TRUE(finish(session->current()));
  EXPECT_TRUE(vault->read());
}

TEST_F(ProviderTest, RestoreWithNothingStoredGivesNone) {
  EXPECT_EQ(finish(provider->restore()), std::nullopt);
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(ProviderTest, RestoreOvertakenByACancelIsStaleButKeepsTheSession) {
  chooseAccount(kDemoAccount);
  ASSERT_TRUE(signIn(LoginProvider::apple)->account);
  open();

  // A QCoro task starts running when it is called, so the restore is already at its first wait
  // when the cancel comes.
  auto restoring = provider->restore();
  provider->cancel();
  // The task is passed as a parameter and not captured, so the coroutine owns it for as long as it
  // runs.
  EXPECT_EQ(errorKindOf([](QCoro::Task<std::optional<LocalAccount>> task) -> QCoro::Task<void> {
              co_await std::move(task);
            }(std::move(restoring))),
            Kind::staleSession);
  // A cancel discards the result of the restore, not the credentials. Only the caller's attempt is
  // lost.
  EXPECT_TRUE(finish(session->current()));
}

// --- Sign-out --------------------------------------------------------------

TEST_F(ProviderTest, SignOutSendsTheStoredLogoutToken) {
  chooseAccount(kDemoAccount);
  ASSERT_TRUE(signIn(LoginProvider::apple)->account);
  // Both tokens are read before the sign-out, which empties the vault.
  const std::string logoutToken = storedItem()["logout_token"];
  const std::string refreshToken = storedItem()["refresh_token"];

  finish(provider->signOut());

  const auto logouts = requestsTo(kLogoutPath);
  ASSERT_EQ(logouts.size(), 1u);
  // The whole body is compared, so the request may carry nothing besides the logout token.
  EXPECT_EQ(nlohmann::json::parse(logouts[0].body),
            (nlohmann::json{{"logout_token", logoutToken}}));
  EXPECT_FALSE(vault->read());
  EXPECT_FALSE(finish(session->current()));
  // The server ended the session: its refresh token no longer works.
  EXPECT_EQ(errorKindOf([&]() -> QCoro::Task<void> {
              // Calls the refresh directly with the saved token, because the holder was cleared
              // and has none left to send.
              co_await DesktopAccountProvider::refresh(*client, refreshToken);
            }()),
            Kind::unauthenticated);
}

TEST_F(ProviderTest, SignOutWithoutCredentialsSendsNothing) {
  finish(provider->signOut());
  EXPECT_TRUE(service->requests().empty());
  // The browser is cancelled even when there is nothing to log out, so that a sign-in still
  // waiting there cannot finish after the sign-out.
  EXPECT_EQ(browser->cancels, 1);
}

TEST_F(ProviderTest, SignOutWhileTheServiceIsDownClearsLocallyThenFails) {
  chooseAccount(kDemoAccount);
  ASSERT_TRUE(signIn(LoginProvider::apple)->account);
  service->stop();

  // The local session must be gone even though the logout request fails, and the caller still has
  // to learn of the failure.
  const auto kind = errorKindOf(provider->signOut());

  // A stopped service may refuse the connection or leave it unanswered, so either kind will do.
  // The message shows -1 when the sign-out threw no APIError.
  EXPECT_TRUE(kind == Kind::network || kind == Kind::timeout) << (kind ? int(*kind) : -1);
  EXPECT_FALSE(vault->read());
  EXPECT_FALSE(finish(session->current()));
}

}  // namespace
}  // namespace account
