/*
 * Exercises the settings store against real files: a test writes through one store, destroys or
 * flushes it, then checks the result through a second store, through QSettings or as raw text. The
 * base fixture supplies a temporary folder and the store's path inside it. The volume fixture
 * builds on that and reruns its test in a child process with a small tmpfs mounted over the
 * folder, so that a full or read-only disk can be staged. Log text is gathered in variables
 * outside the fixtures, under a mutex, since the store also works on a background queue.
 */
#include "platform/settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace platform::settings {
namespace {

namespace fs = std::filesystem;

// Stores are locals of the test bodies, so their flushing destructors run while folder_ still
// exists; the temporary folder goes only with the fixture.
class SettingsFileTest : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(folder_.path().toStdString()); }
  fs::path file() const { return folder() / "app.kelbo.ini"; }
  QString qFile() const { return QString::fromStdString(file().string()); }
  // Gives "" for a missing file as well as for an empty one, because a stream that failed to open
  // yields no characters.
  std::string fileText() const {
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Hidden names are included, so a write folder left behind shows up in the comparison. Sorting
  // is needed because directory iteration has no defined order.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  QTemporaryDir folder_;
};

TEST_F(SettingsFileTest, ValuesSurviveInANewStoreOverTheSameFile) {
  {
    SettingsFile defaults(file());
    defaults.setText("appearance.language.v1", "zh-tr");
    // "@ByteArray(" is how the INI format marks bytes, so a text that begins with it comes back as
    // text only if it is escaped on writing.
    defaults.setText("greeting", "@ByteArray(not data) 繁體");
    // The explicit length keeps the bytes after the NUL: 14 characters of JSON, the NUL and 0xff
    // make 16. A plain C string would end at 14.
    defaults.setData("companion.audio.v1", std::string("{\"muted\":true}\0\xff", 16));
    defaults.setBoolean("installation.brandMigration.v1", true);
    defaults.setNumber("size", 312.5);
  }
  const SettingsFile reopened(file());
  EXPECT_EQ(reopened.text("appearance.language.v1"), "zh-tr");
  EXPECT_EQ(reopened.text("greeting"), "@ByteArray(not data) 繁體");
  EXPECT_EQ(reopened.data("companion.audio.v1"), std::string("{\"muted\":true}\0\xff", 16));
  EXPECT_EQ(reopened.boolean("installation.brandMigration.v1"), true);
  EXPECT_EQ(reopened.number("size"), 312.5);
}

TEST_F(SettingsFileTest, TheFileIsInTheSettingsFormatBothWays) {
  {
    // The scope matters: QSettings writes its values out when destroyed, which must happen before
    // the store loads the file.
    QSettings earlier(qFile(), QSettings::IniFormat);
    earlier.setValue("written.before", QByteArray("\x01\x02", 2));
    // A grouped key can't be named through the store, yet has to outlive the store's rewriting of
    // the whole file.
    earlier.setValue("group/inner", "kept");
  }
  {
    SettingsFile defaults(file());
    EXPECT_EQ(defaults.data("written.before"), std::string("\x01\x02", 2));
    // An unquoted comma separates list items in this format, so "a, b" would return as a list of
    // two if it were written bare.
    defaults.setText("text", "a, b");
    defaults.setData("data", "bytes");
  }
  const QSettings later(qFile(), QSettings::IniFormat);
  // Comparing variants checks the kind along with the content: a byte array holding the same
  // characters would not equal this string.
  EXPECT_EQ(later.value("text"), QVariant(QStringLiteral("a, b")));
  EXPECT_EQ(later.value("data"), QVariant(QByteArray("bytes")));
  EXPECT_EQ(later.value("written.before"), QVariant(QByteArray("\x01\x02", 2)));
  EXPECT_EQ(later.value("group/inner"), QVariant(QStringLiteral("kept")));
}

TEST_F(SettingsFileTest, TellsAnAbsentKeyFromAValueOfAnotherKind) {
  SettingsFile defaults(file());
  defaults.setData("data", "bytes");
  defaults.setText("text", "words");

  EXPECT_FALSE(defaults.contains("absent"));
  EXPECT_EQ(defaults.text("absent"), std::nullopt);
  EXPECT_TRUE(defaults.contains("data"));
  EXPECT_EQ(defaults.text("data"), std::nullopt);
  EXPECT_EQ(defaults.data("text"), std::nullopt);
  EXPECT_EQ(defaults.boolean("text"), std::nullopt);
  EXPECT_EQ(defaults.number("text"), std::nullopt);
}

TEST_F(SettingsFileTest, ConvertsBetweenTextBooleansAndNumbersBothBeforeAndAfterReopening) {
  struct Case {
    std::string stored;
    std::optional<bool> boolean;
    std::optional<double> number;
  };
  // Each row is stored under "k" plus its index, so "2.5x" becomes k4. Trailing characters, a
  // leading space, "nan" and the empty text must all give no number, although common C parsing
  // routines accept some of them.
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
    SettingsFile defaults(file());
    for (size_t i = 0; i < std::size(cases); ++i)
      defaults.setText("k" + std::to_string(i), cases[i].stored);
    defaults.setBoolean("flag", false);
    defaults.setNumber("count", 7);
    // Here the values still have their own kinds in memory. After reopening, the same keys hold
    // the texts "false" and "7", so the later checks go through parsing instead.
    EXPECT_EQ(defaults.text("flag"), "false");
    EXPECT_EQ(defaults.text("count"), "7");
    EXPECT_EQ(defaults.boolean("count"), true);
  }
  const SettingsFile reopened(file());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(reopened.boolean(key), cases[i].boolean) << cases[i].stored;
    EXPECT_EQ(reopened.number(key), cases[i].number) << cases[i].stored;
  }
  EXPECT_EQ(reopened.boolean("flag"), false);
  EXPECT_EQ(reopened.number("count"), 7);
}

TEST_F(SettingsFileTest, RemoveDeletesTheKeyFromTheFileAndAnEmptyStoreIsAnEmptyFile) {
  SettingsFile defaults(file());
  defaults.setText("account.mock.v1", "1");
  defaults.setText("kept", "yes");
  defaults.remove("account.mock.v1");
  defaults.remove("never.stored");
  EXPECT_FALSE(defaults.contains("account.mock.v1"));
  EXPECT_TRUE(defaults.flush());
  EXPECT_EQ(fileText().find("account.mock.v1"), std::string::npos) << fileText();
  EXPECT_EQ(SettingsFile(file()).text("kept"), "yes");

  defaults.remove("kept");
  EXPECT_TRUE(defaults.flush());
  // Once the last value is gone, not even a section heading may remain in the file.
  EXPECT_EQ(fileText(), "");
}

TEST_F(SettingsFileTest, AStoreMadeLaterInTheProcessSeesWritesNotYetFlushed) {
  SettingsFile first(file());
  // The last value written is 49. There is no flush, and `first` is still alive, so its destructor
  // can't have put the value in the file for the second store.
  for (int i = 0; i < 50; ++i) first.setNumber("counter", i);
  EXPECT_EQ(SettingsFile(file()).number("counter"), 49);
}

TEST_F(SettingsFileTest, AStaleLockFileBesideTheStoreIsNeitherWaitedForNorTouched) {
  // QSettings leaves such a lock when killed before writing its owner; a
  // writer that honoured it would wait half a minute.
  const fs::path lock = file().string() + ".lock";
  std::ofstream{lock};
  SettingsFile defaults(file());
  defaults.setText("key", "value");
  EXPECT_TRUE(defaults.flush());
  EXPECT_EQ(SettingsFile(file()).text("key"), "value");
  EXPECT_TRUE(fs::exists(lock));
  // A size of zero shows that no writer recorded itself as the owner in the lock.
  EXPECT_EQ(fs::file_size(lock), 0u);
  // The exact listing also proves that the temporary write folder is gone after a successful
  // write.
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"app.kelbo.ini", "app.kelbo.ini.lock"}));
}

TEST_F(SettingsFileTest, OnlyOldLeftoversOfAKilledWriterAreRemovedOnLoad) {
  const fs::path old = folder() / ".app.kelbo.ini.writing-OLD123";
  const fs::path recent = folder() / ".app.kelbo.ini.writing-NEW123";
  const fs::path foreign = folder() / ".other.ini.writing-OLD123";
  for (const fs::path& leftover : {old, recent, foreign}) {
    // The leftovers are folders with a file inside, so removing one has to be recursive.
    fs::create_directory(leftover);
    std::ofstream{leftover / "app.kelbo.ini"} << "[General]\n";
  }
  // Twice the 60 second limit puts the folders 120 seconds in the past, well clear of the
  // boundary.
  const auto longAgo = fs::file_time_type::clock::now() - SettingsFile::kLeftoverAge * 2;
  // The time is set after the file inside was created, because adding an entry renews a folder's
  // modification time.
  fs::last_write_time(old, longAgo);
  fs::last_write_time(foreign, longAgo);

  const SettingsFile defaults(file());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(SettingsFileTest, WritesFromManyThreadsAllReachTheFile) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 200;
  {
    SettingsFile defaults(file());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&defaults, t] {
        // The loop includes kWrites, so each thread ends on 200 after 201 writes. Each has a key
        // of its own, which makes the final value independent of how the threads interleave.
        for (int i = 0; i <= kWrites; ++i) defaults.setNumber("writer" + std::to_string(t), i);
      });
    }
    // Joining comes first because flush() covers only the writes made before it is called.
    for (std::thread& writer : writers) writer.join();
    EXPECT_TRUE(defaults.flush());
  }
  const SettingsFile reopened(file());
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(reopened.number("writer" + std::to_string(t)), kWrites);
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadLoadsEmptyAndAFailedWriteKeepsTheValueInMemory) {
  struct Case {
    const char* name;
    fs::path file;
  };
  const fs::path blocker = folder() / "not-a-folder";
  std::ofstream(blocker) << "x";
  const fs::path unreadable = folder() / "a-folder.ini";
  fs::create_directory(unreadable);
  // The first path has a plain file as its parent, so nothing can be created there. In the second,
  // a folder occupies the target name, and a file can't be renamed over a folder.
  const Case cases[] = {
      {"under a plain file", blocker / "store.ini"},
      {"a folder in the file's place", unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFile defaults(c.file);
    EXPECT_FALSE(defaults.contains("key"));
    defaults.setText("key", "value");
    EXPECT_FALSE(defaults.flush());
    EXPECT_EQ(defaults.text("key"), "value");
  }
  // Failed writes must clean up too: only the two entries made by the test remain.
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{"a-folder.ini", "not-a-folder"}));
}

// A store on a small volume of its own: a tmpfs in a private mount
// namespace (the test program starts itself again under `unshare -rm`).
class SettingsVolumeTest : public SettingsFileTest {
 protected:
  // Set only for the child process. Without this mark the child would start a child of its own,
  // and so on without end.
  static constexpr const char* kInNamespace = "KELBO_SETTINGS_IN_TMPFS";

  void SetUp() override {
    if (std::getenv(kInNamespace) != nullptr) {
      // Exit code 77 tells the parent that the mount was impossible, which it reports as a skip
      // and not a failure.
      if (::mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=1m") != 0) std::exit(77);
      return;
    }
    if (std::system("unshare -rm true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no namespace";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Resolved here because /proc/self/exe, if opened from the shell command, would name whichever
    // program is running there.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const int status =
        std::system((std::string(kInNamespace) + "=1 unshare -rm '" + self + "' --gtest_filter='" +
                     test->test_suite_name() + "." + test->name() + "'")
                        .c_str());
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent has only relayed the child's result; this flag makes its own test body return at
    // once and keeps TearDown() from unmounting.
    delegated_ = true;
  }
  void TearDown() override {
    // Detaching must precede the fixture's destruction, since a folder can't be removed while
    // something is mounted on it.
    if (!delegated_) ::umount2(folder().c_str(), MNT_DETACH);
  }

  bool delegated_ = false;
};

// At namespace scope because Qt takes the message handler as a plain function pointer, so the
// lambda can't capture anything.
std::mutex logMutex;
std::string logged;

// The disk fills up or turns read-only: a change stays in memory, the log
// names the system's reason once, refusal() and its observer say why; once
// the disk takes writes again the file gets the change by itself.
TEST_F(SettingsVolumeTest, AChangeTheDiskRefusesIsToldAndWrittenOnceItCan) {
  if (delegated_) return;
  const auto previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(logMutex);
        logged += message.toStdString() + "\n";
      });
  const auto remount = [&](unsigned long flags) {
    ASSERT_EQ(::mount(nullptr, folder().c_str(), nullptr, MS_REMOUNT | flags, "size=1m"), 0);
  };
  struct Refusal {
    const char* name;
    std::function<void()> refuse;
    std::function<void()> restore;
    files::WriteRefusal refusal;
    const char* reason;
  };
  const Refusal refusals[] = {
      {"full",
       [&] {
         std::ofstream filler(folder() / "filler", std::ios::binary);
         const std::string block(1 << 16, 'x');
         // Up to 64 blocks of 64 KiB, 4 MiB in all, are offered to a 1 MiB volume, so writing
         // stops early at the first block that doesn't fit.
         for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
         }
       },
       [&] { fs::remove(folder() / "filler"); }, files::WriteRefusal::full,
       "No space left on device (ENOSPC)"},
      {"read-only", [&] { remount(MS_RDONLY); }, [&] { remount(0); }, files::WriteRefusal::readOnly,
       "Read-only file system (EROFS)"},
  };
  SettingsFile defaults(file());
  std::mutex toldMutex;
  std::vector<files::WriteRefusal> told;
  // Runs on the store's background queue, hence the mutex around `told`.
  defaults.setOnRefusalChange([&](files::WriteRefusal refusal) {
    std::lock_guard lock(toldMutex);
    told.push_back(refusal);
  });
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // A write that succeeds first gives each round the same start: no refusal, and an older value
    // on disk.
    defaults.setText("size", "before");
    ASSERT_TRUE(defaults.flush());
    logged.clear();
    refusal.refuse();
    defaults.setText("size", "large");
    EXPECT_FALSE(defaults.flush());
    // A second failure for the same cause, which must add neither a log line nor a call to the
    // observer.
    defaults.setText("language", refusal.name);
    EXPECT_FALSE(defaults.flush());
    EXPECT_EQ(defaults.refusal(), refusal.refusal);
    EXPECT_EQ(defaults.text("size"), "large");
    {
      std::lock_guard lock(logMutex);
      EXPECT_NE(logged.find(refusal.reason), std::string::npos) << logged;
      // The first and last occurrence being at the same position means the message was logged no
      // more than once.
      EXPECT_EQ(logged.find("could not be written"), logged.rfind("could not be written"));
    }
    refusal.restore();
    // Allows four retry periods, 20 seconds. The loop neither writes nor flushes, so only the
    // store's own retry can clear the refusal.
    const auto deadline = std::chrono::steady_clock::now() + 4 * SettingsFile::kRetry;
    while (defaults.refusal() != files::WriteRefusal::none &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(defaults.refusal(), files::WriteRefusal::none);
    const SettingsFile reopened(file());
    EXPECT_EQ(reopened.text("size"), "large");
    EXPECT_EQ(reopened.text("language"), refusal.name);
    std::lock_guard lock(toldMutex);
    EXPECT_EQ(told, (std::vector<files::WriteRefusal>{refusal.refusal, files::WriteRefusal::none}));
    told.clear();
  }
  // `told` and its mutex are declared after the store and so destroyed before it; the observer
  // that refers to them has to go first.
  defaults.setOnRefusalChange(nullptr);
  qInstallMessageHandler(previous);
}

TEST(SettingsFileNames, KeysAndNamesThatQSettingsWouldSplitAreRefused) {
  // Nothing is ever stored, as each setText() throws, so no file appears in the shared temporary
  // folder.
  SettingsFile defaults(fs::temp_directory_path() / "never-written.ini");
  for (const char* key : {"", "group/key", "group\\key"}) {
    EXPECT_THROW(defaults.text(key), std::invalid_argument) << key;
    EXPECT_THROW(defaults.setText(key, "v"), std::invalid_argument) << key;
  }
  EXPECT_THROW(SettingsFile::standardFile(""), std::invalid_argument);
  EXPECT_THROW(SettingsFile::standardFile("a/b"), std::invalid_argument);
  // The suffix is appended, not swapped in: replacing the extension would turn this name into
  // "app.kelbo.ini".
  EXPECT_EQ(SettingsFile::standardFile("app.kelbo.desktop").filename(), "app.kelbo.desktop.ini");
}

}  // namespace
}  // namespace platform::settings
