// The providers' sign-in page: what it lists for a start, where its links
// lead, and the plain error page for a start it does not know.
#include <atomic>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sessions.h"
#include "test_support.h"

namespace local_service {
namespace {

using nlohmann::json;
using testing::ServiceFixture;
using testing::TemporaryFolder;

using testing::kVerifier;
const std::string kCallback = "kelbo-desktop://auth/callback?ticket=";

// A world that shows which subjects each provider's page lists, with a
// name that needs escaping.
std::filesystem::path writeWorld(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "world.json") << R"({
    "accounts": [
      {"id": 7, "uid": "both", "name": "Both <&> \"Co\"", "providers": ["apple", "google"]},
      {"id": 8, "name": "Apple only", "providers": ["apple"]}
    ],
    "identities": [
      {"uid": "new one", "providers": ["google"]},
      {"uid": "fruit", "providers": ["apple"]}
    ]})";
  return folder;
}

// Runs a service on the world of writeWorld with a clock that stands still until a test adds
// milliseconds to offset. The helpers walk the sign-in as a browser and a client would: start,
// page, link, ticket, login.
class SignInPageTest : public ::testing::Test {
 protected:
  static Options options(const std::filesystem::path& world,
                         std::shared_ptr<std::atomic<int64_t>> offset) {
    Options result;
    result.world = world;
    // base is taken once, when the lambda is made, so the time changes with offset alone. The
    // shared pointer keeps the counter alive for as long as the service holds the clock.
    result.clock = [offset, base = std::chrono::system_clock::now()] {
      return base + std::chrono::milliseconds(offset->load());
    };
    return result;
  }

  // Starts a sign-in with `provider`; returns the authorization URL's
  // target (path and query).
  std::string start(const std::string& provider) {
    // The channel, device and challenge must agree with what login sends below, or the ticket
    // would be refused there.
    const json body = {{"provider", provider},    {"channel", "development"},
                       {"device_id", "DEVICE-1"}, {"platform", "macos"},
                       {"app_version", "1.4.0"},  {"code_challenge", s256Challenge(kVerifier)}};
    auto reply = fixture.post("/api/v1/desktop/auth/login/start", body.dump());
    EXPECT_TRUE(reply && reply->status == 200);
    const std::string url = json::parse(reply->body)["data"]["authorization_url"];
    // Cuts off scheme, host and port, as the fixture's client is already connected to the service.
    return url.substr(url.find("/signin/"));
  }

  httplib::Result get(const std::string& target) { return fixture.client->Get(target); }

  // The href of the link marked `marker`, with "&amp;" resolved.
  static std::string hrefOf(const std::string& page, const std::string& marker) {
    const auto at = page.find(marker);
    if (at == std::string::npos) return {};
    // The page writes the data attribute before the href of the same link, so the next href after
    // the marker belongs to it. The 6 skips href and its opening quote.
    const auto begin = page.find("href=\"", at) + 6;
    std::string href = page.substr(begin, page.find('"', begin) - begin);
    // No other entity can occur here: the values are percent-encoded, which leaves & between the
    // fields as the one character that gets escaped.
    for (size_t amp; (amp = href.find("&amp;")) != std::string::npos;) href.replace(amp, 5, "&");
    return href;
  }

  json login(const std::string& ticket) {
    const json body = {{"ticket", ticket},
                       {"code_verifier", kVerifier},
                       {"device_id", "DEVICE-1"},
                       {"channel", "development"}};
    return json::parse(fixture.post("/api/v1/desktop/auth/login", body.dump())->body);
  }

  // Members are initialised in the order they are declared. fixture uses both folder and offset,
  // so it must come last.
  TemporaryFolder folder;
  std::shared_ptr<std::atomic<int64_t>> offset = std::make_shared<std::atomic<int64_t>>(0);
  ServiceFixture fixture{options(writeWorld(folder.path() / "world"), offset)};
};

TEST_F(SignInPageTest, ListsWhoCanSignInWithTheProvider) {
  struct Case {
    std::string provider;
    std::vector<std::string> listed;
    std::vector<std::string> absent;
  };
  for (const auto& page :
       {Case{"apple",
             {"data-account=\"7\"", "data-account=\"8\"", "data-identity=\"fruit\""},
             {"data-identity=\"new one\""}},
        Case{"google",
             {"data-account=\"7\"", "data-identity=\"new one\""},
             {"data-account=\"8\"", "data-identity=\"fruit\""}}}) {
    auto reply = get(start(page.provider));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "text/html; charset=utf-8");
    for (const auto& marker : page.listed) {
      EXPECT_NE(reply->body.find(marker), std::string::npos) << page.provider << " " << marker;
    }
    for (const auto& marker : page.absent) {
      EXPECT_EQ(reply->body.find(marker), std::string::npos) << page.provider << " " << marker;
    }
    // Account 7 can sign in with either provider, so its escaped name has to appear on both pages.
    EXPECT_NE(reply->body.find("Both &lt;&amp;&gt; &quot;Co&quot;"), std::string::npos);
    // Listing the choices issues no ticket, so the callback address must not show up yet.
    EXPECT_EQ(reply->body.find(kCallback), std::string::npos);
  }
}

TEST_F(SignInPageTest, ChoosingAnAccountRedirectsToTheCallbackWithATicket) {
  auto page = get(start("google"));
  // Follows the link as the page gives it instead of building one, so that the escaping of the
  // address is tested along the way.
  const std::string href = hrefOf(page->body, "data-account=\"7\"");
  ASSERT_FALSE(href.empty());

  auto redirect = get(href);

  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  const std::string location = redirect->get_header_value("Location");
  ASSERT_TRUE(location.starts_with(kCallback)) << location;
  const std::string ticket = location.substr(kCallback.size());
  EXPECT_EQ(ticket.size(), 43u);
  // Logging in shows that the ticket stands for the chosen account, not merely that it has the
  // right length.
  EXPECT_EQ(login(ticket)["data"]["credentials"]["account"]["account_id"], 7);
}

TEST_F(SignInPageTest, ChoosingAnIdentityWithoutAccountGivesATicketForIt) {
  auto page = get(start("google"));
  // The space in this uid travels as %20 and must be decoded again before the service can find the
  // identity.
  auto redirect = get(hrefOf(page->body, "data-identity=\"new one\""));
  ASSERT_TRUE(redirect);
  ASSERT_EQ(redirect->status, 302);
  const std::string ticket = redirect->get_header_value("Location").substr(kCallback.size());
  // The ticket itself was accepted: 64002 is the answer for an identity without an account, while
  // an unknown ticket gives 64003.
  EXPECT_EQ(login(ticket)["code"], 64002);
}

TEST_F(SignInPageTest, AnUnknownExpiredOrForeignStartGetsAPlainErrorPage) {
  const std::string apple = start("apple");
  // The state is the last field of the address, so everything after "state=" belongs to it.
  const std::string state = apple.substr(apple.find("state=") + 6);
  // The cases share one start and fail at different steps: a missing state in answer, two choices
  // in choose, and account 99 only when a ticket is asked for. None of them may use the start up.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"unknown state", "/signin/apple?state=nothing"},
      {"no state", "/signin/apple"},
      {"other provider's page", "/signin/google?state=" + state},
      {"unknown provider", "/signin/other?state=" + state},
      {"account of another provider", "/signin/apple/choose?state=" + state + "&account=99"},
      {"no choice", "/signin/apple/choose?state=" + state},
      {"two choices", "/signin/apple/choose?state=" + state + "&account=7&identity=fruit"},
      {"not a number", "/signin/apple/choose?state=" + state + "&account=7x"},
  };
  for (const auto& [name, target] : cases) {
    auto reply = get(target);
    ASSERT_TRUE(reply) << name << ": " << reply.error();
    EXPECT_GE(reply->status, 400) << name;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "text/html; charset=utf-8") << name;
    EXPECT_EQ(reply->body.find("<a "), std::string::npos) << name;
    EXPECT_FALSE(reply->has_header("Location")) << name;
  }
  // The start itself is still good; ten minutes later it has expired.
  EXPECT_EQ(get(apple)->status, 200);
  *offset += 11 * 60 * 1000;
  // The clock is now 660,000 ms past the start, a minute beyond its ten, so the same target that
  // just gave 200 must give 400.
  auto expired = get(apple);
  EXPECT_EQ(expired->status, 400);
  EXPECT_EQ(expired->body.find("data-account"), std::string::npos);
}

}  // namespace
}  // namespace local_service
