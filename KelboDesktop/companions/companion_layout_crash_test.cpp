// A saver process killed with SIGKILL at random moments leaves a stored
// layout that loads as one of those it saved.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "build_paths.h"
#include "companions/companion_layout_saver.h"
#include "companions/companion_layout_store.h"
#include "testing/event_loop.h"

namespace companions {
namespace {

TEST(CompanionLayoutCrash, AKilledSaverLeavesALayoutItSaved) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string file = folder.filePath("app.kelbo.test.ini").toStdString();
  std::mt19937 random(20261212);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    QProcess saver;
    saver.start(QString(KELBO_LAYOUT_SAVER), {QString::fromStdString(file)});
    ASSERT_TRUE(saver.waitForStarted());
    // Kill it after a random number of saves that reached the file, at a
    // random moment of the next one. No save waits on a lock another saver
    // left, so a short limit holds.
    const int saves = std::uniform_int_distribution(1, 40)(random);
    int seen = 0;
    ASSERT_TRUE(testing_support::runUntil(
        [&] {
          while (saver.canReadLine()) {
            saver.readLine();
            ++seen;
          }
          return seen >= saves;
        },
        std::chrono::seconds(20)));
    saver.kill();  // SIGKILL
    ASSERT_TRUE(saver.waitForFinished());

    const std::optional<CompanionLayout> loaded =
        CompanionLayoutStore(std::make_shared<platform::settings::SettingsFile>(file)).load("7");
    ASSERT_TRUE(loaded);
    const int64_t number = std::stoll(loaded->sessionKey.substr(std::string("save-").size()));
    EXPECT_GE(number, seen);
    EXPECT_EQ(*loaded, numberedLayout(number));
    EXPECT_FALSE(std::filesystem::exists(file + ".lock"));
  }
}

}  // namespace
}  // namespace companions
