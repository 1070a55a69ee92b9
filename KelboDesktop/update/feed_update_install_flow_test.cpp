// The whole flow in a temporary install of the real program: a host program
// in the install drives the feed provider over real HTTPS to the local
// service; the installer swaps in the next build and relaunches the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "platform/update-installer/installer.h"
#include "platform/update/feed.h"
#include "platform/update/feed_updater.h"
#include "platform/update/signing.h"
#include "platform/update/test_archives.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace update {
namespace {

namespace fs = std::filesystem;
namespace fw = platform::update;
using testing_support::runUntil;

// Runs a program to its end; its exit code, or -1 when it did not end.
int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  if (!process.waitForFinished(120'000)) return -1;
  if (output != nullptr) *output = process.readAllStandardOutput();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

struct Line {
  long long ms;
  std::string phase;
  double progress;
  std::string failure;
};

std::vector<Line> readStates(const fs::path& file) {
  std::vector<Line> lines;
  std::ifstream in(file);
  Line line;
  while (in >> line.ms >> line.phase >> line.progress >> line.failure) lines.push_back(line);
  return lines;
}

// The processes whose program is `program`.
std::vector<pid_t> processesOf(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe == program) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

class InstalledUpdate : public testing_support::LocalServiceTest<> {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();
    parent_ = fs::canonical(folder_.path().toStdString());
    const auto keys = fw::generateKeyPair();
    privateKey_ = keys.privateKey;
    fw::testing::writeFile(parent_ / "keys" / "public", fw::base64Encode(keys.publicKey));
    ASSERT_EQ(run(KELBO_CMAKE, {"--install", KELBO_BUILD_DIR, "--prefix",
                                QString::fromStdString(root().string())}),
              0);
    fs::copy_file(KELBO_UPDATE_HOST, root() / "bin" / "kelbo-update-host");
    // The install starts as build 99, so that the update brings the build
    // the program was compiled as, which its own checks accept.
    stamp(root(), "99");
  }

  fs::path root() const { return parent_ / "kelbo"; }

  // Names the test's feed and key in the install's bundle, sets its build,
  // and lists its entries anew.
  void stamp(const fs::path& install, const std::string& build) {
    ASSERT_EQ(
        run(KELBO_UPDATE_PUBLISH,
            {"stamp-info", QString::fromStdString((install / "share/kelbo/Info.plist").string()),
             QString::fromStdString(service_->origin() + "/updates/feed"),
             QString::fromStdString((parent_ / "keys" / "public").string()),
             QString::fromStdString(build)}),
        0);
    fw::writeManifest(install);
  }

  // Serves build 100 of the install, packed and signed, from `origin`.
  void publishNext(const std::string& origin) {
    const fs::path next = parent_ / "next" / "kelbo";
    fs::create_directories(next.parent_path());
    fs::copy(root(), next, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    stamp(next, "100");
    const fs::path archive = parent_ / "served" / "kelbo-100.tar.xz";
    fs::create_directories(archive.parent_path());
    fw::testing::writeArchive(archive, fw::testing::entriesOf(next));
    const std::string bytes = fw::testing::readFile(archive);
    service_->serveFile("/updates/kelbo-100.tar.xz", archive);
    const std::string document =
        R"({"items":[{"version":"100","displayVersion":"1.0.0","description":"<p>Faster</p>","url":")" +
        origin + R"(/updates/kelbo-100.tar.xz","length":)" + std::to_string(bytes.size()) +
        R"(,"signature":")" + fw::base64Encode(fw::sign(bytes, privateKey_)) + "\"}]}";
    fw::testing::writeFile(parent_ / "served" / "feed", fw::signedFeed(document, privateKey_));
    service_->serveFile("/updates/feed", parent_ / "served" / "feed");
  }

  // Runs the host in the install; its exit code.
  int runHost() {
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start(QString::fromStdString((root() / "bin" / "kelbo-update-host").string()),
               {"--ca", QString::fromStdString(service_->caPath().string()), "--states",
                QString::fromStdString(states().string())});
    if (!host.waitForFinished(120'000)) return -1;
    return host.exitCode();
  }

  fs::path states() const { return parent_ / "states"; }

  std::vector<std::string> phases() const {
    std::vector<std::string> seen;
    for (const auto& line : readStates(states())) {
      if (seen.empty() || seen.back() != line.phase) seen.push_back(line.phase);
    }
    return seen;
  }

  QTemporaryDir folder_;
  fs::path parent_;
  std::string privateKey_;
};

TEST_F(InstalledUpdate, ChecksDownloadsPreparesAndRelaunchesTheNewBuild) {
  publishNext(service_->origin());
  local_service::Step trickled = local_service::Step::pass();
  trickled.trickle = std::chrono::milliseconds(30);
  trickled.chunkSize = 32 * 1024;
  service_->script("/updates/kelbo-100.tar.xz", trickled);

  ASSERT_EQ(runHost(), 0);
  EXPECT_EQ(phases(), (std::vector<std::string>{"checking", "available", "downloading", "preparing",
                                                "ready", "restarting"}));
  // Download progress is published at most four times a second.
  std::vector<Line> progress;
  for (const auto& line : readStates(states())) {
    if (line.phase == "downloading" && line.progress >= 0) progress.push_back(line);
  }
  ASSERT_GE(progress.size(), 2u);
  // (The host stamps each line a little after the provider read its clock,
  // so two stamps may lie a few milliseconds closer than 250.)
  for (size_t index = 1; index < progress.size(); ++index) {
    EXPECT_GE(progress[index].ms - progress[index - 1].ms, 240);
  }

  // The installer swaps once the host has ended, and relaunches the program
  // of the new build from the install path.
  const fs::path program = root() / "bin" / "KelboDesktop";
  ASSERT_TRUE(runUntil(
      [&] { return !processesOf(program).empty() && !fs::exists(parent_ / ".kelbo.ready"); },
      std::chrono::seconds(30)));
  for (const pid_t pid : processesOf(program)) ::kill(pid, SIGTERM);
  EXPECT_TRUE(runUntil([&] { return processesOf(program).empty(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(fw::checkInstallOf(root(), "app.kelbo.desktop", "100"));
  QByteArray summary;
  EXPECT_EQ(run(QString::fromStdString(program.string()), {"--verify-bundle"}, &summary), 0);
  EXPECT_TRUE(summary.contains("\"bundleIdentifier\":\"app.kelbo.desktop\""));
  for (const auto& entry : fs::directory_iterator(parent_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kelbo.")) << entry.path();
  }
}

TEST_F(InstalledUpdate, FailsWithoutTouchingTheInstall) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* failure;
  } cases[] = {
      {"item on another port",
       [&] { publishNext("https://127.0.0.1:" + std::to_string(service_->port() + 1)); },
       "verification"},
      {"install not self-contained",
       [&] {
         publishNext(service_->origin());
         fw::testing::writeFile(root() / "share" / "kelbo" / "stray.txt", "x");
       },
       "configuration"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    test.prepare();
    const size_t before = service_->requests().size();
    EXPECT_EQ(runHost(), 1);
    const auto lines = readStates(states());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().phase, "failed");
    EXPECT_EQ(lines.back().failure, test.failure);
    for (size_t index = before; index < service_->requests().size(); ++index) {
      EXPECT_NE(service_->requests()[index].path, "/updates/kelbo-100.tar.xz");
    }
    fs::remove(root() / "share" / "kelbo" / "stray.txt");
    fs::remove_all(parent_ / "next");
    EXPECT_FALSE(fs::exists(parent_ / ".kelbo.ready"));
    EXPECT_FALSE(fw::checkInstallOf(root(), "app.kelbo.desktop", "99"));
  }
}

TEST_F(InstalledUpdate, InstallerKilledBeforeAnyStepLeavesAVerifiedInstall) {
  // Two whole installs of the build the program was compiled as; the
  // staged one carries a mark.
  stamp(root(), "100");
  const fs::path pristine = parent_ / "pristine";
  fs::create_directory(pristine);
  fs::copy(root(), pristine / "old", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy(root(), pristine / "new", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fw::testing::writeFile(pristine / "new" / "share" / "kelbo" / "next", "mark");
  fw::writeManifest(pristine / "new");
  const fs::path staged = parent_ / ".kelbo.ready";
  const fs::path program = root() / "bin" / "KelboDesktop";
  for (const std::string_view step : fw::kInstallerSteps) {
    SCOPED_TRACE(std::string(step));
    fs::remove_all(root());
    fs::remove_all(staged);
    fs::copy(pristine / "old", root(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(pristine / "new", staged,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    QProcess installer;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(fw::kInstallerHaltVariable, QString::fromUtf8(step.data(), step.size()));
    installer.setProcessEnvironment(environment);
    // A process that has ended already: the installer goes on at once.
    installer.start(
        QString::fromStdString((root() / "libexec" / "kelbo-update-installer").string()),
        {"--pid", "999999999", "--install", QString::fromStdString(root().string()), "--staged",
         QString::fromStdString(staged.string())});
    ASSERT_TRUE(installer.waitForReadyRead(30'000));
    EXPECT_EQ(installer.readLine().trimmed().toStdString(), "halted " + std::string(step));
    installer.kill();
    installer.waitForFinished();

    QByteArray summary;
    EXPECT_EQ(run(QString::fromStdString(program.string()), {"--verify-bundle"}, &summary), 0);
    const bool swapped = step == "remove" || step == "relaunch";
    EXPECT_EQ(fs::exists(root() / "share" / "kelbo" / "next"), swapped);
    // The next start removes what is left beside the install.
    fw::InstallLocation(root()).removeLeftovers("100");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_TRUE(processesOf(program).empty());
  }
}

}  // namespace
}  // namespace update
