// The program as a user starts it: the built program, copied into a
// prefix of the test's own (<prefix>/bin) beside a resource folder the test
// lays out (<prefix>/share/kelbo), run as a child process.
#include "startup/process_entry.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "build_paths.h"

namespace startup {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class ProcessEntry : public ::testing::Test {
 protected:
  // One copy of the program for the whole suite.
  static void SetUpTestSuite() {
    // Held by pointer so that the folder is removed when the suite ends, not at static
    // destruction. root() and the paths built on it are usable only between these two functions.
    prefix_ = new QTemporaryDir();
    const fs::path bin = root() / "bin";
    fs::create_directories(bin);
    fs::copy_file(KELBO_APP_PROGRAM, bin / "KelboDesktop");
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  static fs::path root() { return prefix_->path().toStdString(); }

  // A complete bundle: the build's configuration and Info.plist, and a
  // seed whose catalog and asset folder exist.
  void SetUp() override {
    // Tests damage the bundle and may leave a plain file where the data folder goes; remove_all
    // clears either kind and accepts a path that is absent. The table tests call SetUp again
    // before each case for the same reason.
    fs::remove_all(resources());
    fs::remove_all(data());
    fs::create_directories(resources() / "OfflineSeed" / "assets");
    // An empty object is enough, as the verification asks only whether the catalog exists.
    std::ofstream(resources() / "OfflineSeed" / "catalog.json") << "{}";
    for (const char* name : {"AppConfiguration.json", "Info.plist"}) {
      fs::copy_file(fs::path(KELBO_RESOURCE_DIR) / name, resources() / name);
    }
  }

  static fs::path resources() { return root() / "share" / "kelbo"; }
  // SetUp removes this and does not make it again, so whatever a test finds here was put there by
  // the program or by the test itself.
  static fs::path data() { return root() / "data"; }

  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this function, not
  // its caller.
  static void startProgram(QProcess& process, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", QString::fromStdString(data().string()));
    // A folder of its own for the per-user socket and the settings, so that
    // a program another test runs is never taken for a running instance.
    const fs::path runtime = root() / "runtime";
    fs::create_directories(runtime);
    // Replaces the mode with 0700, since a runtime directory is meant to be accessible to its user
    // alone.
    fs::permissions(runtime, fs::perms::owner_all);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root() / "config").string()));
    // Lets the program run on a machine without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString((root() / "bin" / "KelboDesktop").string()), list);
    ASSERT_TRUE(process.waitForStarted());
  }

  // Runs the program to its end.
  static Outcome run(const std::vector<std::string>& arguments) {
    QProcess process;
    startProgram(process, arguments);
    // Not fatal: after 30 seconds the outcome is still collected, and destroying the QProcess
    // kills a child that is still running.
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
  }

 private:
  static inline QTemporaryDir* prefix_ = nullptr;
};

// The callers add a single space or line break, which leaves the JSON valid, so what the program
// objects to is the changed bytes and not a parse error.
void appendTo(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

// Keeps the digits and changes only the property list type, from string to integer. If the
// expected text is absent, find gives npos and replace throws, so the case cannot run on an
// unchanged file.
void replaceBuildNumber(const fs::path& info) {
  std::ifstream in(info);
  std::stringstream text;
  text << in.rdbuf();
  std::string plist = text.str();
  const std::string from = "<string>100</string>";
  plist.replace(plist.find(from), from.size(), "<integer>100</integer>");
  std::ofstream(info, std::ios::trunc) << plist;
}

TEST_F(ProcessEntry, VerificationPrintsTheSummaryAndCreatesOnlyTheDataFolder) {
  const Outcome result = run({"--verify-bundle"});
  EXPECT_EQ(result.status, 0);
  // Compared as a whole, which pins the key order, the lack of white space and the single line
  // break at the end.
  EXPECT_EQ(result.out,
            "{\"authentication\":\"browserOAuth\",\"buildNumber\":\"100\","
            "\"bundleIdentifier\":\"app.kelbo.desktop\",\"channel\":\"production\","
            "\"diagnostics\":false,\"releaseStage\":\"internalOnly\",\"version\":\"1.0.0\"}\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_directory(data()));
  EXPECT_TRUE(fs::is_empty(data()));
}

TEST_F(ProcessEntry, VerificationFailuresGoToStandardErrorWithStatusOne) {
  // Each case names the arguments, the damage done to a complete bundle and the text expected
  // after the common prefix.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {"an extra argument",
       {"--verify-bundle", "-psn_1_2"},
       [] {},
       "--verify-bundle accepts no additional arguments"},
      {"the switch after another argument",
       {"-psn_1_2", "--verify-bundle"},
       [] {},
       "--verify-bundle accepts no additional arguments"},
      {"the switch twice",
       {"--verify-bundle", "--verify-bundle"},
       [] {},
       "--verify-bundle accepts no additional arguments"},
      {"no configuration",
       {"--verify-bundle"},
       [] { fs::remove(resources() / "AppConfiguration.json"); },
       "Missing app build configuration"},
      {"no resource folder",
       {"--verify-bundle"},
       [] { fs::remove_all(resources()); },
       "Missing app build configuration"},
      {"a changed configuration",
       {"--verify-bundle"},
       [] { appendTo(resources() / "AppConfiguration.json", " "); },
       "Build configuration identity mismatch"},
      {"a build number stored as a number",
       {"--verify-bundle"},
       [] { replaceBuildNumber(resources() / "Info.plist"); },
       "Bundle and compiled configuration disagree"},
      {"no seed assets",
       {"--verify-bundle"},
       [] { fs::remove_all(resources() / "OfflineSeed" / "assets"); },
       "Offline seed missing from bundle"},
      {"no seed catalog",
       {"--verify-bundle"},
       [] { fs::remove(resources() / "OfflineSeed" / "catalog.json"); },
       "Offline seed missing from bundle"},
  };
  for (const auto& test : cases) {
    SetUp();
    test.change();
    const Outcome result = run(test.arguments);
    EXPECT_EQ(result.status, 1) << test.name;
    EXPECT_EQ(result.out, "") << test.name;
    // An exact match, so a further line from the toolkit or the program would fail the case too.
    EXPECT_EQ(result.err, "Bundle verification failed: " + test.error + "\n") << test.name;
  }
}

TEST_F(ProcessEntry, VerificationReportsAFileErrorOfTheDataFolder) {
  // A plain file at this path keeps the program from making its folder there. The wording of the
  // system's error is left open; only the prefix, the final line break and the path are checked.
  std::ofstream(data()) << "a file where the data folder belongs";
  const Outcome result = run({"--verify-bundle"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Bundle verification failed: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n"));
  EXPECT_NE(result.err.find(data().string()), std::string::npos) << result.err;
}

TEST_F(ProcessEntry, RefusedLaunchesPrintOnlyTheFixedTextWithStatus64) {
  // The changed configuration comes with a well-formed serial number, so that the refusal is due
  // to the file and not to the argument. Toolkit options are refused as well, although an
  // application object would have taken them for itself.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void()> change;
  } cases[] = {
      {"an unknown argument", {"--help"}, [] {}},
      {"an option of the toolkit", {"-platform", "offscreen"}, [] {}},
      {"a malformed serial number", {"-psn_1"}, [] {}},
      {"a changed configuration",
       {"-psn_1_2"},
       [] { appendTo(resources() / "AppConfiguration.json", "\n"); }},
      {"no resource folder", {}, [] { fs::remove_all(resources()); }},
      {"no data folder", {}, [] { std::ofstream(data()) << "x"; }},
  };
  for (const auto& test : cases) {
    SetUp();
    test.change();
    const Outcome result = run(test.arguments);
    EXPECT_EQ(result.status, 64) << test.name;
    EXPECT_EQ(result.out, "") << test.name;
    EXPECT_EQ(result.err, "Unsupported launch arguments or invalid bundle configuration\n")
        << test.name;
  }
}

// True once the process blocks SIGTERM, which it does just before it makes
// the application object; from then on only its main loop takes the signal.
bool blocksTermination(qint64 pid) {
  // Once the process is gone this file cannot be opened, and the answer is false.
  QFile status(QString("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("SigBlk:")) {
      bool ok = false;
      // The mask is hexadecimal without a prefix, and bit n - 1 stands for signal n. SIGTERM is
      // 15, so its bit is 0x4000; with SIGINT (2) blocked as well the line reads 0000000000004002.
      // The 7 skips "SigBlk:".
      const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
      return ok && (mask & (1ull << (SIGTERM - 1))) != 0;
    }
  }
  return false;
}

TEST_F(ProcessEntry, AcceptedLaunchesRunTheMainLoopUntilTerminated) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void()> change;
  } cases[] = {
      {"no arguments", {}, [] {}},
      {"a process serial number", {"-psn_0_123"}, [] {}},
      // The seed is checked only by the verification.
      {"no seed assets", {}, [] { fs::remove_all(resources() / "OfflineSeed" / "assets"); }},
  };
  for (const auto& test : cases) {
    SetUp();
    test.change();
    // Made anew for each case; a fatal assertion below destroys it, which kills the child.
    QProcess process;
    startProgram(process, test.arguments);
    const QDeadlineTimer deadline(20000);
    // SIGTERM sent before it is blocked would kill the process by its default action, so the test
    // polls until the mask shows it. An early exit or 20 seconds without the mask also ends the
    // loop, and the checks below then decide.
    while (!blocksTermination(process.processId()) && !deadline.hasExpired() &&
           process.state() == QProcess::Running) {
      QThread::msleep(10);
    }
    // A launch that fails ends well within this.
    EXPECT_FALSE(process.waitForFinished(1000))
        << test.name << ": " << process.readAllStandardError().toStdString();
    // A process that has ended has no id any more, and kill(0) would reach
    // the whole process group.
    const qint64 pid = process.processId();
    ASSERT_GT(pid, 0) << test.name << ": " << process.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(20000)) << test.name;
    // Death by an unhandled signal would be reported as CrashExit; a normal exit with code 0 shows
    // that the program took the signal and ended by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << test.name;
    EXPECT_EQ(process.exitCode(), 0) << test.name;
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "") << test.name;
  }
}

}  // namespace
}  // namespace startup
