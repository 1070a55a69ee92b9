#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/settings/settings_file.h"
#include "platform/uuid/uuid.h"
#include "request-records/client_context.h"

namespace account {
namespace {

using platform::settings::SettingsFile;

constexpr const char* kKey = "infrastructure.installation-id.v1";

bool isNewUpperCaseID(const std::string& id) {
  return platform::UUID::isCanonicalText(id) && id == platform::UUID::parse(id)->uppercaseText();
}

class InstallationID : public ::testing::Test {
 protected:
  // A store whose file `name` holds `line` under [General], or no file at
  // all. Each case has a file of its own: QSettings' process-wide cache
  // takes a file rewritten with the same size in the same clock tick for
  // the one it read before.
  std::shared_ptr<SettingsFile> store(const std::string& name,
                                      const std::optional<std::string>& line) {
    const std::string file = folder.filePath(QString::fromStdString(name + ".ini")).toStdString();
    if (line) std::ofstream(file) << "[General]\n" << *line << "\n";
    return std::make_shared<SettingsFile>(file);
  }

  QTemporaryDir folder;
};

TEST_F(InstallationID, AStoredUUIDIsKeptAndAnythingElseIsReplacedOnce) {
  const std::string lower = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
  const std::string upper = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0";
  const struct {
    const char* name;
    std::optional<std::string> line;
    std::optional<std::string> kept;
  } cases[] = {
      {"upper-case id", std::string(kKey) + "=" + upper, upper},
      {"lower-case id", std::string(kKey) + "=" + lower, lower},
      {"no file", std::nullopt, std::nullopt},
      {"other keys only", "appearance.language.v1=ja", std::nullopt},
      {"not a UUID", std::string(kKey) + "=installation", std::nullopt},
      {"braces", std::string(kKey) + "={" + upper + "}", std::nullopt},
      {"digits without hyphens", std::string(kKey) + "=0F1E2D3C4B5A49788695A4B3C2D1E0F0",
       std::nullopt},
      {"a list", std::string(kKey) + "=" + upper + ", " + upper, std::nullopt},
      {"data", std::string(kKey) + "=@ByteArray(" + upper + ")", std::nullopt},
      {"empty", std::string(kKey) + "=", std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto defaults = store(row.name, row.line);
    const std::string first = ClientContext::installationID(defaults);
    if (row.kept) {
      EXPECT_EQ(first, *row.kept);
    } else {
      EXPECT_TRUE(isNewUpperCaseID(first)) << first;
    }
    EXPECT_EQ(defaults->text(kKey), first);
    // A later launch reads the same id back from the file.
    const auto reopened = std::make_shared<SettingsFile>(defaults->file());
    EXPECT_EQ(ClientContext::installationID(reopened), first);
  }
}

TEST_F(InstallationID, WithoutAStoreEveryCallMakesANewID) {
  const std::string first = ClientContext::installationID(nullptr);
  const std::string second = ClientContext::installationID(nullptr);
  EXPECT_TRUE(isNewUpperCaseID(first));
  EXPECT_TRUE(isNewUpperCaseID(second));
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace account
