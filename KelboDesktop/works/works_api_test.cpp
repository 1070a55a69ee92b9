// The works client over real HTTPS: the REST client and the real transport
// against the local service on loopback, with a world whose demo account
// has long lists. What reaches the wire is read from the service's log.
#include "works/works_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "account/api_client_fixture.h"
#include "account/https_transport.h"
#include "build_paths.h"
#include "local_service.h"
#include "testing/event_loop.h"
#include "works/works_session.h"

namespace works {
namespace {

namespace fs = std::filesystem;
using account::fixture::errorOf;
using account::fixture::HeldCredentials;
using engine_bridge::APIError;
using local_service::Step;
using platform::json::Json;
using testing_support::finish;
using testing_support::settle;
using Kind = APIError::Kind;

// The last test names the same account as the string 1001 when it configures its session.
constexpr int64_t kDemoAccount = 1001;
// Neither count is a multiple of the page size of 20, so the walks below end on a partly filled
// page: 430 is 21 full pages and 10 more, 310 is 15 and 10.
constexpr int kCreations = 430;
constexpr int kPosts = 310;

TEST(WorksContinuationTest, TheCursorRuleCountsUTF8Bytes) {
  const std::string threeBytes = "\xe3\x81\x82";  // one character of three bytes
  std::string multibyte4096;
  // 1365 characters of 3 bytes are 4095 bytes; the single letter added next brings the text to
  // exactly the limit of 4096.
  for (int i = 0; i < 1365; ++i) multibyte4096 += threeBytes;
  multibyte4096 += "a";
  std::string multibyte6000;
  // 2000 characters are 6000 bytes: under the limit if characters were counted, over it in bytes.
  for (int i = 0; i < 2000; ++i) multibyte6000 += threeBytes;
  struct Case {
    const char* name;
    std::optional<bool> hasMore;
    std::optional<std::string> cursor;
    bool fails;
    // Compared only in the cases that do not fail.
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {"no more, with a cursor", false, "c1", false, std::nullopt},
      {"has_more absent", std::nullopt, "c1", false, std::nullopt},
      {"more with a cursor", true, "c1", false, "c1"},
      {"opaque: spaces stay", true, " c 1 ", false, " c 1 "},
      {"more without a cursor", true, std::nullopt, true, std::nullopt},
      {"more with an empty cursor", true, "", true, std::nullopt},
      {"4096 bytes", true, std::string(4096, 'x'), false, std::string(4096, 'x')},
      {"4097 bytes", true, std::string(4097, 'x'), true, std::nullopt},
      {"4096 bytes of multibyte text", true, multibyte4096, false, multibyte4096},
      {"2000 characters of 6000 bytes", true, multibyte6000, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      try {
        nextCursor(c.hasMore, c.cursor);
        // Reached only when nothing was thrown. The failure is recorded without leaving the loop,
        // so the remaining cases still run.
        ADD_FAILURE() << "accepted";
      } catch (const APIError& error) {
        EXPECT_EQ(error, APIError(Kind::invalidResponse));
      }
    } else {
      EXPECT_EQ(nextCursor(c.hasMore, c.cursor), c.next);
    }
  }
}

// One service runs for the whole suite, while each test gets its own session token, transport and
// client. Since the service outlives the tests, SetUp() has to clear what the last one left there:
// scripted replies are dropped, and the length of the request log is noted so that sent() can skip
// the older entries.
class WorksAPITest : public ::testing::Test {
 protected:
  // A world of the default accounts whose demo account has long lists.
  static void SetUpTestSuite() {
    // The process id keeps two runs at the same time out of each other's directory.
    root_ = new fs::path(fs::temp_directory_path() / ("works-api-" + std::to_string(::getpid())));
    const fs::path world = *root_ / "world";
    fs::create_directories(world / "works");
    for (const char* name : {"world.json", "demo-avatar.png"}) {
      fs::copy_file(fs::path(KELBO_LOCAL_SERVICE_WORLD) / name, world / name);
    }
    std::ofstream(world / "works" / "still.png") << "png";
    // One post is written by hand, so that its id is known to the tests, and 309 are generated,
    // which together make the 310 of kPosts.
    std::ofstream(world / "works.json")
        << Json{{"accounts",
                 {{{"id", kDemoAccount},
                   {"posts",
                    {{{"id", "p-first"}, {"display", {{"create_time_ms", 1700000000000}}}}}},
                   {"generated", {{"creations", kCreations}, {"posts", kPosts - 1}}}}}}}
               .dump();
    local_service::Options options;
    options.world = world;
    options.state = *root_ / "state";
    options.logLine = [](const std::string&) {};
    // Held as a raw pointer because it is shared through a static member; TearDownTestSuite()
    // deletes it.
    service_ = local_service::Service::start(std::move(options)).release();
  }
  static void TearDownTestSuite() {
    // The service goes before the directory, since its world and state lie in there.
    delete service_;
    fs::remove_all(*root_);
    delete root_;
  }

  void SetUp() override {
    service_->clearScript();
    logged_ = service_->requests().size();
    credentials.token = service_->mintSession(kDemoAccount).accessToken;
    // Runs when the client asks for new credentials. It mints another session for the same
    // account, so the retried request sees the same lists.
    credentials.refresher = [] { return service_->mintSession(kDemoAccount).accessToken; };
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities with the service's own, without which its certificate would
    // not verify.
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    transport = std::make_unique<account::URLSessionTransport>(tls);
    client = std::make_unique<account::APIClient>(
        service_->origin(), *transport, credentials,
        account::fixture::fixedContext(account::fixture::signedInContext()), [](auto&, auto&) {});
    api = std::make_unique<WorksAPI>(*client);
  }
  void TearDown() override { client->close(); }

  // What reached the service during this test.
  std::vector<local_service::LoggedRequest> sent() const {
    const auto all = service_->requests();
    // The log only grows during a test, so everything past the noted length belongs to it.
    return {all.begin() + static_cast<ptrdiff_t>(logged_), all.end()};
  }

  static local_service::Service* service_;
  static fs::path* root_;
  size_t logged_ = 0;
  // Members are destroyed in reverse order: api goes before the client it refers to, and the
  // client before the transport and credentials it was built over.
  HeldCredentials credentials;
  std::unique_ptr<account::URLSessionTransport> transport;
  std::unique_ptr<account::APIClient> client;
  std::unique_ptr<WorksAPI> api;
};

local_service::Service* WorksAPITest::service_ = nullptr;
fs::path* WorksAPITest::root_ = nullptr;

// Makes seven calls and compares the log with them in order, so an additional or missing request
// fails the test as well as a wrong body.
TEST_F(WorksAPITest, EachEndpointSendsItsExactBody) {
  const auto all = finish(api->creations(CreationFilter::all, std::nullopt));
  // The cursor is dereferenced below, so the test has to stop here without one.
  ASSERT_TRUE(all.cursor);
  EXPECT_EQ(all.items.size(), 20u);
  finish(api->creations(CreationFilter::all, all.cursor));
  finish(api->creations(CreationFilter::actions, std::nullopt));
  finish(api->creations(CreationFilter::outfits, std::nullopt));
  const auto posts = finish(api->posts(std::nullopt));
  ASSERT_TRUE(posts.cursor);
  EXPECT_EQ(posts.items.front().id, "p-first");
  finish(api->posts(posts.cursor));
  EXPECT_EQ(finish(api->post("p-first")).id, "p-first");

  // The bodies are compared as parsed JSON, so the order of members does not matter, but a cursor
  // sent as null where none is listed would fail.
  const struct {
    const char* path;
    Json body;
  } expected[] = {
      {kCreationsPath, {{"type", 0}, {"limit", 20}}},
      {kCreationsPath, {{"type", 0}, {"limit", 20}, {"cursor", *all.cursor}}},
      {kCreationsPath, {{"type", 1}, {"limit", 20}}},
      {kCreationsPath, {{"type", 2}, {"limit", 20}}},
      {kPostsPath, {{"limit", 20}}},
      {kPostsPath, {{"limit", 20}, {"cursor", *posts.cursor}}},
      {kPostPath, {{"post_id", "p-first"}}},
  };
  const auto requests = sent();
  // Stops the test on a mismatch, because the loop indexes expected by the number of requests.
  ASSERT_EQ(requests.size(), std::size(expected));
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, expected[i].path);
    EXPECT_EQ(requests[i].query, "");
    EXPECT_EQ(Json::parse(requests[i].body), expected[i].body);
    EXPECT_EQ(requests[i].status, 200);
    EXPECT_EQ(requests[i].header("authorization"), "Bearer " + *credentials.token);
    EXPECT_EQ(requests[i].header("content-type"), "application/json");
    EXPECT_EQ(requests[i].header("accept"), "application/json");
    EXPECT_EQ(requests[i].header("x-platform"), "macos");
  }
}

// Follows the cursors of all three filters and of the posts until none is returned, then checks
// both the number of distinct items and the number of pages.
TEST_F(WorksAPITest, ListsAreWalkedToTheirEnd) {
  struct Case {
    // Empty stands for the posts list, which takes no filter.
    std::optional<CreationFilter> filter;
    size_t count;
  };
  for (const Case& c :
       {Case{CreationFilter::all, kCreations}, Case{CreationFilter::actions, kCreations / 2},
        Case{CreationFilter::outfits, kCreations / 2}, Case{std::nullopt, kPosts}}) {
    SCOPED_TRACE(c.count);
    // A set, so an item repeated on two pages counts once and leaves the total short.
    std::set<std::string> ids;
    std::optional<std::string> cursor;
    size_t pages = 0;
    // The first round goes without a cursor and so asks for the first page. The limit of 100 pages
    // ends the walk if the cursors never run out; the longest list here needs 22.
    do {
      if (c.filter) {
        auto page = finish(api->creations(*c.filter, cursor));
        for (const auto& item : page.items) ids.insert(item.identity());
        cursor = page.cursor;
      } else {
        auto page = finish(api->posts(cursor));
        for (const auto& item : page.items) ids.insert(item.id);
        cursor = page.cursor;
      }
      ++pages;
    } while (cursor && pages < 100);
    EXPECT_EQ(ids.size(), c.count);
    // Rounds up to whole pages: 430 gives 449 / 20 = 22, 215 gives 234 / 20 = 11 and 310 gives 329
    // / 20 = 16.
    EXPECT_EQ(pages, (c.count + 19) / 20);
  }
}

TEST_F(WorksAPITest, AnExpiredTokenIsRefreshedOnceAndTheRequestRetried) {
  // Copied now, because the refresh replaces the token and the first request has to be checked
  // against the old one.
  const std::string before = *credentials.token;
  service_->expireAccessTokens();
  const auto page = finish(api->posts(std::nullopt));
  EXPECT_EQ(page.items.size(), 20u);
  EXPECT_EQ(credentials.refreshes, 1);
  const auto requests = sent();
  // Exactly two: the refused request and its single retry.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].status, 401);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + before);
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(requests[1].header("authorization"), "Bearer " + *credentials.token);
  // The body is encoded once before sending, so the retry carries the same text.
  EXPECT_EQ(requests[0].body, requests[1].body);
}

// Scripts one reply per case and checks what the client makes of it. Creations are paged by
// members beside the items and posts only by continuation, which is why the cursor named top is
// ignored. A single creation that cannot be decoded fails the whole page instead of being left
// out.
TEST_F(WorksAPITest, RepliesAreReadByTheirOwnRules) {
  struct Case {
    const char* name;
    const char* path;
    std::string data;
    std::optional<Kind> fails;
    size_t items;
    std::optional<std::string> cursor;
  };
  const Case cases[] = {
      {"creations without items", kCreationsPath, R"({"has_more":false})", std::nullopt, 0,
       std::nullopt},
      {"creations with items null", kCreationsPath,
       R"({"items":null,"has_more":true,"next_cursor":"n"})", std::nullopt, 0, "n"},
      {"no more ignores the cursor", kCreationsPath,
       R"({"items":[{"id":"a","type":1}],"has_more":false,"next_cursor":"n"})", std::nullopt, 1,
       std::nullopt},
      {"more without a cursor", kCreationsPath,
       R"({"items":[{"id":"a","type":1}],"has_more":true})", Kind::invalidResponse, 0,
       std::nullopt},
      {"one bad creation", kCreationsPath,
       R"({"items":[{"id":"a","type":1},{"id":"b","type":"2"}],"has_more":false})",
       Kind::invalidResponse, 0, std::nullopt},
      {"posts without continuation", kPostsPath,
       R"({"items":[{"id":"p"}],"has_more":true,"next_cursor":"top"})", std::nullopt, 1,
       std::nullopt},
      {"posts with continuation", kPostsPath,
       R"({"items":[],"continuation":{"has_more":true,"next_cursor":"c"}})", std::nullopt, 0, "c"},
      {"posts with an empty continuation cursor", kPostsPath,
       R"({"continuation":{"has_more":true,"next_cursor":""}})", Kind::invalidResponse, 0,
       std::nullopt},
      {"data null", kPostsPath, "null", Kind::invalidResponse, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->script(c.path, Step::success(c.data));
    std::optional<APIError> error;
    // These keep their starting values when the call throws, which is why the failing cases expect
    // no items and no cursor.
    size_t items = 0;
    std::optional<std::string> cursor;
    try {
      if (std::string(c.path) == kPostsPath) {
        auto page = finish(api->posts(std::nullopt));
        items = page.items.size();
        cursor = page.cursor;
      } else {
        auto page = finish(api->creations(CreationFilter::all, std::nullopt));
        items = page.items.size();
        cursor = page.cursor;
      }
    } catch (const APIError& thrown) {
      error = thrown;
    }
    EXPECT_EQ(error.has_value(), c.fails.has_value()) << (error ? error->what() : "");
    // Both are checked before being dereferenced; a case where only one is set has already been
    // reported above.
    if (error && c.fails) {
      EXPECT_EQ(error->kind(), *c.fails);
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(cursor, c.cursor);
  }
}

// A reply that decodes well is still refused unless its post has the very id that was asked for.
TEST_F(WorksAPITest, APostCountsOnlyWithTheAskedId) {
  // The first case carries content as a complete post would, so only its id can be the reason for
  // the refusal.
  const struct {
    const char* name;
    std::string data;
  } refused[] = {
      {"another id", R"({"post":{"id":"p-other","content":{"elements":[{"text":"t"}]}}})"},
      {"an id of another case", R"({"post":{"id":"P-FIRST"}})"},
      {"no post", R"({})"},
      {"post null", R"({"post":null})"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Needed because the service has a real p-first and would otherwise answer with it.
    service_->script(kPostPath, Step::success(c.data));
    EXPECT_EQ(errorOf(api->post("p-first")), APIError(Kind::invalidResponse));
  }
  // The service's own refusal passes through unchanged.
  const auto missing = errorOf(api->post("nope"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status(), 404);
  EXPECT_EQ(missing->businessCode(), "40400");
  // The client checks the cursors it receives, not those it is given, so this one reaches the
  // service and the refusal comes from there.
  const auto badCursor = errorOf(api->posts("posts.1001.999"));
  ASSERT_TRUE(badCursor);
  EXPECT_EQ(badCursor->status(), 400);
  EXPECT_EQ(badCursor->businessCode(), "40000");
}

TEST_F(WorksAPITest, DeepNestingInAnIgnoredMemberIsAnInvalidResponse) {
  // Just under the 2 MiB cap: one item whose ignored member nests a
  // million levels deep.
  const size_t depth = (2 * 1024 * 1024 - 200) / 2;
  // depth is (2097152 - 200) / 2 = 1048476, so the brackets take 2096952 bytes and 200 are left
  // for the item and the envelope around them.
  std::string data = R"({"items":[{"id":"a","type":1,"ignored":)";
  data += std::string(depth, '[') + std::string(depth, ']');
  data += R"(}],"has_more":false})";
  // Written as text: a parser that recursed would overflow here too.
  service_->script(kCreationsPath,
                   Step::reply(200, R"({"code":0,"message":"ok","data":)" + data + "}"));
  const auto error = errorOf(api->creations(CreationFilter::all, std::nullopt));
  ASSERT_TRUE(error);
  // The nested member belongs to no field the client needs, yet the reply as a whole is refused
  // instead of being read without it.
  EXPECT_EQ(error->kind(), Kind::invalidResponse);
  // An unreadable reply is not asked for again.
  ASSERT_EQ(sent().size(), 1u);
  // A logged status shows that the service did answer, so the error comes from reading the reply.
  EXPECT_GT(sent()[0].status, 0);
}

// Runs a whole works session over the real client: the posts load, a detail request for an unknown
// post gets a 404, and the session empties the list and loads it again from the first page.
TEST_F(WorksAPITest, ADetail404EmptiesAndReloadsThePosts) {
  WorksSession session(*api);
  account::LocalAccount demo;
  demo.id = "1001";
  demo.sessionKey = "key";
  session.configure(demo, "en");
  // Chosen before enter(), so the posts are what the session loads first; the log below has no
  // request for creations.
  session.setSection(WorksSection::posts);
  session.enter();
  ASSERT_TRUE(testing_support::runUntil([&] { return session.posts().loaded(); }));
  ASSERT_EQ(session.posts().items().size(), 20u);

  // The reload may finish within the same turn of the event loop as the
  // error, so the emptied list is seen through the pager's signal.
  bool emptied = false;
  // Connected after the first load, so only the reload can set the flag. Once set it stays set,
  // since the signal for the refilled list would otherwise clear it again.
  QObject::connect(&session.posts(), &WorksPagerBase::itemsChanged, &session.posts(),
                   [&] { emptied = emptied || session.posts().items().empty(); });
  session.show(WorksPreview::post("gone"));
  ASSERT_TRUE(testing_support::runUntil([&] { return session.detailError().has_value(); }));
  EXPECT_EQ(session.detailError()->status(), 404);
  EXPECT_EQ(session.detailError()->businessCode(), "40400");
  EXPECT_TRUE(emptied);
  // The error may be seen before the new page is in, so the items are counted only after this
  // second wait.
  ASSERT_TRUE(testing_support::runUntil([&] { return session.posts().loaded(); }));
  EXPECT_EQ(session.posts().items().size(), 20u);

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, kPostsPath);
  EXPECT_EQ(requests[1].path, kPostPath);
  EXPECT_EQ(Json::parse(requests[1].body), (Json{{"post_id", "gone"}}));
  EXPECT_EQ(requests[1].status, 404);
  EXPECT_EQ(requests[2].path, kPostsPath);
  // No cursor in the body: the reload starts over instead of continuing after the page already
  // shown.
  EXPECT_EQ(Json::parse(requests[2].body), (Json{{"limit", 20}}));
  // Gives anything still pending a chance to run, so that a reload setting off another would show
  // as a fourth request.
  settle();
  EXPECT_EQ(sent().size(), 3u);
}

}  // namespace
}  // namespace works
