// The works endpoints over real HTTPS: lists newest first in pages with
// cursors only the service issued, filters, one post by id, the body
// checks, and the works files served whole and by byte range.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_service.h"
#include "test_support.h"
#include "works.h"

namespace local_service {
namespace {

using nlohmann::json;
using testing::ServiceFixture;
using testing::TemporaryFolder;
using testing::write;

constexpr const char* kCreations = "/api/v1/desktop/profile/creations/list";
constexpr const char* kPosts = "/api/v1/desktop/posts/mine/list";
constexpr const char* kPost = "/api/v1/desktop/posts/get";
// Newer than every generated record.
constexpr int64_t kRecent = 1700000000000;

// The default world's accounts with works of the test's own.
struct WorksWorld {
  // Writes the whole folder in one go, because a session reads it while it is being built. The
  // avatar is copied along with world.json since loadWorld refuses an account whose avatar file is
  // absent. still.png is 1000 letters, not a picture; a test that fetches it checks just its
  // length.
  explicit WorksWorld(const json& works) {
    for (const char* name : {"world.json", "demo-avatar.png"}) {
      std::filesystem::copy_file(testing::defaultWorld() / name, folder.path() / name);
    }
    std::filesystem::create_directory(folder.path() / "works");
    write(folder.path() / "works" / "still.png", std::string(1000, 'p'));
    write(folder.path() / "works.json", works.dump());
  }
  // Must outlive the session that serves from it. The tests declare the world before the session,
  // so the session is destroyed first.
  TemporaryFolder folder;
};

struct WorksSession : testing::SignedFixture {
  explicit WorksSession(const std::filesystem::path& world) : SignedFixture(options(world)) {}
  // Static because it runs to build the argument of the base constructor, when no member of this
  // object exists yet.
  static Options options(const std::filesystem::path& world) {
    Options options;
    options.world = world;
    return options;
  }
};

// The least a creation needs to be listed and ordered in these tests: the type decides which
// filters show it, the time its place in the list.
json creation(const std::string& id, int64_t type, int64_t time) {
  return {{"id", id}, {"type", type}, {"create_time_ms", time}};
}

// The written records are newer than the generated ones, so they lead the lists whatever order
// works.json has them in. "mid" has type 7, which neither filter asks for: it counts under type 0
// alone. That gives 48 = 3 written + 45 generated, and the filters' 24 + 23 = 47 leaves out just
// "mid".
TEST(WorksEndpointsTest, ListsArePagedNewestFirstWithIssuedCursors) {
  WorksWorld world(json{
      {"accounts",
       {{{"id", 1001},
         {"creations",
          {creation("old", 1, kRecent + 10), creation("new", 2, kRecent + 30),
           creation("mid", 7, kRecent + 20)}},
         {"posts",
          {{{"id", "undated"}}, {{"id", "dated"}, {"display", {{"create_time_ms", kRecent}}}}}},
         {"generated", {{"creations", 45}, {"posts", 21}}}}}}});
  WorksSession service(world.folder.path());

  // Every filter walked to its end.
  struct Case {
    int64_t type;
    size_t count;
    const char* first;
  };
  // With type 1 the newest record is "old", since "new" is of type 2 and "mid" of type 7. A filter
  // applied after cutting pages, rather than before, could still pass the first check but not the
  // counts.
  for (const Case& c : {Case{0, 48, "new"}, Case{1, 24, "old"}, Case{2, 23, "new"}}) {
    SCOPED_TRACE(c.type);
    std::vector<std::string> ids;
    json body = {{"type", c.type}, {"limit", 20}};
    // The 48 records take three pages of 20, 20 and 8. The cap of ten turns a list that never ends
    // into a failed count instead of a hang, and as the ids go into a vector, a record served
    // twice is counted twice.
    for (int pages = 0; pages < 10; ++pages) {
      auto [status, reply] = service.call(kCreations, body);
      ASSERT_EQ(status, 200) << reply;
      const json& data = reply["data"];
      EXPECT_LE(data["items"].size(), 20u);
      for (const auto& item : data["items"]) ids.push_back(item["id"]);
      if (!data["has_more"].get<bool>()) break;
      // The first request carries no cursor at all. An empty one would not do in its place: it is
      // refused with 40000, as the cases of the next test show.
      body["cursor"] = data["next_cursor"];
    }
    EXPECT_EQ(ids.size(), c.count);
    EXPECT_EQ(ids.front(), c.first);
  }

  // Two written and 21 generated posts make 23, so the first page holds 20 and the second 3.
  // "undated" has no display.create_time_ms and is expected at the very end, behind even the
  // generated posts.
  auto [status, first] = service.call(kPosts, {{"limit", 20}});
  ASSERT_EQ(status, 200) << first;
  EXPECT_EQ(first["data"]["items"][0]["id"], "dated");
  EXPECT_EQ(first["data"]["continuation"]["has_more"], true);
  auto [again, last] = service.call(
      kPosts, {{"limit", 20}, {"cursor", first["data"]["continuation"]["next_cursor"]}});
  ASSERT_EQ(again, 200) << last;
  EXPECT_EQ(last["data"]["items"].size(), 3u);
  EXPECT_EQ(last["data"]["items"].back()["id"], "undated");
  // Compares the whole object, so an extra key or a null cursor on the last page fails too.
  EXPECT_EQ(last["data"]["continuation"], (json{{"has_more", false}, {"next_cursor", ""}}));

  auto [found, post] = service.call(kPost, {{"post_id", "dated"}});
  EXPECT_EQ(found, 200);
  EXPECT_EQ(post["data"]["post"]["id"], "dated");
}

// Two kinds of refusal are told apart by the business code. A body of the wrong shape has code
// 400, the same as its HTTP status; a well-formed body whose cursor or post id the service does
// not know has a five-digit code.
TEST(WorksEndpointsTest, BadBodiesAndUnknownCursorsAreRefused) {
  WorksWorld world(
      json{{"accounts", {{{"id", 1001}, {"generated", {{"creations", 30}, {"posts", 30}}}}}}});
  WorksSession service(world.folder.path());
  auto [status, page] = service.call(kCreations, {{"type", 1}, {"limit", 20}});
  ASSERT_EQ(status, 200);
  const json issuedForActions = page["data"]["next_cursor"];

  struct Case {
    const char* name;
    const char* path;
    json body;
    int status;
    int64_t code;
  };
  // The cursor cases show where the line runs: null is the wrong JSON type and gives 400, while ""
  // is proper text that was never issued and gives 40000. In the same way the number 1 as a post
  // id is a malformed body, but "nope" is an unknown post.
  const Case cases[] = {
      {"type out of range", kCreations, {{"type", 3}, {"limit", 20}}, 400, 400},
      {"type missing", kCreations, {{"limit", 20}}, 400, 400},
      {"type as text", kCreations, {{"type", "0"}, {"limit", 20}}, 400, 400},
      {"limit not 20", kCreations, {{"type", 0}, {"limit", 21}}, 400, 400},
      {"limit missing", kPosts, json::object(), 400, 400},
      {"cursor null", kPosts, {{"limit", 20}, {"cursor", nullptr}}, 400, 400},
      {"type on posts", kPosts, {{"type", 0}, {"limit", 20}}, 400, 400},
      {"never issued", kPosts, {{"limit", 20}, {"cursor", "posts.1001.999"}}, 400, 40000},
      {"issued for another filter",
       kCreations,
       {{"type", 2}, {"limit", 20}, {"cursor", issuedForActions}},
       400,
       40000},
      {"empty cursor", kPosts, {{"limit", 20}, {"cursor", ""}}, 400, 40000},
      {"unknown post", kPost, {{"post_id", "nope"}}, 404, 40400},
      {"post id as a number", kPost, {{"post_id", 1}}, 400, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [refused, reply] = service.call(c.path, c.body);
    EXPECT_EQ(refused, c.status) << reply;
    EXPECT_EQ(reply["code"], c.code);
  }
  // The API's own checks come first: no bearer, no works.
  for (const char* path : {kCreations, kPosts, kPost}) {
    // This body lacks "type" for creations and "post_id" for a single post, so with a bearer those
    // two would be 400. Getting 401 for them shows that signing in is checked before the body.
    auto reply = service.fixture.post(path, R"({"limit":20})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401) << path;
  }
}

TEST(WorksEndpointsTest, WorksFilesAreServedWholeAndByRange) {
  WorksWorld world(json{{"accounts", json::array()}});
  std::string bytes;
  // The pattern repeats after 251 bytes, so a range cut at a slightly wrong offset returns other
  // bytes and fails. It also holds zero bytes and line breaks, which a reply treated as text could
  // damage.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i % 251);
  write(world.folder.path() / "works" / "movie.mp4", bytes);
  WorksSession service(world.folder.path());
  auto& client = *service.fixture.client;

  auto whole = client.Get("/files/works/movie.mp4");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  // The bytes are no real movie, so this type cannot have come from looking at the contents.
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Content-Length"), "5000");

  struct Case {
    const char* range;
    size_t offset;
    size_t length;
    const char* contentRange;
  };
  // The three forms of a range: both ends given and inclusive, so 0-99 is 100 bytes; an open end,
  // running to byte 4999; and a suffix, the last 10 bytes, which start at 5000 - 10 = 4990.
  for (const Case& c : {Case{"bytes=0-99", 0, 100, "bytes 0-99/5000"},
                        Case{"bytes=4000-", 4000, 1000, "bytes 4000-4999/5000"},
                        Case{"bytes=-10", 4990, 10, "bytes 4990-4999/5000"}}) {
    SCOPED_TRACE(c.range);
    auto part = client.Get("/files/works/movie.mp4", {{"Range", c.range}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, bytes.substr(c.offset, c.length));
    EXPECT_EQ(part->get_header_value("Content-Range"), c.contentRange);
  }
  // The second path points at a file that does exist, one folder above works/, so its 404 cannot
  // be put down to an absent file.
  for (const char* missing : {"/files/works/none.png", "/files/works/../world.json"}) {
    auto reply = client.Get(missing);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
  }
}

// WorksWorld writes still.png but no gone.png. The record is otherwise complete, with its id and
// integer type, so the missing file is what makes building the session throw, before any request
// is sent.
TEST(WorksEndpointsTest, AWorldNamingAMissingFileIsRefused) {
  WorksWorld world(
      json{{"accounts",
            {{{"id", 1001},
              {"creations",
               {{{"id", "c"},
                 {"type", 1},
                 {"preview_media", {{"image_url", "{origin}/files/works/gone.png"}}}}}}}}}});
  EXPECT_THROW(WorksSession service(world.folder.path()), ConfigurationError);
}

TEST(WorksEndpointsTest, MediaURLsNameTheServicesOrigin) {
  WorksWorld world(
      json{{"accounts",
            {{{"id", 1001},
              {"creations",
               {{{"id", "c"},
                 {"type", 1},
                 {"preview_media", {{"image_url", "{origin}/files/works/still.png"}}}}}}}}}});
  WorksSession service(world.folder.path());
  auto [status, reply] = service.call(kCreations, {{"type", 0}, {"limit", 20}});
  ASSERT_EQ(status, 200);
  // The test asks the running service for its origin instead of writing one out, then fetches the
  // same path to show that the address leads to the 1000 bytes of still.png.
  const std::string url = reply["data"]["items"][0]["preview_media"]["image_url"];
  EXPECT_EQ(url, service.fixture.service->origin() + "/files/works/still.png");
  auto image = service.fixture.client->Get("/files/works/still.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->body.size(), 1000u);
}

TEST(WorksEndpointsTest, TheDefaultWorldHasLongListsWithRealFiles) {
  WorksSession service(testing::defaultWorld());
  std::set<std::string> urls;
  // Walks a reply of any depth and keeps the strings that hold "/files/". A lambda cannot call
  // itself by name, so it is passed to itself as the second argument. The set makes a file shared
  // by many records one fetch later on.
  const auto collect = [&](const json& value, const auto& self) -> void {
    if (value.is_string() && value.get<std::string>().find("/files/") != std::string::npos) {
      urls.insert(value.get<std::string>());
    }
    if (value.is_structured()) {
      for (const auto& member : value) self(member, self);
    }
  };
  for (const char* path : {kCreations, kPosts}) {
    SCOPED_TRACE(path);
    json body = {{"limit", 20}};
    // Creations require a type, while posts refuse the key, so it cannot simply be part of both
    // bodies.
    if (std::string(path) == kCreations) body["type"] = 0;
    size_t pages = 0;
    // Stops at the last page or after ten, so a longer default list is not walked to its end. The
    // count includes the last page fetched; more than one means that has_more was true at least
    // once.
    for (bool more = true; more && pages < 10; ++pages) {
      auto [status, reply] = service.call(path, body);
      ASSERT_EQ(status, 200) << reply;
      const json& data = reply["data"];
      collect(data["items"], collect);
      // Posts keep their paging fields inside "continuation", creations beside the items. The path
      // is turned into a std::string because == on two C strings would compare addresses.
      const json& next = std::string(path) == kPosts ? data["continuation"] : data;
      more = next["has_more"].get<bool>();
      body["cursor"] = next["next_cursor"];
    }
    EXPECT_GT(pages, 1u);
  }
  // Every file a record names is served with its real length.
  const std::string origin = service.fixture.service->origin();
  // Keeps the loop below from passing on an empty set, which would prove nothing.
  EXPECT_GE(urls.size(), 6u);
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    // Searching backwards from position 0 can match only there, so this is a test for a prefix. It
    // has to hold before the origin's length is cut off to get the path.
    ASSERT_EQ(url.rfind(origin, 0), 0u);
    const auto path = url.substr(origin.size());
    auto reply = service.fixture.client->Get(path);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // What follows "/files/" is the file's place in the world folder: /files/works/a.png is
    // works/a.png there.
    const auto file = testing::defaultWorld() / path.substr(std::string("/files/").size());
    EXPECT_EQ(reply->body.size(), std::filesystem::file_size(file));
    EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(reply->body.size()));
  }
}

TEST(WorksEndpointsTest, GeneratedWorksMakeListsOfSeveralHundred) {
  WorksWorld world(json{{"accounts", json::array()}});
  // Replaces the empty works.json that WorksWorld wrote, and so has to come before the session
  // reads it.
  writeGeneratedWorks(world.folder.path(), 1001, 450, 320);
  WorksSession service(world.folder.path());
  for (const char* path : {kCreations, kPosts}) {
    SCOPED_TRACE(path);
    const bool posts = std::string(path) == kPosts;
    json body = {{"limit", 20}};
    if (!posts) body["type"] = 0;
    std::set<std::string> ids;
    // 450 creations take 23 pages, the last with 10 records. 320 posts fill exactly 16, so a full
    // page must still be able to say that nothing follows. The ids are kept in a set, where a
    // record served twice cannot make up for one left out.
    for (int pages = 0; pages < 40; ++pages) {
      auto [status, reply] = service.call(path, body);
      ASSERT_EQ(status, 200) << reply;
      for (const auto& item : reply["data"]["items"]) ids.insert(item["id"].get<std::string>());
      const json& next = posts ? reply["data"]["continuation"] : reply["data"];
      if (!next["has_more"].get<bool>()) break;
      body["cursor"] = next["next_cursor"];
    }
    EXPECT_EQ(ids.size(), posts ? 320u : 450u);
  }
}

}  // namespace
}  // namespace local_service
