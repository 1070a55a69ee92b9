// The desktop endpoints over real HTTPS: the pet list in pages, the
// settings and their update, per account, on the default, a scale and a
// widened world.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fstream>

#include "companions.h"
#include "home_world.h"
#include "json_reader.h"
#include "scale_world.h"
#include "test_support.h"
#include "world.h"

namespace local_service {
namespace {

using nlohmann::json;
using testing::ServiceFixture;
using testing::TemporaryFolder;

constexpr const char* kList = "/api/v1/desktop/pets/list";
constexpr const char* kGet = "/api/v1/desktop/settings/get";
constexpr const char* kUpdate = "/api/v1/desktop/settings/update";

struct PetsSession : testing::SignedFixture {
  using SignedFixture::SignedFixture;
  // Every pet, page by page with `limit`; the number of pages in `pages`.
  json allPets(int64_t limit, int* pages) {
    auto pets = json::array();
    std::string cursor;
    for (*pages = 1;; ++*pages) {
      auto [status, reply] = call(kList, {{"cursor", cursor}, {"limit", limit}});
      EXPECT_EQ(status, 200) << reply;
      if (status != 200) return pets;
      const json& data = reply["data"];
      for (const auto& pet : data["pets"]) pets.push_back(pet);
      if (!data["has_more"].get<bool>()) {
        EXPECT_EQ(data["next_cursor"], "");
        return pets;
      }
      cursor = data["next_cursor"].get<std::string>();
      EXPECT_FALSE(cursor.empty());
    }
  }
};

json worldPets(int64_t account) {
  const auto world = readJsonFile((testing::defaultWorld() / "world.json").string(), 1 << 24);
  for (const auto& entry : world["accounts"]) {
    if (entry["id"] == account) return entry.value("pets", json::array());
  }
  return json::array();
}

TEST(DesktopPets, PagesHoldTheAccountsPetsInWorldOrder) {
  PetsSession service;
  // Addresses written from "{origin}" come with the service's origin.
  const json expected = withOrigin(worldPets(1001), service.fixture.service->origin());
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[0]["avatar_url"],
            service.fixture.service->origin() + "/files/pets/101/avatar.png");
  for (const auto& [limit, pageCount] :
       std::vector<std::pair<int64_t, int>>{{1, 3}, {2, 2}, {100, 1}}) {
    int pages = 0;
    EXPECT_EQ(service.allPets(limit, &pages), expected) << "limit " << limit;
    EXPECT_EQ(pages, pageCount) << "limit " << limit;
  }
  // Every field of the record reaches the client, family and media included.
  EXPECT_TRUE(expected[0]["family"]["members"].is_array());
  EXPECT_TRUE(expected[0]["preview_media"]["preview_video"].is_object());

  PetsSession second({}, 1002);
  int pages = 0;
  EXPECT_EQ(second.allPets(100, &pages), json::array());
}

TEST(DesktopPets, PicturesThePetsNameAreServedAndNothingBesideThem) {
  PetsSession service;
  const struct {
    std::string path;
    int status;
  } cases[] = {
      {"/files/pets/101/still.png", 200},
      {"/files/pets/member-2.png", 200},
      {"/files/pets/101/../../world.json", 404},
      {"/files/pets/104/still.png", 404},
      {"/files/world.json", 404},
  };
  for (const auto& c : cases) {
    auto result = service.fixture.client->Get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(result->body.substr(1, 3), "PNG") << c.path;
    }
  }
  std::set<std::string> files;
  collectWorldFiles(
      json{{"a", "{origin}/files/x/../y.png"},
           {"b", {"{origin}/files/ok.png", "{origin}/other/no.png", "{origin}/files/"}}},
      files);
  EXPECT_EQ(files, std::set<std::string>{"ok.png"});
}

TEST(DesktopPets, BadListBodiesAreRefusedNamingTheProblem) {
  PetsSession service;
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"cursor", ""}, {"limit", 0}}, "limit"},
      {{{"cursor", ""}, {"limit", 101}}, "limit"},
      {{{"cursor", ""}, {"limit", "5"}}, "limit"},
      {{{"cursor", ""}}, "limit"},
      {{{"limit", 10}}, "cursor"},
      {{{"cursor", "p0"}, {"limit", 10}}, "cursor"},
      {{{"cursor", "p3"}, {"limit", 10}}, "cursor"},
      {{{"cursor", "p01"}, {"limit", 10}}, "cursor"},
      {{{"cursor", "elsewhere"}, {"limit", 10}}, "cursor"},
      {{{"cursor", ""}, {"limit", 10}, {"page", 2}}, "page"},
  };
  for (const auto& [body, named] : cases) {
    auto [status, reply] = service.call(kList, body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_NE(reply["message"].get<std::string>().find(named), std::string::npos) << reply;
  }
}

TEST(DesktopPets, SettingsAreKeptPerAccountAndMergedByUpdates) {
  PetsSession service;
  const json stored = {
      {"selected_character_id", 101}, {"language", "system"}, {"size_points", 300}};
  EXPECT_EQ(service.call(kGet, json::object()).second["data"],
            (json{{"settings", {{"preferences", stored}, {"selected_character_valid", true}}}}));

  struct Case {
    json patch;
    int status;
    json preferences;  // after the call
  };
  const std::vector<Case> cases = {
      {{{"size_points", 420}},
       200,
       {{"selected_character_id", 101}, {"language", "system"}, {"size_points", 420}}},
      {{{"language", "ja"}, {"selected_character_id", 102}},
       200,
       {{"selected_character_id", 102}, {"language", "ja"}, {"size_points", 420}}},
      {{{"selected_character_id", 0}},
       200,
       {{"selected_character_id", 0}, {"language", "ja"}, {"size_points", 420}}},
      {json::object(),
       200,
       {{"selected_character_id", 0}, {"language", "ja"}, {"size_points", 420}}},
  };
  for (const Case& c : cases) {
    auto [status, reply] = service.call(kUpdate, {{"patch", c.patch}});
    EXPECT_EQ(status, c.status) << c.patch;
    EXPECT_EQ(reply["data"]["settings"],
              (json{{"preferences", c.preferences}, {"selected_character_valid", true}}))
        << c.patch;
  }

  // A pet the account cannot select: 404 with the business code, nothing kept.
  for (const int64_t id : {999, 4}) {
    auto [status, reply] =
        service.call(kUpdate, {{"patch", {{"selected_character_id", id}, {"size_points", 200}}}});
    EXPECT_EQ(status, 404);
    EXPECT_EQ(reply["code"], 64004);
  }
  EXPECT_EQ(service.call(kGet, json::object()).second["data"]["settings"]["preferences"],
            cases.back().preferences);
  for (const json& body :
       {json{{"patch", {{"size_points", "big"}}}}, json{{"patch", {{"colour", 1}}}},
        json{{"patch", nullptr}}, json::object()}) {
    EXPECT_EQ(service.call(kUpdate, body).first, 400) << body;
  }
  EXPECT_EQ(service.call(kGet, {{"extra", 1}}).first, 400);

  // Another account's settings are its own.
  PetsSession second({}, 1002);
  EXPECT_EQ(second.call(kGet, json::object()).second["data"]["settings"],
            (json{{"preferences", json::object()}, {"selected_character_valid", true}}));
}

TEST(DesktopPets, AStoredSelectionTheAccountCannotSelectIsInvalid) {
  TemporaryFolder world;
  json pet = worldPets(1001)[0];
  pet["can_select"] = false;
  std::ofstream(world.path() / "world.json") << json{
      {"accounts",
       {{{"id", 7},
         {"name", "Seven"},
         {"pets", {pet}},
         {"settings",
          {{"selected_character_id", 101}}}}}}}.dump();
  Options options;
  options.world = world.path();
  PetsSession service(options, 7);
  EXPECT_EQ(service.call(kGet, json::object()).second["data"]["settings"],
            (json{{"preferences", {{"selected_character_id", 101}}},
                  {"selected_character_valid", false}}));
  EXPECT_EQ(service.call(kUpdate, {{"patch", {{"selected_character_id", 101}}}}).first, 404);
}

TEST(DesktopPets, TheScaleWorldServesAThousandPetsInTenPages) {
  TemporaryFolder world;
  writeScaleWorld(world.path(), 1000);
  Options options;
  options.world = world.path();
  PetsSession service(options, kScaleAccount);
  int pages = 0;
  const json pets = service.allPets(100, &pages);
  EXPECT_EQ(pages, 10);
  ASSERT_EQ(pets.size(), 1000u);
  EXPECT_EQ(pets.front()["character_id"], 1);
  EXPECT_EQ(pets.back()["character_id"], 1000);
}

TEST(DesktopPets, AWidenedWorldAddsCopiesThatPlayTheirOriginalsContent) {
  TemporaryFolder world;
  // Twice: a second run over the same folder replaces what the first left.
  for (int run = 0; run < 2; ++run)
    writeWidenedWorld(testing::defaultWorld(), world.path(), 1001, 5);
  Options options;
  options.world = world.path();
  PetsSession service(options);
  int pages = 0;
  const json pets = service.allPets(100, &pages);
  const json originals = withOrigin(worldPets(1001), service.fixture.service->origin());
  ASSERT_EQ(pets.size(), 5u);
  for (size_t at = 0; at < pets.size(); ++at) {
    json expected = originals[at % originals.size()];
    if (at >= originals.size()) {
      expected["character_id"] = 101 + at;
      expected["name"] = expected["name"].get<std::string>() + " " + std::to_string(101 + at);
    }
    EXPECT_EQ(pets[at], expected) << at;
  }
  // The pictures the copies name are the source's.
  const auto picture = service.fixture.client->Get("/files/pets/101/avatar.png");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);

  auto& companions = service.fixture.service->companions();
  for (const auto& [copy, original] :
       std::vector<std::pair<int64_t, int64_t>>{{104, 101}, {105, 102}}) {
    const auto copied = companions.pet(copy);
    const auto source = companions.pet(original);
    ASSERT_TRUE(copied && source) << copy;
    json state = copied->state;
    EXPECT_EQ(state["character_id"], copy);
    state["character_id"] = original;
    EXPECT_EQ(state, source->state) << copy;
    ASSERT_EQ(copied->clips.size(), source->clips.size()) << copy;
    for (size_t at = 0; at < copied->clips.size(); ++at) {
      EXPECT_EQ(copied->clips[at].record, source->clips[at].record) << copy;
      EXPECT_EQ(copied->clips[at].processing, source->clips[at].processing) << copy;
    }
  }
}

TEST(DesktopPets, AWorldIsWidenedOnlyFromAnAccountWithPets) {
  const std::vector<std::pair<std::string, int64_t>> cases = {{"no such account", 9999},
                                                              {"an account without pets", 1002}};
  for (const auto& [name, account] : cases) {
    TemporaryFolder world;
    EXPECT_THROW(writeWidenedWorld(testing::defaultWorld(), world.path(), account, 5),
                 std::runtime_error)
        << name;
  }
}

TEST(DesktopPets, ScriptedFaultsReachTheRoutes) {
  PetsSession service;
  service.fixture.service->script(kUpdate, Step::businessError("64004", "gone"));
  auto [status, reply] = service.call(kUpdate, {{"patch", json::object()}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["code"], 64004);
  EXPECT_EQ(service.call(kUpdate, {{"patch", json::object()}}).first, 200);
  EXPECT_EQ(service.fixture.service->requests().back().body, R"({"patch":{}})");
}

TEST(DesktopPets, WorldPetsNeedAnIdAndASelectability) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"name", "x"}, {"can_select", true}}, "missing key character_id"},
      {json{{"character_id", 0}, {"can_select", true}}, "pets[0].character_id"},
      {json{{"character_id", 5}}, "pets[0].can_select"},
      {json{{"character_id", 5}, {"can_select", 1}}, "pets[0].can_select"},
  };
  for (const auto& [pet, named] : cases) {
    TemporaryFolder world;
    std::ofstream(world.path() / "world.json")
        << json{{"accounts", {{{"id", 7}, {"name", "Seven"}, {"pets", {pet}}}}}}.dump();
    try {
      loadWorld(world.path());
      ADD_FAILURE() << pet;
    } catch (const ConfigurationError& error) {
      EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace local_service
