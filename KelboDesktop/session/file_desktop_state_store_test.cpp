/*
 * Runs FileDesktopStateStore against a real folder and checks which ids and sizes it accepts, how
 * it treats entries that are not regular files, and that a killed save leaves a whole state. The
 * fixture gives each test its own library folder, and tests plant or read files there directly
 * when they must bypass the store. The kill test starts this same program again with an
 * environment variable set; a static initialiser sees the variable and saves in a loop, so the
 * child never reaches the tests. Parent and child share the state only through that folder.
 */
#include "session/file_desktop_state_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine-bridge-core/api_error.h"

extern char** environ;

namespace session {
namespace {

namespace fs = std::filesystem;
using engine_bridge::APIError;
using Kind = engine_bridge::APIError::Kind;

constexpr int64_t kAccount = 42;
constexpr const char* kSaverFolder = "KELBO_STATE_SAVER_FOLDER";

// Two states the killed saver writes in turn: a small one, and one near the
// limit so that a kill often lands inside its write.
std::string smallState() { return std::string(R"({"account_id":42,"pets":[]})"); }
// The size is 4194304 - 16 = 4194288 bytes, still within the limit, so save() accepts it.
std::string largeState() {
  std::string state(FileDesktopStateStore::kMaxBytes - 16, 'x');
  state.front() = '[';
  state.back() = ']';
  return state;
}

// The saver child: this same program, started with kSaverFolder set, saves
// the two states in turn until it is killed. It runs before main, so the
// child starts no Qt at all.
[[maybe_unused]] const bool saverRan = [] {
  // In an ordinary run the variable is unset, so the initialiser returns at once and the tests
  // follow. kSaverFolder is a constant and the states come from functions, so this does not depend
  // on the order in which static objects are initialised.
  const char* folder = std::getenv(kSaverFolder);
  if (folder == nullptr) return false;
  const FileDesktopStateStore store{fs::path(folder)};
  const std::string states[] = {smallState(), largeState()};
  // The loop has no exit of its own. Even turns save the small state and odd turns the large one,
  // so each save changes the file's content.
  for (size_t turn = 0;; ++turn) store.save(kAccount, states[turn % 2]);
}();

// A file that cannot be opened reads as an empty string, which equals neither of the saver's
// states.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes past the store, so a test can plant content that save() would refuse. The stream is a
// temporary, closed at the end of the statement, so the bytes can be read back on return.
void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Gives nullopt when the call throws nothing, which compares unequal to any expected error.
// Exceptions of other types pass through and fail the test.
template <typename F>
std::optional<engine_bridge::APIError> apiErrorOf(F&& call) {
  try {
    call();
  } catch (const engine_bridge::APIError& error) {
    return error;
  }
  return std::nullopt;
}

class FileDesktopStateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(library_);
    fs::create_directories(library_);
  }
  void TearDown() override { fs::remove_all(library_); }

  // The process id and the test name keep test programs running side by side out of each other's
  // folders. This member must stay above store_, which is initialised from it.
  const fs::path library_ =
      fs::temp_directory_path() / ("state-store-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  FileDesktopStateStore store_{library_};
  fs::path accounts() const { return library_ / "accounts"; }
};

TEST_F(FileDesktopStateStoreTest, AccountIdsBelowOneAreRefusedByEveryOperation) {
  struct Case {
    const char* operation;
    std::function<void(const FileDesktopStateStore&, int64_t)> call;
  };
  // Each operation is tried with 0, -1 and the lowest 64-bit value, nine calls in all.
  const Case cases[] = {
      {"load", [](const auto& store, int64_t id) { store.load(id); }},
      {"remove", [](const auto& store, int64_t id) { store.remove(id); }},
      {"save", [](const auto& store, int64_t id) { store.save(id, "{}"); }},
  };
  for (const Case& c : cases) {
    for (const int64_t id : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
      const FileDesktopStateStore store(library_);
      EXPECT_EQ(apiErrorOf([&] { c.call(store, id); }),
                engine_bridge::APIError(Kind::invalidRequest))
          << c.operation << " " << id;
    }
  }
  // Only a save makes the folder, before it looks at the id.
  EXPECT_TRUE(fs::is_directory(accounts()));
  // An empty folder shows that the refused saves left neither a state nor a temporary file.
  EXPECT_TRUE(fs::is_empty(accounts()));
}

TEST_F(FileDesktopStateStoreTest, AStateIsKeptPerAccountUntilRemoved) {
  EXPECT_EQ(store_.load(kAccount), std::nullopt);
  EXPECT_FALSE(fs::exists(accounts())) << "a load makes no folder";

  store_.save(kAccount, "first");
  store_.save(kAccount, "second");
  store_.save(7, "other");
  EXPECT_EQ(store_.load(kAccount), "second");
  EXPECT_EQ(readFile(accounts() / "42.json"), "second");
  // The folder must be exactly 0700 and the file exactly 0600.
  EXPECT_EQ(fs::status(accounts()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(accounts() / "42.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  store_.remove(kAccount);
  // The second removal finds no file and must still return normally.
  store_.remove(kAccount);
  EXPECT_EQ(store_.load(kAccount), std::nullopt);
  EXPECT_EQ(store_.load(7), "other");
  EXPECT_EQ(store_.path(INT64_MAX).filename(), "9223372036854775807.json");
}

TEST_F(FileDesktopStateStoreTest, SizesUpToTheLimitAreKept) {
  const std::string limit(FileDesktopStateStore::kMaxBytes, 'a');
  store_.save(kAccount, limit);
  EXPECT_EQ(store_.load(kAccount), limit);

  // One byte over, 4194305, is refused on both paths but with different kinds: invalidRequest when
  // saving, responseTooLarge when loading.
  EXPECT_EQ(apiErrorOf([&] { store_.save(kAccount, limit + "b"); }),
            engine_bridge::APIError(Kind::invalidRequest));
  EXPECT_EQ(store_.load(kAccount), limit) << "the old file stays";

  writeFile(accounts() / "42.json", limit + "b");
  EXPECT_EQ(apiErrorOf([&] { store_.load(kAccount); }),
            engine_bridge::APIError(Kind::responseTooLarge));
  // The refused load must neither shorten nor delete the oversized file.
  EXPECT_EQ(fs::file_size(accounts() / "42.json"), FileDesktopStateStore::kMaxBytes + 1);
}

TEST_F(FileDesktopStateStoreTest, FilesThatAreNotPlainFilesFailWithoutBlocking) {
  fs::create_directories(accounts());
  writeFile(library_ / "elsewhere.json", "{}");
  ASSERT_EQ(::mkfifo((accounts() / "1.json").c_str(), 0600), 0);
  fs::create_symlink(library_ / "elsewhere.json", accounts() / "2.json");
  fs::create_directory(accounts() / "3.json");

  // A FIFO nobody writes to would block an ordinary open forever.
  EXPECT_EQ(apiErrorOf([&] { store_.load(1); }), engine_bridge::APIError(Kind::responseTooLarge));
  // apiErrorOf() catches only APIError, so the system error needs its own try block. ADD_FAILURE
  // covers a load that returns normally.
  try {
    store_.load(2);
    ADD_FAILURE() << "a symbolic link was followed";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
  }
  EXPECT_EQ(apiErrorOf([&] { store_.load(3); }), engine_bridge::APIError(Kind::responseTooLarge));
  // symlink_status examines the entry itself; status would follow the link and report its target.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(accounts() / "1.json")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(accounts() / "2.json")));
}

TEST_F(FileDesktopStateStoreTest, ATemporaryFileLeftByAKilledSaveIsNeverRead) {
  fs::create_directories(accounts());
  writeFile(accounts() / "42.json.tmp", "half a sta");
  EXPECT_EQ(store_.load(kAccount), std::nullopt);
  store_.save(kAccount, "whole");
  EXPECT_EQ(store_.load(kAccount), "whole");
  // A single entry means the stale temporary file was consumed by the save, not left beside the
  // state.
  EXPECT_EQ(std::distance(fs::directory_iterator(accounts()), {}), 1);
  writeFile(accounts() / "42.json.tmp", "half a sta");
  store_.remove(kAccount);
  // This holds only if remove() deletes the temporary file as well as the state.
  EXPECT_TRUE(fs::is_empty(accounts()));
}

TEST_F(FileDesktopStateStoreTest, ASaveKilledAtAnyMomentLeavesOneWholeState) {
  const std::string small = smallState();
  const std::string large = largeState();
  const fs::path file = accounts() / "42.json";
  const std::string variable = std::string(kSaverFolder) + "=" + library_.string();
  // The vector holds bare pointers, so `variable` must outlive every spawn. The list ends with a
  // null pointer, as posix_spawn requires.
  std::vector<char*> environment{const_cast<char*>(variable.c_str())};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  environment.push_back(nullptr);
  // On Linux this path names the running executable, whatever the working directory or the name it
  // was started by.
  char program[] = "/proc/self/exe";
  char* arguments[] = {program, nullptr};
  int kills = 0;
  const auto spawnSaver = [&] {
    pid_t child = 0;
    // ASSERT macros need a function returning void, and this lambda returns the process id.
    EXPECT_EQ(::posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data()), 0);
    return child;
  };
  const auto killSaver = [&](pid_t child) {
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // The child is reaped before the file is read, so it can no longer change what is compared.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself";
    ++kills;
    const std::string held = readFile(file);
    ASSERT_TRUE(held == small || held == large)
        << "kill " << kills << " left " << held.size() << " bytes";
    // At most the state and one temporary file may exist, however many savers were killed before.
    EXPECT_LE(std::distance(fs::directory_iterator(accounts()), {}), 2);
  };

  // The saver is a whole test program, slower to start than to save: the
  // first one runs until it has saved, and how long that took places the
  // later kills within the saving that follows.
  const auto started = std::chrono::steady_clock::now();
  const pid_t first = spawnSaver();
  // The fixture emptied the folder, so the file's appearance proves that this saver completed a
  // save.
  while (!fs::exists(file) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto startUp = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(fs::exists(file)) << "the saver saved nothing in 10 s";
  killSaver(first);

  std::mt19937 random(std::random_device{}());
  // If the first save took 120 ms, the pauses range from 120 to 160 ms, both included.
  std::uniform_int_distribution<int> pause(static_cast<int>(startUp.count()),
                                           static_cast<int>(startUp.count()) + 40);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // A failed ASSERT inside killSaver leaves only the lambda, so the loop has to check for it. The
  // two seconds are checked between rounds; a round under way is finished.
  while (std::chrono::steady_clock::now() < end && !HasFatalFailure()) {
    const pid_t child = spawnSaver();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    killSaver(child);
  }
}

}  // namespace
}  // namespace session
