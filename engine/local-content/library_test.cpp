/*
 * Opens libraries in a scratch folder and checks what they leave on disk: the default
 * configuration, the lock, the index and the folders around it. Most tests follow one path:
 * prepare or spoil files under the root, open, then compare the result or exact error text with
 * the files and with rows read over a separate SQLite connection. An open library holds the lock
 * on its root, so a test that reopens must first let the earlier library go out of scope. The
 * parameterised suites run the same check over tables of configuration files and of damaged
 * indexes.
 */
#include "local-content/library.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>

#include "local-content/files.h"
#include "local-content/library_test_support.h"

namespace local_content {
namespace {

namespace fs = std::filesystem;
using testing::Db;
using testing::entries;
using testing::kDefaultConfig;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Compared as the whole message, and expected word for word even when the holder is this same
// process.
constexpr const char* kLocked = "Resource library is already open in another process";

// GoogleTest builds a new fixture for each test and each parameter, so no root is shared. Nothing
// here creates root(): a test that plants files before the first open must create it itself.
class LibraryTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "root"; }
  fs::path library() const { return root() / "library"; }
  fs::path index() const { return library() / "index.sqlite"; }

  Result<Library> open() { return Library::open(root().string(), "", ""); }

  // Uses ADD_FAILURE because the ASSERT macros return without a value and so cannot be used in a
  // function that returns a Library.
  Library open_ok() {
    Result<Library> opened = open();
    if (!opened.ok()) ADD_FAILURE() << opened.error().message();
    return std::move(opened).value();
  }

  // A fixture member outlives the locals of the test body, so libraries and connections are closed
  // before the scratch folder goes.
  TempDir dir_;
};

TEST_F(LibraryTest, NewRootGetsLockDefaultConfigFoldersAndIndex) {
  // Neither "a" nor "b" exists yet, so open has to create the missing parents too.
  fs::path nested = dir_.path() / "a" / "b";
  {
    Result<Library> opened = Library::open(nested.string(), "", "");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(opened->config(), model::Config{});
    EXPECT_EQ(opened->root(), nested);
  }
  // The library is closed by now. Whole sets are compared, so a leftover temporary file fails the
  // test as surely as a missing entry does.
  EXPECT_EQ(entries(nested), (std::set<std::string>{"config.json", "library", "library.lock"}));
  EXPECT_EQ(fs::file_size(nested / "library.lock"), 0u);
  std::string config = read_bytes(nested / "config.json");
  EXPECT_EQ(config, kDefaultConfig);
  // Pins the default independently of kDefaultConfig: changing the constant and the writer
  // together would still fail here.
  EXPECT_EQ(files::digest(config),
            "d51e41d785b36cdce532ec40a8deda178ead11075fe51887a33d3d73db07a7bd");
  EXPECT_EQ(
      entries(nested / "library"),
      (std::set<std::string>{"catalogs", "diagnostics", "index.sqlite", "objects", "staging"}));
  for (const char* folder : {"catalogs", "diagnostics", "objects", "staging"}) {
    EXPECT_TRUE(fs::is_directory(nested / "library" / folder));
    EXPECT_TRUE(fs::is_empty(nested / "library" / folder)) << folder;
  }
  Db db(nested / "library" / "index.sqlite");
  EXPECT_EQ(db.value("PRAGMA user_version"), "3");
  // Library::stats reads the row with id 1 and expects it to exist, so a new index must already
  // hold it, with zero counts.
  EXPECT_EQ(db.rows("SELECT * FROM totals"), std::vector<std::string>{"1|0|0"});
}

struct ConfigCase {
  const char* name;
  std::string file;
  const char* error;  // "" when the open succeeds
  // Compared only when the open succeeds; refused cases leave it empty.
  model::Config expected;
  // The file after a successful open, when it differs from before.
  std::optional<std::string> rewritten;
};

class ConfigOnOpen : public LibraryTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigOnOpen, ReadsCarriesOverOrRefusesTheFile) {
  const ConfigCase& c = GetParam();
  fs::create_directories(root());
  write_bytes(root() / "config.json", c.file);
  // For accepted files the second round reads what the first one left. VersionOneOldDefault is
  // thus read once as version 1 and once as the rewritten version 2, and both must give the same
  // configuration.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A failed open releases the lock: the second attempt fails the same way.
    Result<Library> opened = open();
    if (*c.error != '\0') {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().message(), c.error);
      // The configuration is judged before the library folder is created, so a refusal leaves no
      // half-made library.
      EXPECT_FALSE(fs::exists(library()));
    } else {
      ASSERT_TRUE(opened.ok()) << opened.error().message();
      EXPECT_EQ(opened->config(), c.expected);
    }
  }
  // Without a rewritten text the file must keep its exact bytes: "{}" stays "{}" although the
  // defaults were applied in memory.
  EXPECT_EQ(read_bytes(root() / "config.json"), c.rewritten.value_or(c.file));
  EXPECT_FALSE(fs::exists(root() / "config.pending"));
}

model::Config settings(uint32_t version, uint64_t budget, bool customized) {
  return model::Config{version, budget, customized, 30, 60};
}

// The size cases straddle 4096 bytes: 2 + 4094 is accepted, 2 + 4095 is not. In version 1 a budget
// of 2147483648 marked as not customised moves to the new default of 17179869184, while the same
// number marked as customised is kept; 5368709120 without the flag counts as customised.
// IdleMinOverMax sets only the minimum, so 61 is held against the default maximum of 60.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigOnOpen,
    ::testing::Values(
        ConfigCase{"EmptyObject", "{}", "", model::Config{}, std::nullopt},
        ConfigCase{"AtLimit", "{}" + std::string(4094, ' '), "", model::Config{}, std::nullopt},
        ConfigCase{"OverLimit", "{}" + std::string(4095, ' '), "File exceeds input limit", {}, {}},
        ConfigCase{"VersionOneOldDefault",
                   R"({"version":1,"budgetBytes":2147483648,"budgetCustomized":false})", "",
                   settings(2, 17179869184, false), kDefaultConfig},
        ConfigCase{"VersionOneOwnBudget", R"({"version":1,"budgetBytes":5368709120})", "",
                   settings(2, 5368709120, true), settings(2, 5368709120, true).write_pretty()},
        ConfigCase{"VersionOneCustomised",
                   R"({"version":1,"budgetBytes":2147483648,"budgetCustomized":true})", "",
                   settings(2, 2147483648, true), settings(2, 2147483648, true).write_pretty()},
        ConfigCase{"VersionOneOutOfRange",
                   R"({"version":1,"budgetBytes":5})",
                   "Unsupported settings",
                   {},
                   {}},
        ConfigCase{"VersionThree", R"({"version":3})", "Unsupported settings", {}, {}},
        ConfigCase{"IdleMinZero", R"({"idleMinSeconds":0})", "Unsupported settings", {}, {}},
        ConfigCase{
            "IdleMaxOverAnHour", R"({"idleMaxSeconds":3601})", "Unsupported settings", {}, {}},
        ConfigCase{"IdleMinOverMax", R"({"idleMinSeconds":61})", "Unsupported settings", {}, {}},
        ConfigCase{
            "NotJson", "{\"version\":", "EOF while parsing a value at line 1 column 11", {}, {}}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return info.param.name; });

// Only a missing file is replaced by the default: a file that cannot be
// looked at may hold the user's settings.
TEST_F(LibraryTest, ConfigThatCannotBeInspectedFailsOpenAndStays) {
  fs::create_directories(root());
  // The link's relative target is the link itself, so following it fails with a loop error rather
  // than "not found".
  fs::create_symlink("config.json", root() / "config.json");
  Result<Library> opened = open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "Too many levels of symbolic links (os error 40)");
  // is_symlink looks at the link without following it, so it works on the loop and shows that no
  // default file replaced it.
  EXPECT_TRUE(fs::is_symlink(root() / "config.json"));
}

// Both ends of the range are inclusive, 1 GiB to 32 GiB, and each is tried with its neighbour one
// byte outside.
TEST_F(LibraryTest, SetBudgetAcceptsOnlyTheRangeAndWritesBeforeChanging) {
  Library lib = open_ok();
  const struct {
    uint64_t bytes;
    bool valid;
  } cases[] = {{1073741824, true}, {34359738368, true}, {1073741823, false}, {34359738369, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const model::Config before = lib.config();
    const std::string file_before = read_bytes(root() / "config.json");
    Result<void> set = lib.set_budget(c.bytes);
    if (c.valid) {
      ASSERT_TRUE(set.ok()) << set.error().message();
      EXPECT_EQ(lib.config(), settings(2, c.bytes, true));
      EXPECT_EQ(read_bytes(root() / "config.json"), lib.config().write_pretty());
    } else {
      ASSERT_FALSE(set.ok());
      EXPECT_EQ(set.error().message(), "Unsupported settings");
      EXPECT_EQ(lib.config(), before);
      EXPECT_EQ(read_bytes(root() / "config.json"), file_before);
    }
  }

  // A write that fails leaves the configuration as it was.
  fs::create_directories(root() / "config.pending" / "blocker");
  // The last accepted budget, 34359738368, is still in force. The next value is within range, so
  // only the directory standing at config.pending can make the call fail.
  const model::Config before = lib.config();
  Result<void> set = lib.set_budget(2147483648);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(lib.config(), before);
  EXPECT_EQ(read_bytes(root() / "config.json"), before.write_pretty());
}

// POSIX record locks belong to a process and would let this second open through, so the lock must
// also exclude another holder in the same process.
TEST_F(LibraryTest, SecondOpenInTheSameProcessFailsUntilTheFirstIsDropped) {
  {
    Library first = open_ok();
    Result<Library> second = open();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), kLocked);
    // The refused open touched nothing the first one uses.
    Db db(index());
    EXPECT_EQ(db.value("PRAGMA user_version"), "3");
  }
  EXPECT_TRUE(open().ok());
}

TEST_F(LibraryTest, LockIsHeldAgainstAChildProcess) {
  Library held = open_ok();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would not reach the parent's test result, so the verdict
  // travels as the exit code. Leaving through _exit also skips the destructors, which would
  // otherwise remove the scratch folder the parent still uses.
  if (child == 0) {
    Result<Library> opened = open();
    ::_exit(!opened.ok() && opened.error().message() == kLocked ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(LibraryTest, LockOfAKilledProcessIsReleased) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Result<Library> opened = open();
    char ready = opened.ok() ? 'y' : 'n';
    (void)!::write(pipe_fds[1], &ready, 1);
    // Keeps the library open until the kill, so no destructor gets to release the lock.
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  // The read waits until the child has tried to open. With the parent's write end closed, a child
  // that dies early yields end of file instead of a hang.
  char ready = 0;
  ASSERT_EQ(::read(pipe_fds[0], &ready, 1), 1);
  ::close(pipe_fds[0]);
  ASSERT_EQ(ready, 'y');

  Result<Library> refused = open();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kLocked);
  ::kill(child, SIGKILL);
  // kill returns before the process is gone; only after the wait is it certain that its
  // descriptors, and the lock with them, are closed.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(open().ok());
}

TEST_F(LibraryTest, OpenDropsRemoteActivationsAndInactivePins) {
  {
    Library lib = open_ok();
    Db db(index());
    // The rows pair a local and a remote source with the active and pinned flags; "plain" has
    // neither flag and must come through unchanged.
    ASSERT_EQ(db.exec("INSERT INTO catalogs(id,source,figure,revision,bytes,pin,active) VALUES"
                      "('local-active','seed',1,'r',0,1,1),"
                      "('local-pinned','seed',1,'r',0,1,0),"
                      "('remote-active','remote:s',1,'r',0,1,1),"
                      "('remote-pinned','remote:t',1,'r',0,1,0),"
                      "('plain','remote:u',1,'r',0,0,0)"),
              "");
  }
  Library lib = open_ok();
  Db db(index());
  // A pin survives only on a catalog that is still active. "remote-active" starts as 1|1, loses
  // its activation for being remote and therefore its pin as well, ending as 0|0.
  EXPECT_EQ(db.rows("SELECT id,active,pin FROM catalogs ORDER BY id"),
            (std::vector<std::string>{"local-active|1|1", "local-pinned|0|0", "plain|0|0",
                                      "remote-active|0|0", "remote-pinned|0|0"}));
}

// Uses the system clock because the result is compared with the number in a diagnostics folder's
// name, which counts nanoseconds since the epoch.
uint64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct CorruptCase {
  const char* name;
  // What to do to a closed library with a large index; returns the index
  // files to expect in the diagnostics folder, with their bytes.
  std::map<std::string, std::string> (*spoil)(const fs::path& library);
};

class CorruptIndex : public LibraryTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptIndex, IsSetAsideAndReplacedByANewIndex) {
  {
    Library lib = open_ok();
    Db db(index());
    // Two thousand rows with 64-character ids spread the index over many pages, so that cutting it
    // in half loses pages still in use. They also show later that the new index starts empty.
    ASSERT_EQ(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                      "INSERT INTO installs SELECT hex(randomblob(32)),i FROM n"),
              "");
  }
  // Runs after the block above has closed both connections, so nothing rewrites the files once
  // they are spoiled.
  std::map<std::string, std::string> spoiled = GetParam().spoil(library());

  uint64_t before = now_ns();
  Result<Library> opened = open();
  uint64_t after = now_ns();
  ASSERT_TRUE(opened.ok()) << opened.error().message();

  std::set<std::string> set_aside = entries(library() / "diagnostics");
  ASSERT_EQ(set_aside.size(), 1u);
  std::string folder = *set_aside.begin();
  // rfind with position 0 matches only at the start. The prefix is 8 characters long, hence the
  // substr(8) that leaves the time stamp.
  ASSERT_EQ(folder.rfind("corrupt-", 0), 0u) << folder;
  uint64_t stamp = std::stoull(folder.substr(8));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  fs::path aside = library() / "diagnostics" / folder;
  // Every spoiled file must be there by name, the shared-memory one included, and nothing else.
  std::set<std::string> expected_names;
  for (const auto& [name, bytes] : spoiled) {
    expected_names.insert(name);
    // SQLite rebuilds the shared-memory index of the log when it looks at it.
    if (name != "index.sqlite-shm") {
      EXPECT_EQ(read_bytes(aside / name), bytes) << name;
    }
  }
  EXPECT_EQ(entries(aside), expected_names);

  Db db(index());
  EXPECT_EQ(db.value("PRAGMA user_version"), "3");
  EXPECT_EQ(db.value("SELECT count(*) FROM installs"), "0");
  EXPECT_EQ(db.rows("SELECT * FROM totals"), std::vector<std::string>{"1|0|0"});
}

std::map<std::string, std::string> garbage(const fs::path& library) {
  // No SQLite header at the start, so the file is not recognisable as a database at all.
  std::string bytes(8192, '\x5a');
  write_bytes(library / "index.sqlite", bytes);
  return {{"index.sqlite", bytes}};
}

std::map<std::string, std::string> truncated(const fs::path& library) {
  std::string bytes = read_bytes(library / "index.sqlite");
  EXPECT_GT(bytes.size(), 16384u);
  // Keeps the valid header, so the damage lies in missing pages rather than in an unrecognisable
  // file.
  bytes.resize(bytes.size() / 2);
  write_bytes(library / "index.sqlite", bytes);
  // The index is in log mode, so looking at it creates an empty log first.
  return {{"index.sqlite", bytes}, {"index.sqlite-wal", ""}, {"index.sqlite-shm", ""}};
}

std::map<std::string, std::string> garbage_with_log(const fs::path& library) {
  std::map<std::string, std::string> files = garbage(library);
  for (const char* name : {"index.sqlite-wal", "index.sqlite-shm"}) {
    // "index.sqlite-" has 13 characters, so name[13] is 'w' for the log and 's' for the shared
    // memory, giving each file its own filler.
    files[name] = std::string(4096, name[13]);
    write_bytes(library / name, files[name]);
  }
  return files;
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptIndex,
                         ::testing::Values(CorruptCase{"Garbage", garbage},
                                           CorruptCase{"Truncated", truncated},
                                           CorruptCase{"GarbageWithLogFiles", garbage_with_log}),
                         [](const ::testing::TestParamInfo<CorruptCase>& info) {
                           return info.param.name;
                         });

TEST_F(LibraryTest, NewerIndexFailsOpenAndIsNotSetAside) {
  { Library lib = open_ok(); }
  {
    Db db(index());
    ASSERT_EQ(db.exec("PRAGMA user_version=4"), "");
  }
  // Read after the connection has closed, when SQLite has moved the version change from the log
  // into the main file.
  const std::string bytes = read_bytes(index());
  Result<Library> opened = open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(),
            "Invalid parameter name: Database is newer than this application");
  // A newer version is not damage: the index stays in place, byte for byte, for the application
  // that can read it.
  EXPECT_TRUE(fs::is_empty(library() / "diagnostics"));
  EXPECT_EQ(read_bytes(index()), bytes);
  // The lock went with the failed open.
  Db(index()).exec("PRAGMA user_version=3");
  // With the number back at 3 the same index opens, so the version alone caused the refusal.
  EXPECT_TRUE(open().ok());
}

}  // namespace
}  // namespace local_content
