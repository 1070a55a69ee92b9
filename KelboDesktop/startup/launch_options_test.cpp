/*
 * Builds LaunchOptions from the application's real configuration file and checks which arguments
 * it accepts, which failure comes first and which paths it derives. The refusal tests go through
 * outcome(), which turns the result into a string, while the path tests construct the options
 * directly and read them back. The data folder is either passed in or, in the fixture's tests,
 * taken from XDG_DATA_HOME, which the fixture restores afterwards.
 */
#include "app-base/launch_options.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app-base/desktop_error.h"
#include "build_paths.h"
#include "startup/app_configuration_loader.h"

namespace app_base {
namespace {

namespace fs = std::filesystem;

// Decodes the JSON in the resource directory with the application's own decoder, so the
// identifiers expected below, such as app.kelbo.desktop, come from that file and must change with
// it.
AppConfiguration builtConfiguration() {
  std::ifstream in(fs::path(KELBO_RESOURCE_DIR) / "AppConfiguration.json", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return startup::decodeAppConfiguration(text.str());
}

// What building the options came to: "ok", the DesktopError's message, or
// "file error".
std::string outcome(const std::vector<std::string>& arguments, std::optional<fs::path> resources,
                    std::optional<fs::path> support) {
  // Exceptions other than these two types pass through and fail the test, so an unexpected error
  // is not mistaken for a refusal.
  try {
    const LaunchOptions options(builtConfiguration(), arguments, std::move(resources),
                                std::move(support));
    return "ok";
  } catch (const DesktopError& error) {
    return error.message();
  } catch (const fs::filesystem_error&) {
    return "file error";
  }
}

TEST(LaunchOptions, AcceptsOnlyTheProcessSerialNumberArgument) {
  // The accepted form is "-psn_", digits, one underscore, digits, and nothing before or after. The
  // 20-digit number in the third case exceeds 64 bits, so acceptance cannot depend on converting
  // it to an integer. The case ending in a newline matters because some regular expression engines
  // let "$" match before a final newline. One bad argument refuses the whole list, even after a
  // good one.
  const struct {
    std::vector<std::string> arguments;
    bool accepted;
  } cases[] = {
      {{}, true},
      {{"-psn_0_1"}, true},
      {{"-psn_12345_67890123456789012345"}, true},
      {{"-psn_1_2", "-psn_3_4"}, true},
      {{"-psn_1"}, false},
      {{"-psn__1"}, false},
      {{"-psn_1_"}, false},
      {{"-psn_1_2x"}, false},
      {{"-psn_1_2\n"}, false},
      {{"-psn_1_2_3"}, false},
      {{" -psn_1_2"}, false},
      {{"-PSN_1_2"}, false},
      {{"-psn_+1_2"}, false},
      {{""}, false},
      {{"--verify-bundle"}, false},
      {{"-platform", "offscreen"}, false},
      {{"-psn_1_2", "--help"}, false},
  };
  const QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  for (const auto& test : cases) {
    // The folder exists and serves both purposes, so the arguments alone decide the outcome.
    EXPECT_EQ(outcome(test.arguments, folder, folder),
              test.accepted ? "ok" : "Unsupported launch arguments")
        << ::testing::PrintToString(test.arguments);
  }
}

TEST(LaunchOptions, ChecksArgumentsBeforeTheResourceFolder) {
  const QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  // Both the argument and the resource folder are wrong here; the message tells which check ran
  // first.
  EXPECT_EQ(outcome({"--help"}, std::nullopt, folder), "Unsupported launch arguments");
  EXPECT_EQ(outcome({}, std::nullopt, folder), "Missing app resources");
}

TEST(LaunchOptions, PlacesTheSeedInTheResourcesAndTheLibraryInTheDataFolder) {
  const QTemporaryDir dir;
  const fs::path resources = fs::path(dir.path().toStdString()) / "resources";
  const fs::path support = fs::path(dir.path().toStdString()) / "support";
  // Neither the seed nor the data folder needs to exist.
  const LaunchOptions options(builtConfiguration(), {"-psn_0_1"}, resources, support);
  EXPECT_EQ(options.catalog(), resources / "OfflineSeed/catalog.json");
  EXPECT_EQ(options.assets(), resources / "OfflineSeed/assets");
  EXPECT_EQ(options.library(), support / "app.kelbo.desktop");
  EXPECT_EQ(options.configuration(), builtConfiguration());
  EXPECT_EQ(options.preferenceDefaults(), "app.kelbo.desktop");
  EXPECT_EQ(options.presentation(), PresentationTarget::desktop);
  EXPECT_EQ(options.experiment(), MediaExperiment::transparent);
  // With a data folder passed in, constructing the options only computes paths and creates nothing
  // on disk.
  EXPECT_FALSE(fs::exists(support));
}

// Runs with XDG_DATA_HOME set to a folder of the test's own.
class LaunchOptionsDataHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, since the pointer from getenv may not survive the setenv calls in the
    // tests.
    if (const char* saved = std::getenv("XDG_DATA_HOME")) saved_ = saved;
  }
  void TearDown() override {
    // An empty optional means the variable was not set at all, which differs from being set to an
    // empty string.
    if (saved_) {
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  QTemporaryDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(LaunchOptionsDataHome, CreatesTheUsersDataFolderButNothingBelowIt) {
  const fs::path data = fs::path(dir_.path().toStdString()) / "nested" / "share";
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // Passing no data folder makes the options fall back to XDG_DATA_HOME. Two levels, nested and
  // share, are missing and must both be made.
  const LaunchOptions options(builtConfiguration(), {}, fs::path("/resources"), std::nullopt);
  EXPECT_EQ(options.library(), data / "app.kelbo.desktop");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(options.library()));
}

TEST_F(LaunchOptionsDataHome, PassesOnTheErrorWhenTheDataFolderCannotBeMade) {
  // A regular file used as a parent folder makes creation fail for root as well, unlike a folder
  // without write permission.
  const fs::path file = fs::path(dir_.path().toStdString()) / "file";
  std::ofstream(file) << "x";
  setenv("XDG_DATA_HOME", (file / "share").c_str(), 1);
  EXPECT_EQ(outcome({}, fs::path("/resources"), std::nullopt), "file error");
}

TEST(PresentationTargetTest, ReadsOnlyItsExactRawValues) {
  EXPECT_EQ(fromRawValue<PresentationTarget>("desktop"), PresentationTarget::desktop);
  EXPECT_EQ(fromRawValue<PresentationTarget>("dock"), PresentationTarget::dock);
  EXPECT_EQ(fromRawValue<PresentationTarget>("Dock"), std::nullopt);
  EXPECT_EQ(fromRawValue<PresentationTarget>(""), std::nullopt);
  EXPECT_EQ(rawValue(PresentationTarget::dock), "dock");
}

}  // namespace
}  // namespace app_base
