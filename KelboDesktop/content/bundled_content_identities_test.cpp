/*
 * Runs the loader on files written to a folder of the test's own, and once on the shipped
 * resource. outcomeOf folds a normal return and the loader's three kinds of exception into one
 * enum, so a table of cases can compare them. The fixture empties its folder before and after each
 * test, and each write replaces the file before it.
 */
#include "content/bundled_content_identities.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "build_paths.h"
#include "engine-bridge-core/api_error.h"

namespace content {
namespace {

using engine_bridge::APIError;
using platform::json::Json;
using platform::json::ParseError;
namespace fs = std::filesystem;

enum class LoadOutcome { accepted, invalidResponse, parseError, systemError };

std::string objects(size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    // The comma goes before every element but the first: objects(2) is
    // [{"figure_id":0},{"figure_id":1}].
    text += (i ? "," : "") + std::string(R"({"figure_id":)") + std::to_string(i) + "}";
  }
  return text + "]";
}

// `text` padded with trailing spaces to exactly `size` bytes.
std::string padded(std::string text, size_t size) {
  // resize would also cut a longer text, so `size` must be at least the text's length; objects(3)
  // has 49 bytes, and spaces after a JSON document leave it valid.
  text.resize(size, ' ');
  return text;
}

class BundledContentIdentitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test programs that run side by side out of each other's
    // folder.
    folder = fs::temp_directory_path() /
             ("content-identities-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  void write(const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // load opens it.
    std::ofstream(folder / "ContentIdentities.json", std::ios::binary) << bytes;
  }

  LoadOutcome outcomeOf(std::vector<platform::json::Dictionary>* result = nullptr) const {
    try {
      auto identities = BundledContentIdentities::load(
          platform::resources::ResourceFolder::withResources(folder));
      if (result) *result = std::move(identities);
      return LoadOutcome::accepted;
    } catch (const APIError& error) {
      // An APIError of another kind fails the test here, although the outcome returned still reads
      // invalidResponse.
      EXPECT_EQ(error, APIError(APIError::Kind::invalidResponse));
      return LoadOutcome::invalidResponse;
    } catch (const ParseError&) {
      return LoadOutcome::parseError;
    } catch (const std::system_error&) {
      return LoadOutcome::systemError;
    }
  }

  fs::path folder;
};

TEST_F(BundledContentIdentitiesTest, SizeCountAndShapeBoundaries) {
  struct Case {
    const char* name;
    std::string bytes;
    LoadOutcome outcome;
    size_t count = 0;
  };
  // The pairs at 16,384 and 16,385 bytes and at 64 and 65 objects sit on either side of each
  // limit. The last case opens and closes 201 arrays, so it is well-formed and only its depth can
  // make it a parse error.
  const Case cases[] = {
      {"16,384 bytes", padded(objects(3), 16384), LoadOutcome::accepted, 3},
      {"16,385 bytes of valid JSON", padded(objects(3), 16385), LoadOutcome::invalidResponse},
      // Refused before parsing: not JSON would otherwise be a parse error.
      {"16,385 bytes of garbage", std::string(16385, '{'), LoadOutcome::invalidResponse},
      {"empty array", "[]", LoadOutcome::accepted, 0},
      {"64 objects", objects(64), LoadOutcome::accepted, 64},
      {"65 objects", objects(65), LoadOutcome::invalidResponse},
      {"an object and a number", R"([{"figure_id":1},2])", LoadOutcome::invalidResponse},
      {"a string element", R"(["x"])", LoadOutcome::invalidResponse},
      {"a nested array", R"([[{}]])", LoadOutcome::invalidResponse},
      {"top-level object", R"({"figure_id":1})", LoadOutcome::invalidResponse},
      {"not JSON", "figure 1", LoadOutcome::parseError},
      {"empty file", "", LoadOutcome::parseError},
      {"a bare string", R"("x")", LoadOutcome::parseError},
      {"nested too deep", "[" + std::string(200, '[') + std::string(201, ']'),
       LoadOutcome::parseError},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    std::vector<platform::json::Dictionary> identities;
    EXPECT_EQ(outcomeOf(&identities), c.outcome) << c.name;
    if (c.outcome == LoadOutcome::accepted) {
      EXPECT_EQ(identities.size(), c.count) << c.name;
    }
  }
}

TEST_F(BundledContentIdentitiesTest, MissingOrUnreadableResources) {
  EXPECT_EQ(outcomeOf(), LoadOutcome::invalidResponse);
  // A directory can be opened for reading but not read, so the failure comes from read, by way of
  // the branch that saves errno.
  fs::create_directory(folder / "ContentIdentities.json");
  EXPECT_EQ(outcomeOf(), LoadOutcome::systemError);
}

TEST_F(BundledContentIdentitiesTest, ElementsComeBackInFileOrderUnjudged) {
  // A figure_id of the wrong type, an empty object and an unknown key all pass, since load looks
  // no further than each element being an object.
  write(R"([{"b":1,"figure_id":"not a number"},{},{"appearance_key":"rose","x":[null]}])");
  std::vector<platform::json::Dictionary> identities;
  ASSERT_EQ(outcomeOf(&identities), LoadOutcome::accepted);
  ASSERT_EQ(identities.size(), 3u);
  EXPECT_EQ(Json(identities[0]), Json::parse(R"({"b":1,"figure_id":"not a number"})"));
  EXPECT_TRUE(identities[1].empty());
  EXPECT_EQ(Json(identities[2]), Json::parse(R"({"appearance_key":"rose","x":[null]})"));
}

TEST(BundledContentIdentities, TheShippedResourceNamesTheDefaultPets) {
  const auto identities = BundledContentIdentities::load(
      platform::resources::ResourceFolder::withResources(KELBO_RESOURCE_DIR));
  ASSERT_EQ(identities.size(), 3u);
  const char* keys[] = {"amber", "slate", "rose"};
  for (size_t i = 0; i < identities.size(); ++i) {
    // The ids count from 1 in file order, so amber is 1, slate 2 and rose 3.
    EXPECT_EQ(identities[i].at("figure_id"), static_cast<int64_t>(i + 1));
    EXPECT_EQ(identities[i].at("content_environment"), "production");
    EXPECT_EQ(identities[i].at("appearance_key"), keys[i]);
  }
}

}  // namespace
}  // namespace content
