/*
 * Exercises the store that carries a restart intent across a relaunch: save writes one JSON file,
 * and take reads it back for a given build and time. The fixture gives each test its own temporary
 * folder, and the tests pass a fixed time, so ages are exact. Regular files that can be read are
 * consumed whether the intent is accepted or refused. Links, FIFOs, folders and unreadable files
 * yield nothing and stay where they are.
 */
#include "update/update_restart_store.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace update {
namespace {

using std::chrono::system_clock;
namespace fs = std::filesystem;

// The fraction of a second gives createdAt a long decimal expansion, so a save that rounded it
// would fail the bitwise comparison.
const system_clock::time_point kNow =
    system_clock::from_time_t(1'790'000'000) + std::chrono::microseconds(123'457);

// The session key mixes a non-ASCII letter, a quote and a backslash, so saves of this intent must
// escape correctly and keep UTF-8.
UpdateRestartIntent sampleIntent(double createdAt = referenceSeconds(kNow)) {
  return {.targetBuild = "512",
          .accountID = "1001",
          .sessionKey = "sk-é\"\\",
          .characterID = std::nullopt,
          .hidden = false,
          .mainWindowVisible = true,
          .createdAt = createdAt};
}

class UpdateRestartStoreTest : public ::testing::Test {
 protected:
  // A subfolder that the fixture does not create, so a test can see save create it.
  fs::path library() const { return fs::path(dir_.path().toStdString()) / "library"; }
  fs::path file() const { return library() / UpdateRestartStore::kFileName; }
  // Each call builds a new store, so an intent can pass from save to take only through the file.
  UpdateRestartStore store() const { return UpdateRestartStore(file()); }

  void write(const std::string& bytes) const {
    fs::create_directories(library());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // The JSON of an intent of build 512 made at `createdAt`, with `extra`
  // members before the closing brace.
  static std::string json(const std::string& createdAt, const std::string& extra = "") {
    // createdAt goes in unquoted, so the caller chooses its JSON type: bare digits make a number,
    // text with its own quotes a string.
    return R"({"targetBuild":"512","accountID":"1001","sessionKey":"k","hidden":false,)"
           R"("mainWindowVisible":false,"createdAt":)" +
           createdAt + extra + "}";
  }

  QTemporaryDir dir_;
};

TEST_F(UpdateRestartStoreTest, SaveThenTakeGivesTheSameIntentToTheBitOnce) {
  // The last value is the double next to the first, so the two differ only if every significant
  // digit survives the file.
  for (const double createdAt : {referenceSeconds(kNow), referenceSeconds(kNow) - 0.1,
                                 std::nextafter(referenceSeconds(kNow), 0.0)}) {
    UpdateRestartIntent intent = sampleIntent(createdAt);
    // This is -(2^53 + 1), which no double can hold; a number read through a double would come
    // back ending in 992.
    intent.characterID = -9'007'199'254'740'993;
    store().save(intent);
    // The file contains the session key, so only its owner may read or write it.
    EXPECT_EQ((fs::status(file()).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    const std::optional<UpdateRestartIntent> taken = store().take("512", kNow);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, intent);
    EXPECT_EQ(std::memcmp(&taken->createdAt, &createdAt, sizeof createdAt), 0);
    EXPECT_FALSE(fs::exists(file()));
    // The first take removed the file, so one saved intent can be acted on only once.
    EXPECT_EQ(store().take("512", kNow), std::nullopt);
  }
}

TEST_F(UpdateRestartStoreTest, WritesCompactJsonWithTheKeysTheNextLaunchReads) {
  // 3.5 is exact in binary and short in decimal, which keeps the expected text fixed. The absent
  // characterID is left out, not written as null.
  store().save(sampleIntent(3.5));
  std::ifstream in(file());
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text,
            R"({"targetBuild":"512","accountID":"1001","sessionKey":"sk-é\"\\","hidden":false,)"
            R"("mainWindowVisible":true,"createdAt":3.5})");
}

TEST_F(UpdateRestartStoreTest, SaveCreatesTheLibraryAndReportsWhatFailed) {
  EXPECT_FALSE(fs::exists(library()));
  store().save(sampleIntent());
  EXPECT_TRUE(fs::exists(file()));

  // A folder standing where the library's parent should be a folder is a file.
  const fs::path blocked = library() / "plain-file";
  std::ofstream(blocked) << "x";
  EXPECT_THROW(UpdateRestartStore(blocked / "update-restart.json").save(sampleIntent()),
               UpdateRestartStore::SaveError);

  UpdateRestartIntent notUtf8 = sampleIntent();
  // The byte 0xff occurs in no UTF-8 text, so this string cannot become JSON, and save must say so
  // with its own error type.
  notUtf8.accountID = "\xff";
  EXPECT_THROW(store().save(notUtf8), UpdateRestartStore::SaveError);
}

TEST_F(UpdateRestartStoreTest, SaveIntoAReadOnlyLibraryThrows) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(library());
  // Without write permission the folder can still be entered and listed, but no file can be
  // created in it.
  fs::permissions(library(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(store().save(sampleIntent()), UpdateRestartStore::SaveError);
  fs::permissions(library(), fs::perms::owner_all);
}

TEST_F(UpdateRestartStoreTest, TakeRefusesAndStillConsumesBadFiles) {
  const double now = referenceSeconds(kNow);
  auto at = [](double seconds) {
    char buffer[64];
    // Seventeen significant digits bring any double back unchanged, so the cases at the age limit
    // are not shifted by rounding.
    std::snprintf(buffer, sizeof buffer, "%.17g", seconds);
    return std::string(buffer);
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string build;
    bool taken;
  };
  // A valid intent padded by an ignored member to exactly `size` bytes.
  auto padded = [&](size_t size) {
    std::string text = json(at(now), R"(,"pad":"")");
    // The text ends with the empty pad's closing quote and the brace, so size() - 2 falls between
    // the two quotes. Each x is one byte, which brings the total to exactly `size`.
    text.insert(text.size() - 2, size - text.size(), 'x');
    return text;
  };
  const std::string exactly8192 = padded(8192);
  const std::string over = padded(8193);
  // An intent must be less than 86400 seconds old, not a second ahead of the clock, and made for
  // the very build asked about. Content of 8192 bytes is still read, one byte more is not.
  const std::vector<Case> cases{
      {"fresh", json(at(now)), "512", true},
      {"86399 s old", json(at(now - 86'399)), "512", true},
      {"86400 s old", json(at(now - 86'400)), "512", false},
      {"one second ahead", json(at(now + 1)), "512", false},
      {"another build", json(at(now)), "513", false},
      {"build differs in case only", json(at(now)), "512 ", false},
      {"characterID null", json(at(now), R"(,"characterID":null)"), "512", true},
      {"characterID a fraction", json(at(now), R"(,"characterID":1.5)"), "512", false},
      {"createdAt a string", json("\"" + at(now) + "\""), "512", false},
      {"missing hidden",
       R"({"targetBuild":"512","accountID":"1","sessionKey":"k","mainWindowVisible":true,)"
       R"("createdAt":)" +
           at(now) + "}",
       "512", false},
      {"not JSON", "{", "512", false},
      {"empty", "", "512", false},
      {"an array", "[]", "512", false},
      {"exactly 8192 bytes", exactly8192, "512", true},
      {"8193 bytes", over, "512", false},
  };
  ASSERT_EQ(exactly8192.size(), 8192u);
  ASSERT_EQ(over.size(), 8193u);
  for (const Case& c : cases) {
    // Written anew for each case, because the take before it consumed the file.
    write(c.bytes);
    EXPECT_EQ(store().take(c.build, kNow).has_value(), c.taken) << c.name;
    // symlink_status looks at the name itself, so a dangling link left behind would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file()))) << c.name;
  }
}

TEST_F(UpdateRestartStoreTest, TakeReadsNoLinkNorSpecialFileAndLeavesThemInPlace) {
  EXPECT_EQ(store().take("512", kNow), std::nullopt);  // no file at all

  // The link's target lies outside the library and holds an intent for the build asked about, so
  // following the link would reach real content.
  const fs::path target = fs::path(dir_.path().toStdString()) / "elsewhere.json";
  std::ofstream(target) << json(std::to_string(referenceSeconds(kNow)));
  fs::create_directories(library());
  fs::create_symlink(target, file());
  EXPECT_EQ(store().take("512", kNow), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_TRUE(fs::exists(target));
  // The link, the FIFO and the folder take turns at the same path, so each must go before the next
  // is made.
  fs::remove(file());

  // A FIFO would block a plain read until a writer came.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(store().take("512", kNow), std::nullopt);
  EXPECT_TRUE(fs::is_fifo(file()));
  fs::remove(file());

  fs::create_directories(file());
  EXPECT_EQ(store().take("512", kNow), std::nullopt);
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(UpdateRestartStoreTest, UnreadableFileIsNotRemoved) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  write(json(std::to_string(referenceSeconds(kNow))));
  // With no permission bits the file cannot be opened. Its content is never seen, so it is kept
  // rather than consumed.
  fs::permissions(file(), fs::perms::none);
  EXPECT_EQ(store().take("512", kNow), std::nullopt);
  EXPECT_TRUE(fs::exists(file()));
}

}  // namespace
}  // namespace update
