/*
 * Exercises the defaults store on real INI files, in a temporary folder for the fixture's tests.
 * Values are written through one store and read back through the same store, a second one on the
 * same path, or the raw file text. This matters because a value can be held with its own type or
 * as the text the file gives, and the readers must answer alike for both.
 */
#include "platform/defaults/user_defaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::defaults {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
 protected:
  fs::path file() const { return fs::path(folder_.path().toStdString()) / "app.kelbo.ini"; }
  std::string fileText() const {
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  QTemporaryDir folder_;
};

TEST_F(UserDefaultsTest, ValuesSurviveInANewStoreOverTheSameFile) {
  {
    UserDefaults defaults(file());
    EXPECT_TRUE(defaults.setText("appearance.language.v1", "zh-tr"));
    // This text looks like the marker QSettings itself puts before byte arrays in an INI file, and
    // must still come back as text.
    EXPECT_TRUE(defaults.setText("greeting", "@ByteArray(not data) 繁體"));
    // The length is given because the literal holds a zero byte: 14 characters of JSON, then \0
    // and \xff, make 16.
    EXPECT_TRUE(defaults.setData("companion.audio.v1", std::string("{\"muted\":true}\0\xff", 16)));
    EXPECT_TRUE(defaults.setBoolean("installation.brandMigration.v1", true));
    EXPECT_TRUE(defaults.setNumber("size", 312.5));
  }
  const UserDefaults reopened(file());
  EXPECT_EQ(reopened.text("appearance.language.v1"), "zh-tr");
  EXPECT_EQ(reopened.text("greeting"), "@ByteArray(not data) 繁體");
  EXPECT_EQ(reopened.data("companion.audio.v1"), std::string("{\"muted\":true}\0\xff", 16));
  EXPECT_EQ(reopened.boolean("installation.brandMigration.v1"), true);
  EXPECT_EQ(reopened.number("size"), 312.5);
}

TEST_F(UserDefaultsTest, TellsAnAbsentKeyFromAValueOfAnotherKind) {
  UserDefaults defaults(file());
  defaults.setData("data", "bytes");
  defaults.setText("text", "words");

  EXPECT_FALSE(defaults.contains("absent"));
  EXPECT_EQ(defaults.text("absent"), std::nullopt);
  EXPECT_TRUE(defaults.contains("data"));
  // The key is present, yet its bytes are not offered as text; the lines below check the opposite
  // direction.
  EXPECT_EQ(defaults.text("data"), std::nullopt);
  EXPECT_EQ(defaults.data("text"), std::nullopt);
  EXPECT_EQ(defaults.boolean("text"), std::nullopt);
  EXPECT_EQ(defaults.number("text"), std::nullopt);
}

TEST_F(UserDefaultsTest, ConvertsBetweenTextBooleansAndNumbersBothBeforeAndAfterReopening) {
  struct Case {
    std::string stored;
    std::optional<bool> boolean;
    std::optional<double> number;
  };
  // Each row holds a stored text and what boolean() and number() must make of it. "-2.5" is a
  // number and therefore also true, while "true" is no number. "2.5x" and " 1" fail because the
  // whole text has to parse, "nan" because the result has to be finite.
  const Case cases[] = {
      {"true", true, std::nullopt},
      {"false", false, std::nullopt},
      {"0", false, 0},
      {"-2.5", true, -2.5},
      {"2.5x", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  {
    UserDefaults defaults(file());
    for (size_t i = 0; i < std::size(cases); ++i)
      defaults.setText("k" + std::to_string(i), cases[i].stored);
    defaults.setBoolean("flag", false);
    defaults.setNumber("count", 7);
    // Before reopening, these values still have their Boolean and double types; 7.0 gives "7",
    // without a decimal point.
    EXPECT_EQ(defaults.text("flag"), "false");
    EXPECT_EQ(defaults.text("count"), "7");
    EXPECT_EQ(defaults.boolean("count"), true);
  }
  const UserDefaults reopened(file());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i);
    // The stored text is printed on failure, as a key such as "k4" does not show which case broke.
    EXPECT_EQ(reopened.boolean(key), cases[i].boolean) << cases[i].stored;
    EXPECT_EQ(reopened.number(key), cases[i].number) << cases[i].stored;
  }
  EXPECT_EQ(reopened.boolean("flag"), false);
  EXPECT_EQ(reopened.number("count"), 7);
}

TEST_F(UserDefaultsTest, RemoveDeletesTheKeyFromTheFile) {
  UserDefaults defaults(file());
  defaults.setText("account.mock.v1", "1");
  defaults.setText("kept", "yes");
  EXPECT_TRUE(defaults.remove("account.mock.v1"));
  // Removing an absent key still counts as success, because the result only tells whether the file
  // could be written.
  EXPECT_TRUE(defaults.remove("never.stored"));
  EXPECT_FALSE(defaults.contains("account.mock.v1"));
  // Looks at the file's own text, so the check does not depend on what QSettings holds in memory.
  EXPECT_EQ(fileText().find("account.mock.v1"), std::string::npos) << fileText();
  EXPECT_EQ(UserDefaults(file()).text("kept"), "yes");
}

TEST_F(UserDefaultsTest, AWriteThatCannotReachTheFileSaysSoAndKeepsTheValueInMemory) {
  // A regular file stands where the store's folder would be, so the write fails even for a user
  // whom permissions do not stop.
  const fs::path blocker = fs::path(folder_.path().toStdString()) / "not-a-folder";
  std::ofstream(blocker) << "x";
  UserDefaults defaults(blocker / "store.ini");
  EXPECT_FALSE(defaults.setText("key", "value"));
  EXPECT_EQ(defaults.text("key"), "value");
}

TEST(UserDefaultsNames, KeysAndNamesThatQSettingsWouldSplitAreRefused) {
  // The bad keys throw before QSettings is reached, so nothing gets stored at this path.
  UserDefaults defaults(fs::temp_directory_path() / "never-written.ini");
  for (const char* key : {"", "group/key", "group\\key"}) {
    EXPECT_THROW(defaults.text(key), std::invalid_argument) << key;
    EXPECT_THROW(defaults.setText(key, "v"), std::invalid_argument) << key;
  }
  EXPECT_THROW(UserDefaults::standardFile(""), std::invalid_argument);
  EXPECT_THROW(UserDefaults::standardFile("a/b"), std::invalid_argument);
  EXPECT_EQ(UserDefaults::standardFile("app.kelbo.desktop").filename(), "app.kelbo.desktop.ini");
}

}  // namespace
}  // namespace platform::defaults
