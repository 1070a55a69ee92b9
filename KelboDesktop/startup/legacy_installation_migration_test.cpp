/*
 * Runs the takeover on real folders and settings files below a temporary directory and checks what
 * moved, what was copied and whether the done flag was set. Most cases call migrate() directly
 * through the fixture, with the running state as a plain argument. One goes through run() to check
 * the derived names, and a separate test checks the session bus lookup. The lock test needs a
 * second process, which keeps the legacy library open until its standard input is closed.
 */
#include "startup/legacy_installation_migration.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <optional>

#include "app-base/desktop_error.h"
#include "app-base/launch_options.h"
#include "build_paths.h"
#include "platform/settings/settings_file.h"

namespace startup {
namespace {

namespace fs = std::filesystem;
using platform::settings::SettingsFile;
using Migration = LegacyInstallationMigration;

// Written out again rather than shared with the implementation, so a change of wording there fails
// here until both are updated.
constexpr std::string_view runningMessage = "请先退出旧版 KELBO，再打开 KELBO。";
constexpr std::string_view lockHeldMessage = "旧版资源库仍在使用，请退出旧版后重试。";
constexpr std::string_view lockUnavailableMessage = "无法访问旧版资源库，请检查目录权限。";

TEST(LegacyBundleIdentifier, SuffixFollowsTheChannel) {
  using Channel = app_base::AppConfiguration::Channel;
  EXPECT_EQ(Migration::legacyBundleIdentifier(Channel::production), "app.kelbo.companion");
  EXPECT_EQ(Migration::legacyBundleIdentifier(Channel::development), "app.kelbo.companion.dev");
  EXPECT_EQ(Migration::legacyBundleIdentifier(Channel::test), "app.kelbo.companion.test");
}

// Real folders and preference files in a temporary data and configuration
// folder: the legacy library at `source`, ours at `destination`.
class LegacyTakeover : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    // Has to precede the two standardFile() calls, so that the stores are placed in the temporary
    // folder and not in the user's own configuration.
    qputenv("XDG_CONFIG_HOME", (root_.path() + "/config").toUtf8());
    oldDefaults_.emplace(SettingsFile::standardFile("app.kelbo.companion.test"));
    defaults_.emplace(SettingsFile::standardFile("app.kelbo.desktop.test"));
  }

 public:  // the case tables arrange through these
  fs::path data() const { return fs::path(root_.path().toStdString()) / "data"; }
  fs::path source() const { return data() / "app.kelbo.companion.test"; }
  fs::path destination() const { return data() / "app.kelbo.desktop.test"; }

  void makeLegacyLibrary() const {
    fs::create_directories(source() / "library");
    // This file marks the library: finding it under the destination shows that the contents moved,
    // not merely that a folder was created.
    std::ofstream(source() / "library" / "clip.mov") << "clip";
  }
  void migrate(bool running = false) {
    Migration::migrate(source(), destination(), *oldDefaults_, *defaults_, running);
  }
  bool done() const { return defaults_->boolean(Migration::doneFlag).value_or(false); }
  // Gives the message of a DesktopError, or an empty string when the action succeeded. Other
  // exceptions, such as a filesystem_error from the move, pass through and fail the test.
  static std::string errorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const app_base::DesktopError& error) {
      return error.message();
    }
    return {};
  }

 protected:
  QTemporaryDir root_;
  // Optional because the stores can be opened only after SetUp() has set the environment, which is
  // later than the fixture's construction.
  std::optional<SettingsFile> oldDefaults_;
  std::optional<SettingsFile> defaults_;
};

TEST_F(LegacyTakeover, MovesTheLibraryAndCopiesOnlyMissingKeys) {
  makeLegacyLibrary();
  // The explicit length of 4 is needed because the value begins with a zero byte, where a plain C
  // string would end. It shows that binary data survives the copy.
  oldDefaults_->setData("account.mock.v1", std::string("\x00\x01{}", 4));
  oldDefaults_->setText("companion.preferences.v2", "legacy");
  // Present in both stores with different values, so the check below can tell that ours was kept.
  defaults_->setText("companion.preferences.v2", "ours");

  migrate();

  EXPECT_FALSE(fs::exists(source()));
  EXPECT_TRUE(fs::exists(destination() / "library" / "clip.mov"));
  EXPECT_TRUE(fs::exists(destination() / "library.lock"));  // travels with the folder
  // A new store on the same file shows what was written to disk, not what defaults_ holds in
  // memory.
  const SettingsFile reopened(defaults_->file());
  EXPECT_EQ(reopened.data("account.mock.v1"), std::string("\x00\x01{}", 4));
  EXPECT_EQ(reopened.text("companion.preferences.v2"), "ours");
  EXPECT_EQ(reopened.boolean(Migration::doneFlag), true);
}

TEST_F(LegacyTakeover, WhatIsNotALegacyLibraryStaysWhereItIs) {
  struct Case {
    const char* name;
    std::function<void(LegacyTakeover&)> arrange;
    // Whether an entry remains at the source afterwards; false for the first case only because
    // there was none to begin with.
    bool sourceStays;
  };
  const std::vector<Case> cases = {
      {"no legacy folder", [](LegacyTakeover&) {}, false},
      {"our library exists already",
       [](LegacyTakeover& t) {
         t.makeLegacyLibrary();
         fs::create_directories(t.destination());
       },
       true},
      {"a stray file",
       [](LegacyTakeover& t) {
         fs::create_directories(t.data());
         std::ofstream(t.source()) << "not a library";
       },
       true},
      {"a symlink to a folder",
       [](LegacyTakeover& t) {
         fs::create_directories(t.data() / "elsewhere");
         fs::create_directory_symlink(t.data() / "elsewhere", t.source());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data());
    // The cases share one fixture. With the flag left from the previous case migrate() would
    // return at once, and with the key left the copy would be skipped, so both are cleared.
    defaults_->remove(Migration::doneFlag);
    defaults_->remove("account.mock.v1");
    oldDefaults_->setText("account.mock.v1", "legacy account");
    c.arrange(*this);
    // Only the case with our own library has a destination beforehand. Comparing with this value
    // covers both situations: nothing created and nothing removed.
    const bool destinationExisted = fs::exists(destination());

    migrate();

    // Looks at the entry itself, so the symlink case checks that the link remains and not that its
    // target exists.
    EXPECT_EQ(fs::symlink_status(source()).type() != fs::file_type::not_found, c.sourceStays);
    EXPECT_EQ(fs::exists(destination()), destinationExisted);
    // The preferences are taken over even when no folder was moved.
    EXPECT_EQ(defaults_->text("account.mock.v1"), "legacy account");
    EXPECT_TRUE(done());
  }
}

TEST_F(LegacyTakeover, RefusalsTouchNothingAndLeaveTheFlagUnset) {
  makeLegacyLibrary();
  oldDefaults_->setText("account.mock.v1", "legacy account");

  EXPECT_EQ(errorOf([&] { migrate(/*running=*/true); }), runningMessage);

  // A lock file that is a symlink is never followed (and root ignores modes).
  fs::create_symlink(data() / "elsewhere.lock", source() / "library.lock");
  // The link's target does not exist. Following it with O_CREAT would create a file elsewhere,
  // whereas refusing the link makes the open fail and gives the permission message.
  EXPECT_EQ(errorOf([&] { migrate(); }), lockUnavailableMessage);
  fs::remove(source() / "library.lock");

  // Checked after both refusals: the running check stops before any change, and the lock failure
  // stops before the rename, the key copy and the flag.
  EXPECT_TRUE(fs::exists(source() / "library" / "clip.mov"));
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_FALSE(defaults_->contains("account.mock.v1"));
  EXPECT_FALSE(done());

  // Works in the same process because the refusals left the flag unset.
  migrate();  // once the user quit the earlier program
  EXPECT_TRUE(fs::exists(destination() / "library" / "clip.mov"));
  EXPECT_TRUE(done());
}

TEST_F(LegacyTakeover, ALibraryHeldOpenElsewhereIsNotMoved) {
  makeLegacyLibrary();
  QProcess holder;
  holder.start(KELBO_LEGACY_LIBRARY_HOLDER, {QString::fromStdString(source().string())});
  // The holder prints its line only after opening the library, so waiting for it ensures that the
  // lock is taken before migrate() tries.
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  ASSERT_EQ(holder.readLine().trimmed(), "open");

  EXPECT_EQ(errorOf([&] { migrate(); }), lockHeldMessage);
  EXPECT_TRUE(fs::exists(source() / "library" / "clip.mov"));
  EXPECT_FALSE(done());

  // End of input makes the holder close the library and exit. Waiting for the exit matters, since
  // a retry before it could still meet the lock.
  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(10000));
  migrate();
  EXPECT_TRUE(fs::exists(destination() / "library" / "clip.mov"));
}

TEST_F(LegacyTakeover, OnceDoneNothingIsExaminedAgain) {
  defaults_->setBoolean(Migration::doneFlag, true);
  makeLegacyLibrary();
  oldDefaults_->setText("account.mock.v1", "legacy account");

  // Passing true would throw if the flag were not read first, so returning normally proves the
  // order of the checks.
  migrate(/*running=*/true);

  EXPECT_TRUE(fs::exists(source()));
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_FALSE(defaults_->contains("account.mock.v1"));
}

TEST_F(LegacyTakeover, RunFindsTheLegacyFolderBesideOurLibrary) {
  app_base::AppConfiguration configuration;
  configuration.channel = app_base::AppConfiguration::Channel::test;
  configuration.bundleIdentifier = "app.kelbo.desktop.test";
  // Given data() as the data folder, the library path equals destination(), and the legacy folder
  // is expected next to it.
  const app_base::LaunchOptions options(configuration, {}, fs::path(root_.path().toStdString()),
                                        data());
  makeLegacyLibrary();
  std::string asked;

  // This overload opens a store of its own; the callback records the identifier it is asked about
  // and reports that nothing runs.
  Migration::run(options, [&](const std::string& identifier) {
    asked = identifier;
    return false;
  });

  EXPECT_EQ(asked, "app.kelbo.companion.test");
  EXPECT_TRUE(fs::exists(options.library() / "library" / "clip.mov"));
  // Read from the file again, because run() wrote through its own store and defaults_ was opened
  // before that.
  EXPECT_TRUE(SettingsFile(defaults_->file()).boolean(Migration::doneFlag).value_or(false));
}

// Runs only on a session bus of its own (registered with one in CTest).
TEST(LegacyOnSessionBus, ANameOwnerOnTheBusCountsAsRunning) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
  const std::string legacy = "app.kelbo.companion.dev";
  EXPECT_FALSE(Migration::ownsSessionBusName(legacy));

  // A second, separately named connection plays the earlier application, while the check itself
  // asks through the default session connection.
  QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "legacy");
  ASSERT_TRUE(other.registerService(QString::fromStdString(legacy)));
  EXPECT_TRUE(Migration::ownsSessionBusName(legacy));

  // Gives the name back, so it no longer counts as a running application on this bus.
  other.unregisterService(QString::fromStdString(legacy));
  QDBusConnection::disconnectFromBus("legacy");
}

}  // namespace
}  // namespace startup
