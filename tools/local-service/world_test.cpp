// Reading the world and the program's script: what a bad file is told, and
// that the default world the build assembles is what the other tests use.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "script_file.h"
#include "test_support.h"
#include "world.h"

namespace local_service {
namespace {

using testing::write;

// One case for either suite below: the text of a whole file and the exact complaint it must cause.
struct BadFile {
  const char* name;
  std::string text;
  // What follows "<file>: " in the error.
  std::string problem;
};

// GoogleTest finds this through the namespace of BadFile, so the two must stay together. Without
// it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadFile& bad, std::ostream* out) { *out << bad.name; }

// Empty, but needed as a type of its own: the cases for scripts use a second class, so that
// neither suite runs with the other's files.
class BadWorldTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadWorldTest, NamesTheFileAndThePath) {
  testing::TemporaryFolder folder;
  write(folder.path() / "face.png", "png");
  write(folder.path() / "world.json", GetParam().text);
  try {
    loadWorld(folder.path());
    // FAIL returns from the test rather than throwing, so the handler below does not swallow it.
    // An exception of another type is not caught here either, and GoogleTest reports it as a
    // failure.
    FAIL() << "accepted";
  } catch (const ConfigurationError& error) {
    // The right side is a std::string, so the texts are compared, not addresses. The whole message
    // has to match, which pins the path within the JSON as well as the wording.
    EXPECT_EQ(error.what(), (folder.path() / "world.json").string() + ": " + GetParam().problem);
  }
}

// Positions count from 0, so the uid of the second account is accounts[1].uid. The broken JSON is
// 14 bytes long and is reported at byte 15, just past its end. "pets" is refused at the top level
// although an account may have it. The lambda turns the name of a case into the name of its test,
// so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    World, BadWorldTest,
    ::testing::Values(
        BadFile{"notJson", "{\"accounts\": [", "not valid JSON (byte 15)"},
        BadFile{"notObject", "[]", "expected an object"},
        BadFile{"unknownTopKey", R"({"pets": []})", "pets: unknown key"},
        BadFile{"uidNotString",
                R"({"accounts": [{"id": 1, "name": "a"}, {"id": 2, "uid": 5, "name": "b"}]})",
                "accounts[1].uid: expected a string"},
        BadFile{"unknownAccountKey", R"({"accounts": [{"id": 1, "name": "a", "avatarUrl": "x"}]})",
                "accounts[0].avatarUrl: unknown key"},
        BadFile{"idZero", R"({"accounts": [{"id": 0, "name": "a"}]})",
                "accounts[0].id: expected 1 to 9223372036854775807"},
        BadFile{"idFraction", R"({"accounts": [{"id": 1.5, "name": "a"}]})",
                "accounts[0].id: expected an integer"},
        BadFile{"noName", R"({"accounts": [{"id": 1}]})", "accounts[0].name: missing"},
        BadFile{"avatarMissing", R"({"accounts": [{"id": 1, "name": "a", "avatar": "b.png"}]})",
                "accounts[0].avatar: no such file: b.png"},
        BadFile{"avatarOutside",
                R"({"accounts": [{"id": 1, "name": "a", "avatar": "../face.png"}]})",
                "accounts[0].avatar: expected a file name inside the world folder"},
        BadFile{"provider", R"({"identities": [{"uid": "u", "providers": ["apple", "github"]}]})",
                "identities[0].providers[1]: expected \"apple\" or \"google\""},
        BadFile{"duplicateId", R"({"accounts": [{"id": 1, "name": "a"}, {"id": 1, "name": "b"}]})",
                "accounts[1].id: duplicate id"},
        BadFile{
            "identityUidTaken",
            R"({"accounts": [{"id": 1, "uid": "u", "name": "a"}], "identities": [{"uid": "u"}]})",
            "identities[0].uid: duplicate uid"},
        BadFile{"sessionShorterThanAccess",
                R"({"tokenLifetimes": {"accessSeconds": 60, "sessionSeconds": 30}})",
                "tokenLifetimes.sessionSeconds: shorter than accessSeconds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(World, MissingFileIsNamed) {
  testing::TemporaryFolder folder;
  // EXPECT_THROW checks the type but does not show the message, so the inner handler compares the
  // text and then throws again. Without that second throw the outer check would see no exception
  // and fail.
  EXPECT_THROW(
      {
        try {
          loadWorld(folder.path());
        } catch (const ConfigurationError& error) {
          EXPECT_EQ(error.what(), (folder.path() / "world.json").string() + ": cannot be read");
          throw;
        }
      },
      ConfigurationError);
}

TEST(World, DefaultWorldHasTheDemoCast) {
  auto world = loadWorld(testing::defaultWorld());
  // An ASSERT, because the lines below index both accounts and would read past the end of a
  // shorter list.
  ASSERT_EQ(world.accounts.size(), 2u);
  EXPECT_EQ(world.accounts[0].uid, "demo");
  ASSERT_TRUE(world.accounts[0].avatar);
  // Goes through the lookup that serves files, so it shows that the avatar can be reached as well
  // as named.
  EXPECT_TRUE(world.file(*world.accounts[0].avatar));
  // The second account lacks both optional members, so the default world covers an account with
  // them and one without.
  EXPECT_FALSE(world.accounts[1].uid);
  EXPECT_FALSE(world.accounts[1].avatar);
  ASSERT_EQ(world.identities.size(), 1u);
  // Ids start at 1, so 0 can never belong to an account.
  EXPECT_FALSE(world.account(0));
  EXPECT_GT(world.lifetimes.sessionSeconds, world.lifetimes.accessSeconds);
}

class BadScriptTest : public ::testing::TestWithParam<BadFile> {};

// Follows the same pattern as the world's test, but the file is passed to loadScript directly, so
// its own path begins the message.
TEST_P(BadScriptTest, NamesTheFileAndThePath) {
  testing::TemporaryFolder folder;
  auto file = folder.path() / "script.json";
  write(file, GetParam().text);
  try {
    loadScript(file);
    FAIL() << "accepted";
  } catch (const ConfigurationError& error) {
    EXPECT_EQ(error.what(), file.string() + ": " + GetParam().problem);
  }
}

// Which keys a step may have depends on its kind. "data" is refused in a step that names no kind,
// though a success step takes it, and "chunked" is refused for a drop, though a step without a
// kind takes it. A misspelt key such as "stauts" is therefore an error and not silently ignored.
// The code of a business error is text that must read as an integer: "-7" is accepted in the next
// test, "busy" is not.
INSTANTIATE_TEST_SUITE_P(
    Script, BadScriptTest,
    ::testing::Values(
        BadFile{"noSteps", "{}", "steps: missing"},
        BadFile{"unknownTopKey", R"({"steps": [], "loop": true})", "loop: unknown key"},
        BadFile{"unknownStepKey", R"({"steps": [{"path": "/a", "stauts": 500}]})",
                "steps[0].stauts: unknown key"},
        BadFile{"keyOfAnotherKind", R"({"steps": [{"path": "/a", "data": {}}]})",
                "steps[0].data: unknown key"},
        BadFile{"dropWithBody", R"({"steps": [{"path": "/a", "kind": "drop", "chunked": true}]})",
                "steps[0].chunked: unknown key"},
        BadFile{"unknownKind", R"({"steps": [{"path": "/a", "kind": "explode"}]})",
                "steps[0].kind: unknown kind explode"},
        BadFile{"relativePath", R"({"steps": [{"path": "a"}]})",
                "steps[0].path: expected a path beginning with /"},
        BadFile{"headerNotString", R"({"steps": [{"path": "/a", "headers": {"X-A": 1}}]})",
                "steps[0].headers.X-A: expected a string"},
        BadFile{"businessCodeText",
                R"({"steps": [{"path": "/a", "kind": "businessError", "code": "busy"}]})",
                "steps[0].code: expected the decimal text of an integer"},
        BadFile{"negativeDelay", R"({"steps": [{"path": "/a", "delayMs": -1}]})",
                "steps[0].delayMs: expected 0 to 600000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Has one step of each kind, the first of them with no "kind" at all and with every option that
// shapes how its reply is sent.
TEST(Script, ReadsEveryKind) {
  testing::TemporaryFolder folder;
  auto file = folder.path() / "script.json";
  write(file, R"({"steps": [
    {"path": "/a", "status": 503, "headers": {"Retry-After": "1"}, "body": "x",
     "delayMs": 5, "chunked": true, "trickleMs": 2, "chunkSize": 3, "truncateAfter": 1},
    {"path": "/b", "kind": "success", "data": [1], "announcedLength": 99},
    {"path": "/c", "kind": "businessError", "code": "-7", "message": "m"},
    {"path": "/d", "kind": "redirect", "location": "https://127.0.0.1:1/"},
    {"path": "/e", "kind": "expiredToken"},
    {"path": "/f", "kind": "drop", "delayMs": 1},
    {"path": "/g", "kind": "pass"}]})");
  auto steps = loadScript(file);
  // The checks below index up to steps[6], so a shorter list must end the test here.
  ASSERT_EQ(steps.size(), 7u);
  const auto& first = steps[0].step;
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
  EXPECT_EQ(first.delay, std::chrono::milliseconds(5));
  EXPECT_TRUE(first.chunked);
  EXPECT_EQ(first.trickle, std::chrono::milliseconds(2));
  EXPECT_EQ(first.chunkSize, 3u);
  EXPECT_EQ(first.truncateAfter, 1u);
  // The announced length is kept as given, 99, although the data is just [1].
  EXPECT_EQ(steps[1].step.announcedLength, 99u);
  // The code is text in the script but a number in the reply, so "-7" must come out as the integer
  // -7.
  EXPECT_EQ(nlohmann::json::parse(steps[2].step.body)["code"], -7);
  // The script gives no status for the redirect or the expired token; 302 and 401 follow from the
  // kind alone.
  EXPECT_EQ(steps[3].step.status, 302);
  EXPECT_EQ(steps[4].step.status, 401);
  // A drop and a pass are told apart by the kind of the step, not by a status.
  EXPECT_EQ(steps[5].step.kind, Step::Kind::drop);
  EXPECT_EQ(steps[6].step.kind, Step::Kind::pass);
}

}  // namespace
}  // namespace local_service
