/*
 * Runs the real installer program against throwaway installs and checks what is left on disk. The
 * fixture puts version 100 at the install path and 101 at the staged path, and each fake program
 * is a shell script that records its version when started. Child starts and reaps the processes,
 * so a test can end the "application", read a halt line or kill the installer at a chosen step.
 * The exit status, the two folders and the recorded version then tell which path runInstaller
 * took.
 */
#include "platform/update-installer/installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "platform/resources/property_list.h"
#include "platform/update/self_contained_install.h"
#include "platform/update/test_archives.h"

extern char** environ;

namespace platform::update {
namespace {

namespace fs = std::filesystem;

// An install of `version` whose program, when started, writes its version
// beside the install folder's parent as "relaunched".
void makeInstall(const fs::path& root, const std::string& version) {
  testing::writeInstall(root, version);
  // Replaces the program with a script. It writes to a temporary name and renames it, so
  // relaunched(), which polls for the final name, cannot read a half-written file.
  std::ofstream(root / "bin" / "KelboDesktop", std::ios::trunc)
      << "#!/bin/sh\nhere=$(dirname \"$0\")/..\n"
         "echo "
      << version
      << " > \"$here/../relaunched.tmp\"\n"
         "mv \"$here/../relaunched.tmp\" \"$here/../relaunched\"\n";
}

// The build of the install at `root`.
std::string versionOf(const fs::path& root) {
  return platform::resources::PropertyList::read(root / "share" / "kelbo" / "Info.plist")
      .string("CFBundleVersion")
      .value_or("");
}

// A child process; killed and reaped when the test ends.
class Child {
 public:
  // The arguments start with the program's path, as no search in PATH is made. With captureOutput,
  // the child's standard output goes to a pipe that readLine() reads.
  Child(std::vector<std::string> arguments, std::vector<std::string> environment = {},
        bool captureOutput = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput) {
      int pipes[2];
      EXPECT_EQ(::pipe(pipes), 0);
      posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, pipes[0]);
      output_ = pipes[0];
      input_ = pipes[1];
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The inherited variables go after the test's own, so a lookup that takes the first match
    // finds the test's value. The list must be complete before pointers are taken, since growing
    // it can move the strings.
    for (char** variable = environ; *variable != nullptr; ++variable)
      environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's writing end closed, readLine() meets end of file once the child is gone,
    // instead of blocking forever.
    if (input_ >= 0) ::close(input_);
  }
  ~Child() {
    end();
    if (output_ >= 0) ::close(output_);
  }

  void end() {
    // wait() sets pid_ to -1, so a child already reaped is left alone here; kill(-1) would signal
    // every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }

  pid_t pid() const { return pid_; }
  std::string readLine() {
    std::string line;
    char c = 0;
    while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Reaps the child and gives its exit status, or the negated signal number when a signal ended
  // it: -9 after SIGKILL.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
};

// Both folders sit side by side in one temporary folder, hence on one file system, which the
// exchange requires.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kelbo-installer-XXXXXX";
    parent_ = ::mkdtemp(name);
    makeInstall(install(), "100");
    makeInstall(staged(), "101");
  }
  void TearDown() override { fs::remove_all(parent_); }

  fs::path install() const { return parent_ / "kelbo"; }
  fs::path staged() const { return parent_ / ".kelbo.ready"; }
  std::vector<std::string> arguments(pid_t pid) const {
    return {KELBO_INSTALLER_PROGRAM, "--pid",    std::to_string(pid), "--install",
            install().string(),      "--staged", staged().string()};
  }
  // The version the relaunched program wrote; empty when none came.
  std::string relaunched() const {
    // Polls up to 500 times 10 ms, about five seconds, because the installer starts the program
    // without waiting for it to finish.
    for (int tries = 0; tries < 500 && !fs::exists(parent_ / "relaunched"); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::readFile(parent_ / "relaunched");
  }

  fs::path parent_;
};

TEST_F(Installer, WaitsSwapsRemovesTheOldVersionAndRelaunchesTheNew) {
  Child application({"/bin/sleep", "60"});
  Child installer(arguments(application.pid()));
  // Gives an installer that failed to wait enough time to show it by swapping early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(versionOf(install()), "100") << "swapped before the program ended";
  application.end();
  EXPECT_EQ(installer.wait(), 0);
  EXPECT_FALSE(checkInstallOf(install(), "app.kelbo.desktop", "101"));
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_EQ(relaunched(), "101\n");
}

TEST_F(Installer, RelaunchesTheOldVersionWhenTheSwapFails) {
  // Without a staged folder the exchange has nothing to swap with and fails.
  fs::remove_all(staged());
  // This number lies above the largest process id Linux hands out, so the wait step ends at once.
  Child installer(arguments(999'999'999));
  EXPECT_EQ(installer.wait(), 1);
  EXPECT_FALSE(checkInstallOf(install(), "app.kelbo.desktop", "100"));
  EXPECT_EQ(relaunched(), "100\n");
}

TEST_F(Installer, KilledBeforeAnyStepLeavesAWholeVersionInstalled) {
  for (const std::string_view step : kInstallerSteps) {
    SCOPED_TRACE(std::string(step));
    // The round before may have swapped or removed folders, so each step starts from a new pair.
    fs::remove_all(install());
    fs::remove_all(staged());
    makeInstall(install(), "100");
    makeInstall(staged(), "101");
    Child installer(arguments(999'999'999),
                    {std::string(kInstallerHaltVariable) + "=" + std::string(step)}, true);
    EXPECT_EQ(installer.readLine(), "halted " + std::string(step));
    ::kill(installer.pid(), SIGKILL);
    // Death by the signal shows the installer was still halted and had not run on to its end.
    EXPECT_EQ(installer.wait(), -SIGKILL);
    // The install path holds one whole version; the next start of that
    // version keeps a newer staged one and removes an older one.
    const bool swapped = step == "remove" || step == "relaunch";
    // Halted before "wait" or "swap", the install path still has 100; before "remove" or
    // "relaunch" it has 101.
    const std::string running = swapped ? "101" : "100";
    EXPECT_FALSE(checkInstallOf(install(), "app.kelbo.desktop", running));
    InstallLocation(install()).removeLeftovers(running);
    // Before the swap the staged 101 is newer than the running 100 and stays; after it the staged
    // path holds 100 beside a running 101 and is cleared.
    EXPECT_EQ(fs::exists(staged()), !swapped);
  }
}

TEST(InstallerRequest, ParsesOnlyItsOwnArguments) {
  const auto request =
      InstallerRequest::parse({"--pid", "42", "--install", "/a", "--staged", "/b"});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->pid, 42);
  EXPECT_EQ(request->install, "/a");
  EXPECT_EQ(request->staged, "/b");
  // In turn: no arguments, a zero process id, trailing text after the number, options in another
  // order, an empty folder and one argument too many.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {},
           {"--pid", "0", "--install", "/a", "--staged", "/b"},
           {"--pid", "4x", "--install", "/a", "--staged", "/b"},
           {"--pid", "42", "--staged", "/b", "--install", "/a"},
           {"--pid", "42", "--install", "", "--staged", "/b"},
           {"--pid", "42", "--install", "/a", "--staged", "/b", "extra"}}) {
    EXPECT_FALSE(InstallerRequest::parse(bad));
  }
}

}  // namespace
}  // namespace platform::update
