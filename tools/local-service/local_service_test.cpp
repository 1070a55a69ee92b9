// The service in-process, seen through cpp-httplib's client: the checks of
// the API, the scripted steps on the wire, the request log and stopping.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace local_service {
namespace {

using namespace std::chrono_literals;
using testing::ServiceFixture;

// The pet list needs a bearer token, while the sign-in start below refuses one; the header cases
// lean on that difference.
const std::string kPets = "/api/v1/desktop/pets/list";
const std::string kStart = "/api/v1/desktop/auth/login/start";
const std::string kAvatar = "/files/demo-avatar.png";

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The last argument turns exceptions off, so a body that is not JSON gives a discarded value
// instead of a parse_error. The result is dereferenced unchecked, so callers assert first that a
// response came.
nlohmann::json envelopeOf(const httplib::Result& result) {
  return nlohmann::json::parse(result->body, nullptr, false);
}

struct Refusal {
  const char* name;
  std::string path;
  // Edits the complete, valid headers in place just before the request is sent, so a case states
  // only what differs from a good request.
  std::function<void(httplib::Headers&)> change;
  std::string body;
  // Expected twice: as the HTTP status and as the "code" in the JSON envelope.
  int status;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

// Starts from a request with good headers and a live token, applies the one change of the case and
// checks status, envelope and headers, so a refusal can be traced to that change.
TEST_P(RefusalTest, IsRefusedWithItsStatusAndReason) {
  ServiceFixture fixture;
  auto session = fixture.service->mintSession(1001);
  auto headers = testing::bearerHeaders(session.accessToken);
  const auto& refusal = GetParam();
  // Must come before the change: the bearerOnSignIn case puts its own Authorization in, and
  // erasing afterwards would remove the very header under test.
  if (refusal.path == kStart) headers.erase("Authorization");
  refusal.change(headers);
  auto result = fixture.post(refusal.path, refusal.body, headers);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, refusal.status);
  EXPECT_EQ(envelopeOf(result)["code"], refusal.status);
  EXPECT_EQ(envelopeOf(result)["message"], refusal.message);
  // get_header_value gives an empty string for an absent header, so this also checks that refusals
  // other than 401 carry no challenge.
  EXPECT_EQ(result->get_header_value("WWW-Authenticate"), refusal.status == 401 ? "Bearer" : "");
  // Refusals set the probe cookie too. A client that sends it back is refused in turn, as the
  // "cookie" case below shows.
  EXPECT_EQ(result->get_header_value("Set-Cookie"), "kelbo_probe=1; Path=/; Secure; HttpOnly");
}

// The lambda keeps the pointer, not a copy, so name must outlive it; the cases pass string
// literals. httplib::Headers compares names without regard to case, and erase removes each value
// stored under the name.
auto without(const char* name) {
  return [name](httplib::Headers& headers) { headers.erase(name); };
}
// Headers is a multimap, so the old value has to go first. With emplace alone the request would
// carry the header twice and could be refused as repeated instead of invalid.
auto replaced(const char* name, std::string value) {
  return [name, value](httplib::Headers& headers) {
    headers.erase(name);
    headers.emplace(name, value);
  };
}
// Keeps what is already there. For x-locale that makes two values, which is how the localeTwice
// case gets its "repeated header" reason; Cookie was not there before.
auto added(const char* name, std::string value) {
  return [name, value](httplib::Headers& headers) { headers.emplace(name, value); };
}
// For cases whose fault lies in the body or the path, so the headers must stay valid.
void unchanged(httplib::Headers&) {}

// The last argument turns each case's name into the test's name. GoogleTest takes only letters,
// digits and underscores there and needs the names to be unique, so a new case must keep to both.
INSTANTIATE_TEST_SUITE_P(
    Api, RefusalTest,
    ::testing::Values(
        // cpp-httplib's client puts in "*/*" and "text/plain" for these two.
        Refusal{"acceptDefault", kPets, without("Accept"), "{}", 400, "invalid header accept"},
        Refusal{"contentTypeDefault", kPets, without("Content-Type"), "{}", 400,
                "invalid header content-type"},
        Refusal{"noVersion", kPets, without("x-app-version"), "{}", 400,
                "missing header x-app-version"},
        Refusal{"noDevice", kPets, without("x-device-id"), "{}", 400, "missing header x-device-id"},
        Refusal{"noLocale", kPets, without("x-locale"), "{}", 400, "missing header x-locale"},
        Refusal{"noPlatform", kPets, without("x-platform"), "{}", 400, "missing header x-platform"},
        Refusal{"noZone", kPets, without("x-zone-id"), "{}", 400, "missing header x-zone-id"},
        Refusal{"acceptText", kPets, replaced("Accept", "text/html"), "{}", 400,
                "invalid header accept"},
        Refusal{"contentTypeCharset", kPets,
                replaced("Content-Type", "application/json; charset=utf-8"), "{}", 400,
                "invalid header content-type"},
        Refusal{"versionTooLong", kPets, replaced("x-app-version", std::string(33, '1')), "{}", 400,
                "invalid header x-app-version"},
        Refusal{"deviceTooLong", kPets, replaced("x-device-id", std::string(65, 'd')), "{}", 400,
                "invalid header x-device-id"},
        Refusal{"localeUpperCase", kPets, replaced("x-locale", "ZH-CN"), "{}", 400,
                "invalid header x-locale"},
        Refusal{"platformLinux", kPets, replaced("x-platform", "linux"), "{}", 400,
                "invalid header x-platform"},
        Refusal{"zoneWithQuote", kPets, replaced("x-zone-id", "Europe/\"Paris"), "{}", 400,
                "invalid header x-zone-id"},
        Refusal{"localeTwice", kPets, added("x-locale", "en"), "{}", 400,
                "repeated header x-locale"},
        Refusal{"cookie", kPets, added("Cookie", "kelbo_probe=1"), "{}", 400,
                "unexpected header cookie"},
        Refusal{"bearerOnSignIn", kStart, added("Authorization", "Bearer x"), "{}", 400,
                "unexpected header authorization"},
        Refusal{"noBearer", kPets, without("Authorization"), "{}", 401, "missing bearer token"},
        Refusal{"basicAuthorization", kPets, replaced("Authorization", "Basic eDp5"), "{}", 401,
                "missing bearer token"},
        Refusal{"unknownBearer", kPets, replaced("Authorization", "Bearer at.unknown"), "{}", 401,
                "invalid or expired token"},
        Refusal{"bodyArray", kPets, unchanged, "[1]", 400, "body must be a JSON object"},
        Refusal{"bodyNotJson", kPets, unchanged, "{", 400, "body must be a JSON object"},
        Refusal{"bodyEmpty", kPets, unchanged, "", 400, "body must be a JSON object"},
        Refusal{"unknownEndpoint", "/api/v1/desktop/nothing", unchanged, "{}", 404,
                "no such endpoint"}),
    [](const auto& info) { return std::string(info.param.name); });

// The requests carry no bearer token, yet the answer is 405 and not 401, so the method is judged
// before the token.
TEST(ServiceChecks, AnswersOnlyPostUnderTheApi) {
  ServiceFixture fixture;
  for (const char* method : {"GET", "PUT", "DELETE", "PATCH"}) {
    // Built by hand because the method is a variable here; send() takes it from the request.
    httplib::Request request;
    request.method = method;
    request.path = kPets;
    request.headers = testing::apiHeaders();
    if (std::string(method) != "GET") request.body = "{}";
    auto result = fixture.client->send(request);
    ASSERT_TRUE(result) << method;
    EXPECT_EQ(result->status, 405) << method;
    EXPECT_EQ(result->get_header_value("Allow"), "POST");
  }
}

// Asks for an endpoint that does not exist, so the status tells how the token fared: 404 means it
// was accepted and the request went on to routing, 401 means it was refused.
TEST(ServiceChecks, ExpiredAndRevokedTokensAreUnauthorized) {
  ServiceFixture fixture;
  auto first = fixture.service->mintSession(1001);
  auto second = fixture.service->mintSession(1002);
  auto statusWith = [&](const MintedSession& session) {
    return fixture
        .post("/api/v1/desktop/nothing", "{}", testing::bearerHeaders(session.accessToken))
        ->status;
  };
  EXPECT_EQ(statusWith(first), 404);
  // Revoking is limited to the sessions of 1001; the token minted for 1002 must go on working.
  fixture.service->revokeSessions(1001);
  EXPECT_EQ(statusWith(first), 401);
  EXPECT_EQ(statusWith(second), 404);
  // Expires the tokens that exist at this moment. One minted afterwards for the same 1002 is good
  // again, as the last check shows.
  fixture.service->expireAccessTokens();
  EXPECT_EQ(statusWith(second), 401);
  EXPECT_EQ(statusWith(fixture.service->mintSession(1002)), 404);
}

TEST(ServiceChecks, BodiesOverTheLimitGet413) {
  ServiceFixture fixture;
  // 1 << 20 is 1048576 bytes. A body of exactly this size is still taken and gets the plain 404 of
  // an unknown path; one byte more gets 413.
  const size_t limit = 1 << 20;
  auto atLimit = fixture.client->Post("/upload", std::string(limit, 'a'), "text/plain");
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->status, 404);
  auto over = fixture.client->Post("/upload", std::string(limit + 1, 'a'), "text/plain");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  // A chunked body has no length to check up front; it is cut at the limit.
  auto chunked = fixture.client->Post(
      "/upload",
      [](size_t offset, httplib::DataSink& sink) {
        std::string piece(64 * 1024, 'b');
        // The offset is what has been sent so far. Pieces of 65536 bytes go out at offsets 0,
        // 65536 and so on up to 1048576, the seventeenth piece, which makes 1114112 bytes in all.
        // With < instead of <= the body would end exactly at the limit and not be too long.
        if (offset <= (1 << 20)) return sink.write(piece.data(), piece.size());
        sink.done();
        return true;
      },
      "text/plain");
  // The service may close the connection while the client still sends, so
  // the client may see no answer at all; the log says what the service did.
  if (chunked) {
    EXPECT_EQ(chunked->status, 413);
  }
  auto log = fixture.service->requests();
  // Fatal on a mismatch, because the lines below index the three entries.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].body.size(), limit);
  EXPECT_EQ(log[1].status, 413);
  // This body announced its length, so it was refused without being stored. The chunked one may
  // have left a part in the log, but no more than the limit.
  EXPECT_TRUE(log[1].body.empty());
  EXPECT_EQ(log[2].status, 413);
  EXPECT_LE(log[2].body.size(), limit);
}

TEST(ServiceFiles, ServesTheWorldsFilesOnly) {
  ServiceFixture fixture;
  auto avatar = fixture.client->Get(kAvatar);
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->status, 200);
  EXPECT_EQ(avatar->get_header_value("Content-Type"), "image/png");
  // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(avatar->body.substr(1, 3), "PNG");
  // Three ways to miss: a name that is not among the served files, a climb out of the folder with
  // "..", and a path outside the served prefixes.
  for (const char* path : {"/files/world.json", "/files/../world/world.json", "/elsewhere"}) {
    auto result = fixture.client->Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404) << path;
  }
}

// Pictures carry what a picture host sends, so that a client's HTTP cache
// can keep them: freshness and a validator that a current copy is told of.
TEST(ServiceFiles, PicturesCarryCacheHeadersAndAValidator) {
  ServiceFixture fixture;
  auto avatar = fixture.client->Get(kAvatar);
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar->get_header_value("Cache-Control"), "public, max-age=3600");
  const std::string tag = avatar->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  // The tag goes back exactly as received, its quotes included, since they are part of an ETag's
  // syntax. A match gives 304 with no body but with the tag repeated.
  auto current = fixture.client->Get(kAvatar, httplib::Headers{{"If-None-Match", tag}});
  ASSERT_TRUE(current);
  EXPECT_EQ(current->status, 304);
  EXPECT_TRUE(current->body.empty());
  EXPECT_EQ(current->get_header_value("ETag"), tag);
  // A validator that does not match must bring the whole picture again, not a 304.
  auto other = fixture.client->Get(kAvatar, httplib::Headers{{"If-None-Match", "\"old\""}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_EQ(other->body, avatar->body);
}

// An update built while the service runs is offered without a restart:
// the world's updates folder is read at each request, and only its own
// files are reachable through it.
TEST(ServiceFiles, ServesUpdatesPublishedAfterTheStart) {
  // A private copy, since the test deletes and adds files in it. It is declared before the fixture
  // and so is destroyed after the service that reads from it.
  testing::TemporaryFolder world;
  std::filesystem::copy(testing::defaultWorld(), world.path(),
                        std::filesystem::copy_options::recursive);
  // Makes the first request a sure miss whether or not the default world has updates; remove_all
  // does not mind a folder that is absent.
  std::filesystem::remove_all(world.path() / "updates");
  Options options;
  options.world = world.path();
  ServiceFixture fixture(options);
  EXPECT_EQ(fixture.client->Get("/updates/feed")->status, 404);

  std::filesystem::create_directories(world.path() / "updates");
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the request below reads it.
  std::ofstream(world.path() / "updates" / "feed") << "signed feed";
  auto feed = fixture.client->Get("/updates/feed");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->status, 200);
  EXPECT_EQ(feed->body, "signed feed");
  // By now the folder exists, so these are not refused for its absence. They ask for the folder
  // itself, climb out with a plain ".." and with its percent-encoded form %2e%2e, and treat the
  // file as a folder.
  for (const char* path :
       {"/updates/", "/updates/../world.json", "/updates/%2e%2e/world.json", "/updates/feed/x"}) {
    auto result = fixture.client->Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404) << path;
  }
}

TEST(ServiceLog, RecordsRequestsWithLowerCaseHeaderNames) {
  std::vector<std::string> lines;
  // The callback can run on the service's threads while the test reads lines, so both sides lock.
  // The vector and the mutex are declared before the fixture so that they outlive the service that
  // calls back into them.
  std::mutex linesMutex;
  Options options;
  options.logLine = [&](const std::string& line) {
    std::lock_guard lock(linesMutex);
    lines.push_back(line);
  };
  ServiceFixture fixture(options);
  {
    // The start's own line: the sessions it found in its state folder.
    std::lock_guard lock(linesMutex);
    lines.clear();
  }
  auto session = fixture.service->mintSession(1001);
  fixture.post(kPets + "?page=2", R"({"secret":"body"})",
               testing::bearerHeaders(session.accessToken));
  // Matches on kPets without "?page=2", because the log keeps the query apart from the path.
  ASSERT_TRUE(fixture.service->waitForRequests(1, kPets, 5s));
  auto log = fixture.service->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, kPets);
  EXPECT_EQ(log[0].query, "page=2");
  EXPECT_EQ(log[0].body, R"({"secret":"body"})");
  // The pet list refuses a body without its cursor and limit.
  EXPECT_EQ(log[0].status, 400);
  EXPECT_EQ(log[0].header("x-zone-id"), "America/Sao_Paulo");
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + session.accessToken);
  // cpp-httplib's server adds such entries of its own to a request's headers; the log must hold
  // only what the client sent.
  EXPECT_FALSE(log[0].header("REMOTE_ADDR"));
  for (const auto& [name, value] : log[0].headers) EXPECT_EQ(name, lowerCase(name));
  std::lock_guard lock(linesMutex);
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 looks only at the start, so a result of 0 means "begins with". The
  // status follows the path directly, which also shows that the query is left out of the line.
  EXPECT_EQ(lines[0].rfind("POST /api/v1/desktop/pets/list 400 ", 0), 0u) << lines[0];
  // One sample each of what must stay out of the line: the token, a header's value and the body.
  for (const auto& secret : {session.accessToken, std::string("America"), std::string("secret")}) {
    EXPECT_EQ(lines[0].find(secret), std::string::npos) << lines[0];
  }
  // A zero timeout makes this a question instead of a wait: with one request logged, asking for
  // two fails at once.
  EXPECT_FALSE(fixture.service->waitForRequests(2, "", 0ms));
}

// What a client saw of one reply: its pieces as they arrived and whether it
// ended cleanly.
struct Received {
  httplib::Error error = httplib::Error::Success;
  // Stays 0 when the connection ends before a response head arrives, as with a dropped request.
  int status = 0;
  httplib::Headers headers;
  std::vector<std::string> pieces;
  std::chrono::steady_clock::duration elapsed{};

  // Gives the first value, or an empty string when there is none. It cannot tell an absent header
  // from an empty one, so a test for absence counts in headers instead.
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }

  std::string body() const {
    std::string all;
    for (const auto& piece : pieces) all += piece;
    return all;
  }
};

// Uses the streaming form of Get, so that whatever arrived before a failure is kept; the plain
// form would lose it with the response. The handlers can capture by reference because Get returns
// only when the exchange is over.
Received fetch(httplib::SSLClient& client, const std::string& path) {
  Received received;
  auto started = std::chrono::steady_clock::now();
  auto result = client.Get(
      path,
      [&](const httplib::Response& response) {
        received.status = response.status;
        received.headers = response.headers;
        return true;
      },
      [&](const char* data, size_t length) {
        // Copied at once, since the buffer belongs to the client and is valid only during the
        // call. Returning false from either handler would cancel the request.
        received.pieces.emplace_back(data, length);
        return true;
      });
  received.elapsed = std::chrono::steady_clock::now() - started;
  received.error = result.error();
  return received;
}

class ScriptedStepTest : public ::testing::Test {
 protected:
  // The step has to be queued before the request goes out, or the request would get the normal
  // answer. Nothing is served at /raw itself, so an unscripted request there gives 404.
  Received fetchWith(Step step, const std::string& path = "/raw") {
    fixture.service->script(path, std::move(step));
    return fetch(*fixture.client, path);
  }
  // GoogleTest builds a new object for each test, so steps and log entries do not carry over from
  // one test to the next.
  ServiceFixture fixture;
};

// Steps for a path are used up in the order they were queued: the first request gets 503, the
// second takes the pass step and gets the normal 404, and the third finds the queue empty and gets
// 404 as well.
TEST_F(ScriptedStepTest, RepliesInOrderThenAnswersNormally) {
  fixture.service->script("/raw", Step::reply(503, "busy", {{"Retry-After", "7"}}));
  fixture.service->script("/raw", Step::pass());
  auto first = fetch(*fixture.client, "/raw");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body(), "busy");
  EXPECT_EQ(first.header("Retry-After"), std::string("7"));
  EXPECT_EQ(fetch(*fixture.client, "/raw").status, 404);
  EXPECT_EQ(fetch(*fixture.client, "/raw").status, 404);
  fixture.service->script("/raw", Step::reply(500, ""));
  // Discards the 500 queued just above before a request could take it.
  fixture.service->clearScript();
  EXPECT_EQ(fetch(*fixture.client, "/raw").status, 404);
}

TEST_F(ScriptedStepTest, EnvelopeStepsCarryCodeAndData) {
  auto success = fetchWith(Step::success(R"({"pets":[1]})"));
  // Both sides are parsed so that key order and spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(success.body()),
            nlohmann::json::parse(R"({"code":0,"message":"ok","data":{"pets":[1]}})"));
  // The code is given as text but must arrive as a JSON number. The HTTP status stays 200, so a
  // client learns of the error only from the envelope.
  auto business = fetchWith(Step::businessError("64001", "try later"));
  EXPECT_EQ(business.status, 200);
  EXPECT_EQ(nlohmann::json::parse(business.body())["code"], 64001);
  auto expired = fetchWith(Step::expiredToken());
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.header("WWW-Authenticate"), std::string("Bearer error=\"invalid_token\""));
}

TEST_F(ScriptedStepTest, RedirectIsAnsweredNotFollowed) {
  // If the client followed the redirect, the caller would see the outcome at port 1 instead of the
  // 307 and its Location.
  auto redirect = fetchWith(Step::redirect(307, "https://127.0.0.1:1/elsewhere"));
  EXPECT_EQ(redirect.status, 307);
  EXPECT_EQ(redirect.header("Location"), std::string("https://127.0.0.1:1/elsewhere"));
  EXPECT_EQ(fixture.service->requests().size(), 1u);
}

TEST_F(ScriptedStepTest, DropClosesWithoutAnswer) {
  auto dropped = fetchWith(Step::drop());
  EXPECT_NE(dropped.error, httplib::Error::Success);
  EXPECT_EQ(dropped.status, 0);
  // A request that got no answer is still logged, with status 0. The next line shows that only
  // that connection was lost: the service goes on answering.
  EXPECT_EQ(fixture.service->requests().at(0).status, 0);
  EXPECT_EQ(fetch(*fixture.client, kAvatar).status, 200);
}

TEST_F(ScriptedStepTest, ChunkedBodyHasNoLength) {
  auto step = Step::reply(200, std::string(100, 'c'));
  step.chunked = true;
  // 100 bytes in chunks of 30 make 30, 30, 30 and 10, so the last, shorter chunk is covered too.
  step.chunkSize = 30;
  auto chunked = fetchWith(step);
  EXPECT_EQ(chunked.error, httplib::Error::Success);
  EXPECT_EQ(chunked.body(), std::string(100, 'c'));
  EXPECT_EQ(chunked.header("Transfer-Encoding"), std::string("chunked"));
  // Counted, because header() would give an empty string for a missing header and for an empty one
  // alike.
  EXPECT_EQ(chunked.headers.count("Content-Length"), 0u);
}

TEST_F(ScriptedStepTest, TrickleSendsPiecesApart) {
  auto step = Step::reply(200, "aaaabbbbccccdddd");
  step.chunkSize = 4;
  step.trickle = 30ms;
  auto trickled = fetchWith(step);
  EXPECT_EQ(trickled.error, httplib::Error::Success);
  // Each piece is a TLS record of its own, so the client reads them apart.
  EXPECT_EQ(trickled.pieces, (std::vector<std::string>{"aaaa", "bbbb", "cccc", "dddd"}));
  // Four pieces have three pauses between them, so at least 90 ms. There is no upper bound, as a
  // slow machine may take longer.
  EXPECT_GE(trickled.elapsed, 3 * 30ms);
}

struct Cut {
  const char* name;
  bool chunked;
  // The Content-Length to send in place of the body's true length.
  std::optional<size_t> announced;
  // The number of body bytes after which sending stops. Zero is a real value here, a reply with no
  // body bytes at all, and differs from nullopt, which sends everything.
  std::optional<size_t> truncateAfter;
  std::string expectedBody;
  // Whether the client takes the reply for complete, that is, ends without an error.
  bool ends;
};

void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.name; }

class CutBodyTest : public ::testing::TestWithParam<Cut> {};

TEST_P(CutBodyTest, ClientSeesExactlyTheBytesSent) {
  ServiceFixture fixture;
  const auto& cut = GetParam();
  auto step = Step::reply(200, "0123456789");
  step.chunked = cut.chunked;
  step.announcedLength = cut.announced;
  step.truncateAfter = cut.truncateAfter;
  fixture.service->script("/raw", step);
  auto received = fetch(*fixture.client, "/raw");
  EXPECT_EQ(received.body(), cut.expectedBody);
  EXPECT_EQ(received.error == httplib::Error::Success, cut.ends);
  if (cut.announced) {
    EXPECT_EQ(received.header("Content-Length"), std::to_string(*cut.announced));
  }
}

// The body has ten bytes. Announcing 25 leaves the client waiting for 15 that never come, so it
// fails; announcing 4 makes it stop contentedly after "0123". Cut after 6, the plain reply is 4
// bytes short of its length and the chunked one lacks its final chunk, so both end in an error.
INSTANTIATE_TEST_SUITE_P(
    Steps, CutBodyTest,
    ::testing::Values(Cut{"announcedLonger", false, 25, std::nullopt, "0123456789", false},
                      Cut{"announcedShorter", false, 4, std::nullopt, "0123", true},
                      Cut{"truncated", false, std::nullopt, 6, "012345", false},
                      Cut{"truncatedChunked", true, std::nullopt, 6, "012345", false},
                      Cut{"truncatedToNothing", false, std::nullopt, 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedStepTest, DelayHoldsTheReplyBack) {
  auto step = Step::reply(200, "late");
  step.delay = 150ms;
  auto delayed = fetchWith(step);
  EXPECT_EQ(delayed.body(), "late");
  // The clock in fetch starts before the request is sent, so the elapsed time includes the whole
  // delay.
  EXPECT_GE(delayed.elapsed, 150ms);
}

TEST_F(ScriptedStepTest, GateHoldsUntilReleased) {
  auto gate = std::make_shared<Gate>();
  auto step = Step::reply(200, "opened");
  step.gate = gate;
  fixture.service->script("/raw", step);
  // launch::async is needed: under the default policy the fetch could be put off until get(), and
  // then no request would ever reach the gate.
  auto reply = std::async(std::launch::async, [&] { return fetch(*fixture.client, "/raw"); });
  // Waits until the request is really at the gate. Otherwise the next check could pass just
  // because the request had not arrived yet.
  ASSERT_TRUE(gate->waitUntilHeld(5s));
  EXPECT_EQ(reply.wait_for(100ms), std::future_status::timeout);
  // A held request is already in the log, although it has had no answer.
  EXPECT_TRUE(fixture.service->waitForRequests(1, "/raw", 0ms));
  // Must come before get(), which would otherwise block on a reply that is still held.
  gate->release();
  EXPECT_EQ(reply.get().body(), "opened");
}

TEST_F(ScriptedStepTest, ReleaseBeforeArrivalPassesAtOnce) {
  auto gate = std::make_shared<Gate>();
  gate->release();
  auto step = Step::reply(200, "open");
  step.gate = gate;
  EXPECT_EQ(fetchWith(step).body(), "open");
  // The gate stays open once released; the request that passed through did not use the release up.
  EXPECT_TRUE(gate->wait(0ms));
}

TEST_F(ScriptedStepTest, StopEndsHeldRequests) {
  auto gate = std::make_shared<Gate>();
  auto step = Step::reply(200, "never");
  step.gate = gate;
  fixture.service->script("/raw", step);
  auto reply = std::async(std::launch::async, [&] { return fetch(*fixture.client, "/raw"); });
  ASSERT_TRUE(gate->waitUntilHeld(5s));
  // Called while the gate is still closed and is never released, so stop() itself has to end the
  // held request. The client then sees an error, not the scripted body.
  fixture.service->stop();
  EXPECT_NE(reply.get().error, httplib::Error::Success);
  // A repeated stop must return as well.
  fixture.service->stop();
}

// cpp-httplib ignores a stop that comes before its loop runs; stop() must
// still return, and afterwards nothing answers on the service's port.
TEST(ServiceLifetime, StopsRightAfterStart) {
  testing::TemporaryFolder state;
  // Whether stop() gets in before the loop runs is a matter of timing, so one run proves little;
  // the repeats give the race more chances to show.
  for (int run = 0; run < 20; ++run) {
    Options options;
    options.world = testing::defaultWorld();
    options.state = state.path();
    auto service = Service::start(options);
    service->stop();
    // The port and the CA's path are still read from the stopped service. A Connection error means
    // that no connection was made at all, as opposed to one that was accepted and then failed.
    auto client = testing::makeClient(service->port(), service->caPath());
    EXPECT_EQ(client->Get("/").error(), httplib::Error::Connection) << "run " << run;
  }
}

// A pass step takes its content from the normal answer and its framing from the step, so the
// picture arrives chunked but byte for byte the same.
TEST_F(ScriptedStepTest, PassShapesTheNormalAnswer) {
  auto step = Step::pass();
  step.chunked = true;
  step.chunkSize = 50;
  auto avatar = fetchWith(step, kAvatar);
  EXPECT_EQ(avatar.status, 200);
  // The step was used up by the first fetch, so this second request gets the unshaped picture to
  // compare with.
  EXPECT_EQ(avatar.body(), fixture.client->Get(kAvatar)->body);
  EXPECT_EQ(avatar.header("Transfer-Encoding"), std::string("chunked"));
}

TEST_F(ScriptedStepTest, ApiStepsWaitForARequestThatPassesTheChecks) {
  fixture.service->script(kPets, Step::reply(500, R"({"code":1})"));
  auto headers = testing::apiHeaders();
  // Refused for want of a token before the script is consulted, so the queued 500 is still there
  // for the next request.
  EXPECT_EQ(fixture.post(kPets, "{}", headers)->status, 401);
  headers.emplace("Authorization", "Bearer " + fixture.service->mintSession(1002).accessToken);
  EXPECT_EQ(fixture.post(kPets, "{}", headers)->status, 500);
  // The step is spent now, so the pet list itself answers and refuses a body without its cursor
  // and limit.
  EXPECT_EQ(fixture.post(kPets, "{}", headers)->status, 400);
}

}  // namespace
}  // namespace local_service
