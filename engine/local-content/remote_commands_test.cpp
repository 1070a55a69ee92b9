/*
 * Sends JSON commands to a library and compares the replies as text. Each test opens its own
 * library in a temporary directory; the shared command helper parses the request, runs it and
 * writes either the reply with sorted keys or "error: " and the message, so one string comparison
 * covers both outcomes. Where commands are not enough, the tests use SQL on the index to plant
 * rows, set access times and see what a command changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local-content/catalog.h"
#include "local-content/install_test_fixture.h"
#include "local-content/library.h"
#include "local-content/library_test_support.h"
#include "local-content/remote.h"
#include "local-content/remote_test_support.h"

namespace local_content {
namespace {

using namespace local_content::testing;
using remote::RemoteCatalog;

// The figures of a library with nothing installed. The budget of 17179869184 bytes is 16 times
// 1024 cubed, so a change to the budget the tests open with must be made here too.
constexpr const char* kEmptyStats =
    R"({"budgetBytes":17179869184,"leasedObjects":0,"objects":0,"pinnedBytes":0,"usedBytes":0})";

class Commands : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "root"; }
  std::string run(std::string_view request) { return command(library_, request); }
  std::string value(const std::string& sql) { return index_value(root(), sql); }
  void exec(const std::string& sql) { index_exec(root(), sql); }
  // A grant row stored as is, bypassing the checks of a store.
  void insert_grant_row(int64_t account, const std::string& scope) {
    // The scope is pasted into the SQL, so it must not hold a single quote. The descriptor '{}'
    // lacks the fields of a grant, which matters only to commands that parse it; forget does not.
    exec(
        "INSERT INTO remote_catalogs(scope,account,character,environment,figure,scene,revision,"
        "descriptor,accessed) VALUES('" +
        scope + "'," + std::to_string(account) + ",1,'test',1,'home','r','{}',0)");
  }

  // Declared before library_ so that the directory exists when the library opens and is removed
  // only after the library is destroyed.
  TempDir dir_;
  Library library_ = open_library(root());
};

// The record is already JSON and goes in without quotes, because the command takes an object here
// and not a string.
std::string grant_request(const RemoteCatalog& grant) {
  return R"({"operation":"grant","catalog":)" + remote::write_remote_catalog(grant) + "}";
}

TEST_F(Commands, DispatchOnTheExactOperationName) {
  struct Case {
    const char* request;
    std::string reply;
  };
  // The first three requests hold no "operation" member at all, and the fourth holds one of the
  // wrong type; all end in the same error. Case and trailing spaces count in a name, while members
  // the operation does not use are ignored.
  const Case cases[] = {
      {"[]", "error: Missing content field"},
      {R"("stats")", "error: Missing content field"},
      {"{}", "error: Missing content field"},
      {R"({"operation":7})", "error: Missing content field"},
      {R"({"operation":"Stats"})", "error: Unknown content operation"},
      {R"({"operation":"stats "})", "error: Unknown content operation"},
      {R"({"operation":"stats","catalog":[1,{"x":2}]})", kEmptyStats},
      // A repeated member counts with its last value.
      {R"({"operation":"unknown","operation":"stats"})", kEmptyStats},
      {R"({"operation":"collect"})", kEmptyStats},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
}

TEST_F(Commands, IdentifiersReadAnythingButASigned64BitIntegerAsZero) {
  struct Case {
    const char* account;
    const char* forgotten;
  };
  // The account is raw JSON, so the quotes in the first case make it a string.
  // 18446744073709551615 is 2^64-1, too large for a signed value, and reads as 0;
  // 9223372036854775807 is the largest that fits and is kept.
  const Case cases[] = {
      {R"("12")", "0"}, {"1.5", "0"},
      {"1e0", "0"},     {"-0", "0"},
      {"null", "0"},    {"18446744073709551615", "0"},
      {"-5", "-5"},     {"9223372036854775807", "9223372036854775807"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM remote_catalogs");
    // One row for each account a case can end up naming, so a wrongly read number would delete the
    // wrong row or none.
    for (int64_t account : {int64_t{0}, int64_t{-5}, INT64_MAX}) {
      insert_grant_row(account, "scope" + std::to_string(account));
    }
    EXPECT_EQ(run(std::string(R"({"operation":"forget","account":)") + c.account + "}"), "{}");
    EXPECT_EQ(
        value("SELECT COUNT(*) FROM remote_catalogs WHERE account=" + std::string(c.forgotten)),
        "0")
        << c.account;
    // Two of the three rows must remain, which shows that only the expected account was forgotten.
    EXPECT_EQ(value("SELECT COUNT(*) FROM remote_catalogs"), "2") << c.account;
  }
  // The loop always sends an account; this covers the command that leaves it out.
  exec("DELETE FROM remote_catalogs");
  insert_grant_row(0, "a");
  EXPECT_EQ(run(R"({"operation":"forget"})"), "{}");
  EXPECT_EQ(value("SELECT COUNT(*) FROM remote_catalogs"), "0");
}

TEST_F(Commands, ForgetCharacterKeepsTheAccountsOtherCharacters) {
  // Same account, another character: both grants are stored side by side, and forgetting character
  // 2 must leave just the row of character 3.
  RemoteCatalog other = seed_grant();
  other.character_id = 3;
  ASSERT_EQ(run(grant_request(seed_grant())), R"({"scope":")" + seed_grant().scope() + "\"}");
  ASSERT_EQ(run(grant_request(other)), R"({"scope":")" + other.scope() + "\"}");
  EXPECT_EQ(run(R"({"operation":"forget_character","account":1,"character":2})"), "{}");
  EXPECT_EQ(value("SELECT group_concat(character) FROM remote_catalogs"), "3");
}

TEST_F(Commands, GrantReadsItsRecordFromTheCommand) {
  const RemoteCatalog grant = seed_grant();
  // The scope is spelled out rather than taken from scope(), so a change in how it is derived
  // fails here.
  EXPECT_EQ(run(grant_request(grant)),
            R"({"scope":"5bde0be27f6fcf5295c7e53a43551d699bc341dac102cb0588f5de76939800a6"})");
  EXPECT_EQ(run(R"({"operation":"grant"})"),
            "error: invalid type: null, expected struct RemoteCatalog");
  // The line break puts the record on the second line, yet the error names no position, because
  // record keeps only the reader's message.
  EXPECT_EQ(run("{\"operation\":\"grant\",\n\"catalog\":{\"account_id\":1}}"),
            "error: missing field `character_id`");
  RemoteCatalog bad_scope = grant;
  bad_scope.account_id = 0;
  EXPECT_EQ(run(grant_request(bad_scope)), "error: Invalid remote scope");
}

// The first four values are not integers from 0 up, so count yields none. Lease 99 was never given
// out, and releasing it still succeeds.
TEST_F(Commands, ReleaseLeaseNeedsANonNegativeInteger) {
  for (const char* lease : {"-1", "1.5", R"("1")", "null"}) {
    EXPECT_EQ(run(std::string(R"({"operation":"release_lease","lease":)") + lease + "}"),
              "error: Missing lease")
        << lease;
  }
  EXPECT_EQ(run(R"({"operation":"release_lease"})"), "error: Missing lease");
  EXPECT_EQ(run(R"({"operation":"release_lease","lease":99})"), "{}");
}

TEST_F(Commands, ValidateClipChecksTheClipAgainstItsManifestOnly) {
  Result<model::Catalog> seed = model::parse_catalog(seed_bytes());
  ASSERT_TRUE(seed.ok());
  support::json::Writer clip;
  model::write_clip(clip, seed->clips[0]);
  support::json::Writer escaped;
  // The manifest travels as a JSON string, so its quotes and line breaks have to be escaped by the
  // writer.
  escaped.string(read_bytes(fs::path(seed_assets_path()) / seed->clips[0].manifest));
  const auto request = [&](const std::string& clip_json, const std::string& manifest) {
    return R"({"operation":"validate_clip","clip":)" + clip_json + R"(,"manifest":)" + manifest +
           "}";
  };
  EXPECT_EQ(run(request(clip.str(), escaped.str())), "{}");
  // With both arguments missing the clip's error is the one reported, because the clip is read
  // first.
  EXPECT_EQ(run(R"({"operation":"validate_clip"})"),
            "error: invalid type: null, expected struct Clip");
  EXPECT_EQ(run(R"({"operation":"validate_clip","clip":)" + clip.str() + "}"),
            "error: Missing content field");
  // Only the start of the reply is checked: rfind from position 0 finds "error: " just when the
  // text begins with it.
  EXPECT_EQ(run(request(clip.str(), R"("{}")")).rfind("error: ", 0), 0u);
  // The manifest text is still the valid one, so the refusal comes from the path inside the clip
  // alone.
  for (const char* path : {"", "/"}) {
    model::Clip unsafe = seed->clips[0];
    unsafe.manifest = path;
    support::json::Writer unsafe_clip;
    model::write_clip(unsafe_clip, unsafe);
    EXPECT_EQ(run(request(unsafe_clip.str(), escaped.str())), "error: Unsafe relative path")
        << path;
  }
}

TEST_F(Commands, AcquireLoopLeasesTheLoopAtTheInitialPose) {
  const std::string id = install_seed_remotely(library_, seed_grant());
  // The first lease of a new library is number 1. An object lies in a directory named after its
  // first two digits, here 27 for 27d8d4 and so on.
  EXPECT_EQ(run(R"({"operation":"acquire_loop","catalog":")" + id + "\"}"),
            R"({"lease":1,"video":")" + (root() / "library").string() +
                "/objects/27/"
                "27d8d44efa28d9ba11de3235ce6342f0335c443b950c10a96497f0869ef84d37.mp4\"}");
  const std::string leased = run(R"({"operation":"stats"})");
  // One lease on the loop holds three objects, and releasing it brings the count back to 0.
  EXPECT_NE(leased.find(R"("leasedObjects":3)"), std::string::npos) << leased;
  EXPECT_EQ(run(R"({"operation":"release_lease","lease":1})"), "{}");
  const std::string released = run(R"({"operation":"stats"})");
  EXPECT_NE(released.find(R"("leasedObjects":0)"), std::string::npos) << released;

  // With the initial pose moved to "stand", no loop in the catalog starts there, so the search
  // runs to its end and fails.
  model::Catalog local = seed_remote_catalog(seed_grant());
  local.catalog_id = "home-sit";
  local.initial_pose = "stand";
  Result<std::string> no_loop =
      library_.install(model::write_catalog(local), seed_assets_path(), false);
  ASSERT_TRUE(no_loop.ok()) << no_loop.error().message();
  EXPECT_EQ(run(R"({"operation":"acquire_loop","catalog":")" + *no_loop + "\"}"),
            "error: No safe loop in catalog");
  // The text "abc" passes the string rule and is refused only when the library looks for the
  // snapshot.
  EXPECT_EQ(run(R"({"operation":"acquire_loop","catalog":"abc"})"), "error: Invalid SHA-256");
  EXPECT_EQ(run(R"({"operation":"acquire_loop"})"), "error: Missing content field");
}

TEST_F(Commands, CachedHoldsTheNewestReadyGrantAndAnswersItSorted) {
  const char* request = R"({"operation":"cached","account":1,"character":2,)"
                        R"("environment":"production"})";
  EXPECT_EQ(run(request), "{}");
  const std::string id = install_seed_remotely(library_, seed_grant());
  // Keys are sorted by the helper, but arrays keep their order: "videos" follows the clips of the
  // catalog. The weight of 80 is the grant's own, not the seed's.
  EXPECT_EQ(run(request),
            R"({"catalog":")" + id +
                R"(","grant":{"account_id":1,"audio_policy":null,"character_id":2,"clips":[)"
                R"({"base_weight":80,"end_pose":"sit","kind":"loop","max_consecutive_plays":0,)"
                R"("sound":{"event_kind":"","has_sound":null,"segments":[]},"start_pose":"sit",)"
                R"("video_id":"sit-idle"},{"base_weight":20,"end_pose":"sit","kind":"loop",)"
                R"("max_consecutive_plays":1,"sound":{"event_kind":"barking","has_sound":true,)"
                R"("segments":[{"end_time_second":1.5,"start_time_second":0.25}]},)"
                R"("start_pose":"sit","video_id":"sit-bark"},{"base_weight":60,)"
                R"("end_pose":"stand","kind":"transition","max_consecutive_plays":0,)"
                R"("sound":{"event_kind":"","has_sound":null,"segments":[]},"start_pose":"sit",)"
                R"("video_id":"sit-stand"}],"content_environment":"production","figure_id":42,)"
                R"("metadata_version":0,"revision":"7","scene_key":"home"},"scope":")" +
                seed_grant().scope() + R"(","videos":["sit-idle","sit-bark","sit-stand"]})");
  // Answering with a catalog pins it, and unpin takes that pin away again.
  EXPECT_EQ(value("SELECT pin FROM catalogs WHERE id='" + id + "'"), "1");
  EXPECT_EQ(run(R"({"operation":"unpin","catalog":")" + id + "\"}"), "{}");
  EXPECT_EQ(value("SELECT pin FROM catalogs WHERE id='" + id + "'"), "0");
  EXPECT_EQ(run(R"({"operation":"cached","account":1,"character":2,"environment":"test"})"), "{}");
  EXPECT_EQ(run(R"({"operation":"cached","account":1,"character":2})"),
            "error: Missing content field");
}

TEST_F(Commands, CachedConsidersOnlyTheSixteenMostRecentGrants) {
  const std::string id = install_seed_remotely(library_, seed_grant());
  for (int i = 0; i < 16; ++i) {
    RemoteCatalog nothing_installed = seed_grant();
    // A scene of its own gives each grant a separate row, so with the installed one there are 17.
    nothing_installed.scene_key = "home?n=" + std::to_string(i);
    ASSERT_TRUE(library_.save_remote_catalog(nothing_installed).ok());
  }
  // Access times are set by hand to fix the order. The ready grant at 1 ranks 17th behind sixteen
  // at 100 and is not seen; once one of those drops to 0, the ready grant ranks 16th and is found.
  exec("UPDATE remote_catalogs SET accessed=100");
  exec("UPDATE remote_catalogs SET accessed=1 WHERE scene='home'");
  const char* request = R"({"operation":"cached","account":1,"character":2,)"
                        R"("environment":"production"})";
  EXPECT_EQ(run(request), "{}");
  exec("UPDATE remote_catalogs SET accessed=0 WHERE scene='home?n=0'");
  const std::string found = run(request);
  EXPECT_EQ(found.rfind(R"({"catalog":")" + id + "\"", 0), 0u) << found;
}

TEST_F(Commands, CachedFailsOnAGrantThatCannotBeRead) {
  insert_grant_row(1, "broken");
  // The planted row belongs to character 1 in 'test', so it has to be moved to where the command
  // looks. This error does carry a position, since the descriptor is parsed from stored text.
  exec("UPDATE remote_catalogs SET character=2,environment='production'");
  EXPECT_EQ(run(R"({"operation":"cached","account":1,"character":2,"environment":"production"})"),
            "error: missing field `account_id` at line 1 column 2");
}

}  // namespace
}  // namespace local_content
