/*
 * Runs the updater against a local service and a temporary install, with one object playing both
 * user driver and delegate. A test signs and serves a feed and its archives, starts a check, then
 * turns the event loop until an awaited callback shows up in the recorder's log. Choices and
 * cancels go back through the handlers the recorder stored last, so each wait has to come before
 * the answer it enables. Results are judged by the order of the log, the stored error and what
 * lies on disk beside the install.
 */
#include "platform/update/feed_updater.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/network/tls_configuration.h"
#include "platform/update/feed.h"
#include "platform/update/signing.h"
#include "platform/update/test_archives.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace platform::update {
namespace {

namespace fs = std::filesystem;
using testing_support::runUntil;

// The framework's callbacks as one log of names, with what they passed
// kept for the test to answer. Errors are acknowledged at once.
class Recorder final : public UserDriver, public UpdaterDelegate {
 public:
  // Several tests compare the whole log, so callbacks that may repeat with the transfer, such as
  // receivedData and extractionProgressed, add no entry.
  std::vector<std::string> log;
  // Written by both updaterFailed and checkAborted, so it holds whichever came last; a background
  // failure arrives through checkAborted alone.
  std::optional<UpdateError> error;
  std::optional<FeedItem> found;
  // 0 until an update is found, then 1 for one still to be downloaded and 2 for one already
  // staged.
  int stage = 0;
  // Overwritten by updateFound and again by readyToInstall: wait for the right callback before
  // calling it, or the answer goes to the earlier question.
  ChoiceReply reply;
  // Replaced when the download starts, so it cancels the phase that began last.
  CancelHandler cancel;
  uint64_t expected = 0;
  uint64_t received = 0;
  std::optional<std::string> feed;
  // When set, verifyItem returns it and the item is refused; unset lets items through.
  std::optional<UpdateError> refusal;

  bool saw(const std::string& name) const { return std::ranges::count(log, name) > 0; }

  void permissionRequested(PermissionReply answer) override {
    log.push_back("permissionRequested");
    // Answered inside the callback, so the choice is already stored when start() returns.
    answer({.automaticChecks = true, .sendSystemProfile = false});
  }
  void checkStarted(CancelHandler handler) override {
    log.push_back("checkStarted");
    cancel = std::move(handler);
  }
  void updateFound(const FeedItem& item, FoundUpdateState state, ChoiceReply answer) override {
    log.push_back("updateFound");
    found = item;
    stage = state.stage;
    reply = std::move(answer);
  }
  void releaseNotesLoaded(const std::string&) override { log.push_back("releaseNotesLoaded"); }
  void releaseNotesFailed(const UpdateError&) override { log.push_back("releaseNotesFailed"); }
  void noUpdateFound(const UpdateError&, Acknowledgement acknowledge) override {
    // Logged before acknowledging, because the acknowledgement may carry the update on to its next
    // callback, and the log must keep the true order.
    log.push_back("noUpdateFound");
    acknowledge();
  }
  void updaterFailed(const UpdateError& failure, Acknowledgement acknowledge) override {
    log.push_back("updaterFailed");
    error = failure;
    acknowledge();
  }
  void downloadStarted(CancelHandler handler) override {
    log.push_back("downloadStarted");
    cancel = std::move(handler);
  }
  void expectedLengthKnown(uint64_t bytes) override { expected = bytes; }
  void receivedData(uint64_t bytes) override { received += bytes; }
  void extractionStarted() override { log.push_back("extractionStarted"); }
  void extractionProgressed(double) override {}
  void readyToInstall(ChoiceReply answer) override {
    log.push_back("readyToInstall");
    reply = std::move(answer);
  }
  void installing(bool, std::function<void()>) override { log.push_back("installing"); }
  void installedAndRelaunched(Acknowledgement) override { log.push_back("installedAndRelaunched"); }
  void installationDismissed() override { log.push_back("installationDismissed"); }
  void showUpdateInFocus() override { log.push_back("showUpdateInFocus"); }

  std::optional<std::string> feedURL() override { return feed; }
  std::optional<UpdateError> verifyItem(const FeedItem&) override {
    log.push_back("verifyItem");
    return refusal;
  }
  // Declining the notes keeps their requests and callbacks out of the request counts and logs the
  // tests compare.
  bool releaseNotesWanted(const FeedItem&) override { return false; }
  void checkAborted(const UpdateError& failure) override {
    log.push_back("checkAborted");
    error = failure;
  }
};

using Log = std::vector<std::string>;

// Lays out one temporary folder per test: the install of build 100 in "kelbo", the served files in
// "served", and whatever the updater puts beside the install.
class FeedUpdaterTest : public testing_support::LocalServiceTest<> {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();
    keys_ = generateKeyPair();
    parent_ = fs::path(folder_.path().toStdString());
    // The install carries the public half of the test's key pair; the private half signs the feeds
    // and archives, so they verify against this install.
    testing::writeInstall(root(), "100", {{kPublicKeyKey, base64Encode(keys_.publicKey)}});
    recorder_.feed = service_->origin() + "/updates/feed";
  }

  fs::path root() const { return parent_ / "kelbo"; }
  fs::path file(const std::string& name) const { return parent_ / "served" / name; }

  // Serves a feed of `document`, signed with `privateKey` (the install's
  // own key when empty).
  void serveFeed(const std::string& document, const std::string& privateKey = {}) {
    testing::writeFile(file("feed"),
                       signedFeed(document, privateKey.empty() ? keys_.privateKey : privateKey));
    service_->serveFile("/updates/feed", file("feed"));
  }

  // Packs an install of `build` (or the given entries), serves it, and
  // returns its feed item's JSON, signed and measured unless told.
  std::string serveArchive(const std::string& build, std::vector<testing::Entry> entries = {},
                           std::string identifier = "app.kelbo.desktop", int64_t lengthChange = 0,
                           bool wrongSignature = false) {
    // No entries means a real install is packed; given entries replace it entirely, which lets a
    // test build a malformed archive.
    if (entries.empty()) {
      const fs::path next = parent_ / ("packed-" + build);
      // One test may pack the same build several times, so files of an earlier round must not slip
      // into this archive.
      fs::remove_all(next);
      testing::writeInstall(next, build, {{kPublicKeyKey, base64Encode(keys_.publicKey)}},
                            identifier);
      entries = testing::entriesOf(next);
    }
    const fs::path archive = file("kelbo-" + build + ".tar.xz");
    fs::create_directories(archive.parent_path());
    testing::writeArchive(archive, entries);
    service_->serveFile("/updates/kelbo-" + build + ".tar.xz", archive);
    const std::string bytes = testing::readFile(archive);
    // With wrongSignature the right key signs one byte more than is served, giving a well-formed
    // signature that does not match the archive.
    const std::string signature = sign(wrongSignature ? bytes + "x" : bytes, keys_.privateKey);
    // lengthChange shifts only the declared length: for an archive of 1000 bytes, -1 writes 999
    // into the feed while 1000 are still served.
    return R"({"version":")" + build + R"(","displayVersion":"1.)" + build + R"(","url":")" +
           service_->origin() + "/updates/kelbo-" + build + R"(.tar.xz","length":)" +
           std::to_string(bytes.size() + lengthChange) + R"(,"signature":")" +
           base64Encode(signature) + "\"}";
  }

  // Overwrites tls, terminate and limits whatever the caller passed; the other options, such as
  // clock, defaults and installer, are kept.
  std::unique_ptr<FeedUpdater> makeUpdater(FeedUpdaterOptions options = {}) {
    options.tls = network::tlsConfiguration(service_->caPath());
    // Counted, since really ending the program would end the test run.
    options.terminate = [this] { ++terminations_; };
    // 1 MiB and 100 entries, small enough for a test archive to exceed without writing much to
    // disk.
    options.limits = {.maxBytes = 1 << 20, .maxEntries = 100};
    auto updater = std::make_unique<FeedUpdater>(
        platform::resources::ResourceFolder::withResources(root() / "share" / "kelbo"), recorder_,
        recorder_, options);
    // start() returns an error or nothing, so false means it started.
    EXPECT_FALSE(updater->start());
    return updater;
  }

  // Whether the install is the untouched build 100 and nothing but it and
  // the served files lies beside it.
  void expectUntouched() {
    // checkInstallOf also returns an error or nothing: false means a valid install of this
    // identifier and build.
    EXPECT_FALSE(checkInstallOf(root(), "app.kelbo.desktop", "100"));
    // The list of allowed names makes a leftover partial download, unpacking folder or staged
    // version fail the test, whatever it is called.
    for (const auto& entry : fs::directory_iterator(parent_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "kelbo" || name == "served" || name == "service" ||
                  name.starts_with("packed-"))
          << name;
    }
  }

  // True at once if the name is already in the log, so clear the log before waiting for the same
  // callback a second time.
  bool runUntilLogged(const std::string& name) {
    return runUntil([&] { return recorder_.saw(name); });
  }

  KeyPair keys_;
  QTemporaryDir folder_;
  fs::path parent_;
  // The updaters keep references to it as driver and delegate; tests hold them in locals, which
  // are gone before the fixture is.
  Recorder recorder_;
  int terminations_ = 0;
};

TEST_F(FeedUpdaterTest, ChecksDownloadsStagesAndInstalls) {
  constexpr fs::perms kInstallMode = fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec;
  // Set explicitly, so the staged folder's mode can be compared with a known value further down.
  fs::permissions(root(), kInstallMode);
  // Around the running build 100, one item is newer and one older; only 101 may be offered.
  serveFeed(R"({"items":[)" + serveArchive("101") + "," + serveArchive("99") + "]}");
  auto updater = makeUpdater();
  ASSERT_TRUE(updater->canCheckForUpdates());
  updater->checkForUpdates();
  ASSERT_TRUE(runUntilLogged("updateFound"));
  EXPECT_EQ(recorder_.log, (Log{"checkStarted", "verifyItem", "updateFound"}));
  EXPECT_EQ(recorder_.found->version, "101");
  EXPECT_EQ(recorder_.stage, 1);

  recorder_.reply(UpdateChoice::install);
  ASSERT_TRUE(runUntilLogged("readyToInstall"));
  EXPECT_EQ(recorder_.log, (Log{"checkStarted", "verifyItem", "updateFound", "downloadStarted",
                                "extractionStarted", "readyToInstall"}));
  // The sum of the received pieces must equal the length announced beforehand.
  EXPECT_EQ(recorder_.received, recorder_.expected);
  const InstallLocation location(root());
  EXPECT_EQ(location.readyBuild(), "101");
  // Staging must leave the running install at build 100; only the installer swaps the folders.
  EXPECT_FALSE(checkInstallOf(root(), "app.kelbo.desktop", "100"));
  // Swapped in, the staged folder must not narrow who may run the install.
  EXPECT_EQ(fs::status(location.ready()).permissions(), kInstallMode);

  // Dismissed, then checked again: the staged build is found at stage 2.
  recorder_.reply(UpdateChoice::dismiss);
  // Without this the wait below would be met by the first updateFound.
  recorder_.log.clear();
  updater->checkForUpdates();
  ASSERT_TRUE(runUntilLogged("updateFound"));
  EXPECT_EQ(recorder_.stage, 2);

  // The installer gets the process and both folders; then the program ends.
  const fs::path script = parent_ / "served" / "installer.sh";
  const std::string arguments = (parent_ / "served" / "arguments").string();
  // The script writes to a temporary name and moves it into place, so once the arguments file
  // exists it is complete.
  testing::writeFile(script, "#!/bin/sh\necho \"$@\" > \"" + arguments + ".tmp\"\nmv \"" +
                                 arguments + ".tmp\" \"" + arguments + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  // The build is already staged, so the choice leads straight to installing, within this call and
  // without a second download.
  recorder_.reply(UpdateChoice::install);
  EXPECT_TRUE(recorder_.saw("installing"));
  EXPECT_EQ(terminations_, 0);  // the default installer path holds nothing
  EXPECT_EQ(recorder_.error->code, kInstallerLaunch);

  // The new updater is built and started before the assignment destroys the old one.
  updater = makeUpdater({.installer = script});
  updater->checkForUpdates();
  // The log was not cleared and already holds an updateFound, so the last entry is what shows that
  // the new check has finished.
  ASSERT_TRUE(
      runUntil([&] { return recorder_.stage == 2 && recorder_.log.back() == "updateFound"; }));
  recorder_.reply(UpdateChoice::install);
  EXPECT_EQ(terminations_, 1);
  ASSERT_TRUE(runUntil([&] { return fs::exists(parent_ / "served" / "arguments"); }));
  // The updater passes resolved paths, hence canonical() here; the process to wait for is this
  // one, as the updater runs inside the test.
  EXPECT_EQ(testing::readFile(parent_ / "served" / "arguments"),
            "--pid " + std::to_string(::getpid()) + " --install " + fs::canonical(root()).string() +
                " --staged " + (fs::canonical(parent_) / ".kelbo.ready").string() + "\n");
}

TEST_F(FeedUpdaterTest, ReportsNothingNewerAndEndsTheUpdate) {
  // The same build as the running one does not count as newer.
  serveFeed(R"({"items":[)" + serveArchive("100") + "]}");
  auto updater = makeUpdater();
  updater->checkForUpdates();
  ASSERT_TRUE(runUntilLogged("installationDismissed"));
  EXPECT_EQ(recorder_.log, (Log{"checkStarted", "noUpdateFound", "installationDismissed"}));
}

// Each case serves one bad feed or archive and must end with its error code, checkAborted and the
// dismissal, with no staged version left behind.
TEST_F(FeedUpdaterTest, RefusesHostileFeedsAndArchivesLeavingTheInstallUntouched) {
  const KeyPair stranger = generateKeyPair();
  struct Case {
    const char* name;
    std::function<void()> serve;
    int64_t code;
    // False when the check itself must fail; true when the item is offered first and fails only
    // after install is chosen.
    bool downloads;
  } cases[] = {
      {"feed signed by another key", [&] { serveFeed(R"({"items":[]})", stranger.privateKey); },
       kSignature, false},
      {"feed over 1 MiB", [&] { serveFeed(R"({"items":[]})" + std::string(kMaxFeedBytes, ' ')); },
       kValidation, false},
      {"feed redirected",
       [&] { service_->script("/updates/feed", local_service::Step::redirect(302, "/elsewhere")); },
       kDownload, false},
      {"archive signature",
       [&] {
         serveFeed(R"({"items":[)" + serveArchive("101", {}, "app.kelbo.desktop", 0, true) + "]}");
       },
       kSignature, true},
      {"archive longer than the feed says",
       [&] {
         // The archive and its signature are good; the feed just declares one byte too few.
         serveFeed(R"({"items":[)" + serveArchive("101", {}, "app.kelbo.desktop", -1) + "]}");
       },
       kValidation, true},
      {"archive shorter than the feed says",
       [&] { serveFeed(R"({"items":[)" + serveArchive("101", {}, "app.kelbo.desktop", 1) + "]}"); },
       kValidation, true},
      {"archive missing",
       [&] {
         serveFeed(R"({"items":[)" + serveArchive("101") + "]}");
         // The feed still loads and offers the item; only the request for the archive gets the
         // 404.
         service_->script("/updates/kelbo-101.tar.xz", local_service::Step::reply(404, "gone"));
       },
       kDownload, true},
      {"archive leaving its folder",
       [&] {
         // This archive and the malformed ones below are signed with the right key, so the
         // signature check passes and the unpacking has to refuse them.
         serveFeed(R"({"items":[)" + serveArchive("101", {{.name = "../evil", .content = "x"}}) +
                   "]}");
       },
       kValidation, true},
      {"archive with an absolute path",
       [&] {
         serveFeed(R"({"items":[)" + serveArchive("101", {{.name = "/tmp/evil", .content = "x"}}) +
                   "]}");
       },
       kValidation, true},
      {"archive with an escaping link",
       [&] {
         // Seen from bin/, the first ".." reaches the install's root, and the other two climb out
         // of it.
         serveFeed(
             R"({"items":[)" +
             serveArchive("101", {{.name = "bin/x", .type = AE_IFLNK, .target = "../../.."}}) +
             "]}");
       },
       kValidation, true},
      {"archive with a device",
       [&] {
         serveFeed(R"({"items":[)" + serveArchive("101", {{.name = "null", .type = AE_IFCHR}}) +
                   "]}");
       },
       kValidation, true},
      {"archive bomb",
       [&] {
         // 8 MiB of zeros pack into a small download but exceed the 1 MiB limit once unpacked.
         serveFeed(R"({"items":[)" + serveArchive("101", {{.name = "z", .zeros = 8 << 20}}) + "]}");
       },
       kValidation, true},
      {"another program's install",
       [&] { serveFeed(R"({"items":[)" + serveArchive("101", {}, "app.kelbo.other") + "]}"); },
       kValidation, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    service_->clearScript();
    // Also clears the feed address, which is why the next line sets it again.
    recorder_ = Recorder{};
    recorder_.feed = service_->origin() + "/updates/feed";
    test.serve();
    auto updater = makeUpdater();
    updater->checkForUpdates();
    // Waits for either outcome, so a case that takes the wrong branch fails at the checks below
    // and not by running out of time.
    ASSERT_TRUE(
        runUntil([&] { return recorder_.saw("updateFound") || recorder_.saw("updaterFailed"); }));
    if (test.downloads) {
      ASSERT_TRUE(recorder_.reply);
      recorder_.reply(UpdateChoice::install);
      ASSERT_TRUE(runUntilLogged("installationDismissed"));
    }
    ASSERT_TRUE(runUntilLogged("installationDismissed"));
    ASSERT_TRUE(recorder_.error);
    EXPECT_EQ(recorder_.error->domain, kUpdateErrorDomain);
    EXPECT_EQ(recorder_.error->code, test.code) << recorder_.error->message;
    EXPECT_EQ(recorder_.log.back(), "installationDismissed");
    EXPECT_EQ(recorder_.log[recorder_.log.size() - 2], "checkAborted");
    EXPECT_FALSE(recorder_.saw("readyToInstall"));
    // Destroyed before the folder is examined, so its worker is no longer active there.
    updater.reset();
    expectUntouched();
    EXPECT_FALSE(fs::exists(parent_ / ".kelbo.ready"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
}

TEST_F(FeedUpdaterTest, StopsARefusedItemBeforeItsArchiveIsRequested) {
  serveFeed(R"({"items":[)" + serveArchive("101") + "]}");
  recorder_.refusal = UpdateError::framework(kSignature, "");
  // Taken before the check, so that exactly one more request, the feed's, proves the archive was
  // never asked for.
  const size_t before = service_->requests().size();
  auto updater = makeUpdater();
  updater->checkForUpdates();
  ASSERT_TRUE(runUntilLogged("installationDismissed"));
  EXPECT_EQ(recorder_.log, (Log{"checkStarted", "verifyItem", "updaterFailed", "checkAborted",
                                "installationDismissed"}));
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().path, "/updates/feed");
}

TEST_F(FeedUpdaterTest, CancelsTheCheckAndTheDownload) {
  // The check: the feed is held back until cancelled.
  auto gate = std::make_shared<local_service::Gate>();
  local_service::Step held = local_service::Step::pass();
  held.gate = gate;
  service_->script("/updates/feed", held);
  // A fixed seed gives the same bytes on each run. Noise hardly compresses, so the archive stays
  // near 32 KiB and its slow download lasts long enough to be cancelled.
  std::mt19937 noise(7);
  std::string incompressible(32 << 10, '\0');
  for (char& byte : incompressible) byte = static_cast<char>(noise());
  serveFeed(R"({"items":[)" + serveArchive("101", {{.name = "big", .content = incompressible}}) +
            "]}");
  auto updater = makeUpdater();
  updater->checkForUpdates();
  // Polled in waits of 1 ms, because the event loop must keep turning for the request to go out at
  // all.
  ASSERT_TRUE(runUntil([&] { return gate->waitUntilHeld(std::chrono::milliseconds(1)); }));
  recorder_.cancel();
  // Released only after the cancel, so the feed's answer comes late and has to be dropped.
  gate->release();
  EXPECT_EQ(recorder_.log, (Log{"checkStarted", "installationDismissed"}));
  testing_support::settle();
  EXPECT_EQ(recorder_.log.size(), 2u);
  EXPECT_TRUE(updater->canCheckForUpdates());

  // The download: trickled, cancelled after the first bytes.
  local_service::Step slow = local_service::Step::pass();
  // At 1 KiB every 20 ms, some 32 KiB take over half a second.
  slow.trickle = std::chrono::milliseconds(20);
  slow.chunkSize = 1024;
  service_->script("/updates/kelbo-101.tar.xz", slow);
  recorder_.log.clear();
  updater->checkForUpdates();
  ASSERT_TRUE(runUntilLogged("updateFound"));
  recorder_.reply(UpdateChoice::install);
  // Bytes are counted only during the download, so this cancels in the middle of the transfer.
  ASSERT_TRUE(runUntil([&] { return recorder_.received > 0; }));
  recorder_.cancel();
  EXPECT_EQ(recorder_.log.back(), "installationDismissed");
  testing_support::settle();
  EXPECT_EQ(recorder_.log.back(), "installationDismissed");
  updater.reset();
  // The partly written archive must be gone as well.
  expectUntouched();
}

TEST_F(FeedUpdaterTest, ChecksInTheBackgroundOnceAllowed) {
  serveFeed(R"({"items":[)" + serveArchive("101") + "]}");
  const auto defaults =
      std::make_shared<settings::SettingsFile>(parent_ / "served" / "defaults.ini");
  // Moves only when advanced, so the test steps through a minute and a day without waiting.
  async::VirtualClock clock;
  auto updater = makeUpdater({.defaults = defaults, .clock = &clock});
  EXPECT_EQ(recorder_.log, Log{"permissionRequested"});
  EXPECT_EQ(defaults->boolean(kAutomaticChecksKey), true);
  // One second short of the first check, which is due after a minute.
  clock.advance(std::chrono::seconds(59));
  testing_support::settle();
  EXPECT_EQ(recorder_.log, Log{"permissionRequested"});
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(runUntilLogged("updateFound"));
  // A background check logs no checkStarted; the user hears of it only once something is found.
  EXPECT_EQ(recorder_.log, (Log{"permissionRequested", "verifyItem", "updateFound"}));
  recorder_.reply(UpdateChoice::dismiss);

  // A day later the feed fails: only checkAborted reports it. The answer is
  // not asked again.
  service_->script("/updates/feed", local_service::Step::reply(500, "down"));
  recorder_.log.clear();
  // Uses the same settings file, so the stored answer applies, and the first check is again a
  // minute away.
  updater = makeUpdater({.defaults = defaults, .clock = &clock});
  clock.advance(std::chrono::minutes(1));
  ASSERT_TRUE(runUntilLogged("checkAborted"));
  // Gives an unwanted updaterFailed or dismissal time to appear before the log is compared.
  testing_support::settle();
  EXPECT_EQ(recorder_.log, Log{"checkAborted"});
  EXPECT_EQ(recorder_.error->code, kDownload);
  recorder_.log.clear();
  clock.advance(std::chrono::hours(24));
  // verifyItem needs a feed that was read, so reaching it shows that a failed check does not end
  // the daily ones.
  ASSERT_TRUE(runUntilLogged("verifyItem"));
}

TEST_F(FeedUpdaterTest, StartsOnlyInASelfContainedInstallAndCleansUp) {
  // Stands for a download cut short in an earlier run; start() has to remove it.
  testing::writeFile(parent_ / ".kelbo.download-abcdef", "partial");
  auto updater = makeUpdater();
  EXPECT_FALSE(fs::exists(parent_ / ".kelbo.download-abcdef"));

  // One file that does not belong to the install is enough for start() to refuse it.
  testing::writeFile(root() / "bin" / "stray", "x");
  // Built directly, because makeUpdater expects start() to succeed.
  FeedUpdater refused(
      platform::resources::ResourceFolder::withResources(root() / "share" / "kelbo"), recorder_,
      recorder_, {});
  const auto error = refused.start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kConfiguration);
  EXPECT_FALSE(refused.canCheckForUpdates());

  FeedUpdater buildTree(platform::resources::ResourceFolder::withResources(std::nullopt), recorder_,
                        recorder_, {});
  EXPECT_EQ(buildTree.start()->code, kConfiguration);
}

// Runs in a private mount namespace (the test starts itself again under
// `unshare -rm`), where the install lies on a tmpfs of 2 MiB.
TEST_F(FeedUpdaterTest, ReportsADiskFullAsOutOfSpace) {
  // The variable tells the two runs apart: without it the test only starts itself again and judges
  // the exit status.
  if (std::getenv("KELBO_UPDATE_IN_TMPFS") == nullptr) {
    if (std::system("unshare -rm true > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "no user namespace here";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const int status = std::system(("KELBO_UPDATE_IN_TMPFS=1 unshare -rm '" + self +
                                    "' --gtest_filter=FeedUpdaterTest.ReportsADiskFullAsOutOfSpace"
                                    " > /dev/null 2>&1")
                                       .c_str());
    // 77 is the status the inner run exits with when it cannot mount; a skip inside it would end
    // with 0 and look like a pass.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return;
  }
  const fs::path small = parent_ / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) std::exit(77);
  parent_ = small;
  // The mount hides nothing but an empty folder, so an install has to be written into it first.
  testing::writeInstall(root(), "100", {{kPublicKeyKey, base64Encode(keys_.publicKey)}});
  std::mt19937 noise(3);
  // 3 MiB of noise stay about that size when packed, too much for the 2 MiB disk, so the download
  // itself runs out of space.
  std::string incompressible(3 << 20, '\0');
  for (char& byte : incompressible) byte = static_cast<char>(noise());
  // Moves file() back to the ordinary disk while the archive is written, as it would not fit on
  // the small one.
  parent_ = small.parent_path();
  serveFeed(R"({"items":[)" + serveArchive("101", {{.name = "big", .content = incompressible}}) +
            "]}");
  parent_ = small;
  auto updater = makeUpdater();
  updater->checkForUpdates();
  ASSERT_TRUE(runUntilLogged("updateFound"));
  recorder_.reply(UpdateChoice::install);
  ASSERT_TRUE(runUntilLogged("installationDismissed"));
  ASSERT_TRUE(recorder_.error);
  EXPECT_EQ(recorder_.error->code, kDownload);
  ASSERT_TRUE(recorder_.error->underlying);
  EXPECT_EQ(recorder_.error->underlying->domain, kFileSystemErrorDomain);
  EXPECT_EQ(recorder_.error->underlying->code, kOutOfSpace);
  updater.reset();
  // Only the install may remain: the partial download that filled the disk must have been removed.
  for (const auto& entry : fs::directory_iterator(small))
    EXPECT_EQ(entry.path().filename(), "kelbo");
  EXPECT_FALSE(checkInstallOf(root(), "app.kelbo.desktop", "100"));
}

}  // namespace
}  // namespace platform::update
