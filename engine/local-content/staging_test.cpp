/*
 * Sends JSON commands to a library in a temporary folder and compares the reply text, the rows of
 * its index and the files on disk. The free space of the volume comes from a global that the
 * fixture resets and a test may lower. The plain fixture covers reserving, linking and releasing;
 * a derived one first fills a stage with links to held objects and then covers installing from it
 * and restoring a base.
 */
#include "local-content/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "local-content/catalog.h"
#include "local-content/install_test_fixture.h"
#include "local-content/install_test_support.h"
#include "local-content/library.h"
#include "local-content/library_test_support.h"
#include "local-content/remote.h"
#include "local-content/remote_test_support.h"
#include "local-content/space.h"

namespace local_content {
namespace {

using namespace local_content::testing;
using remote::RemoteCatalog;

constexpr uint64_t kGiB = 1073741824;
// Sixty-four lowercase hex digits pass as a SHA-256 text; the tests use the same length of 'A' as
// an invalid one.
const std::string kStage(64, 'a');
const std::string kOtherStage(64, 'b');
// The sit-idle loop's video in the seed fixture.
constexpr const char* kIdleVideo =
    "27d8d44efa28d9ba11de3235ce6342f0335c443b950c10a96497f0869ef84d37";

// A global because space::Query is a plain function pointer, which cannot carry state of its own.
uint64_t available_bytes = 0;
Result<uint64_t> test_space(const std::filesystem::path&) { return available_bytes; }

// Replaces the process-wide space query for the life of one test and puts the previous one back,
// so tests sharing the process do not see each other's. The starting 1000 GiB keep the volume's
// floor out of the way unless a test lowers the figure.
class Staging : public ::testing::Test {
 protected:
  Staging() : previous_(space::replace_query(&test_space)) { available_bytes = 1000 * kGiB; }
  ~Staging() override { space::replace_query(previous_); }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path stage_folder(const std::string& id) const { return root() / "library" / "staging" / id; }
  std::string run(std::string_view request) { return command(library_, request); }
  std::string value(const std::string& sql) { return index_value(root(), sql); }
  void exec(const std::string& sql) { index_exec(root(), sql); }
  // `bytes` goes into the request as raw JSON text, without quotes, so the caller passes the
  // digits of a number.
  std::string reserve(const std::string& id, const std::string& bytes) {
    return run(R"({"operation":"reserve","id":")" + id + R"(","bytes":)" + bytes + "}");
  }
  std::string path_reply(const std::string& id) {
    return R"({"path":")" + stage_folder(id).string() + "\"}";
  }
  // Links into kStage, which a test must have reserved first if it expects a link.
  std::string reuse(const std::string& hash, uint64_t bytes, const std::string& destination) {
    return run(R"({"operation":"reuse","hash":")" + hash + R"(","bytes":)" + std::to_string(bytes) +
               R"(,"stage":")" + kStage + R"(","destination":")" + destination + "\"}");
  }

  // The order of these members matters: the query is replaced first, the temporary folder comes
  // next, and the library then opens a root inside it. Destruction runs the other way, so the
  // library goes before its folder.
  space::Query previous_;
  TempDir dir_;
  Library library_ = open_library(root());
};

// A count must be a JSON integer: even 1.0 is refused, as are a string, a negative number and a
// missing member. The upper bound is inclusive, so budget + 1 fails while the budget itself fits
// the empty library.
TEST_F(Staging, ReserveNeedsACountWithinTheBudget) {
  const uint64_t budget = library_.config().budget_bytes;
  struct Case {
    std::string request;
    const char* error;
  };
  const Case cases[] = {
      {R"({"operation":"reserve","id":")" + kStage + "\"}", "Invalid reservation"},
      {R"({"operation":"reserve","id":")" + kStage + R"(","bytes":-1})", "Invalid reservation"},
      {R"({"operation":"reserve","id":")" + kStage + R"(","bytes":"5"})", "Invalid reservation"},
      {R"({"operation":"reserve","id":")" + kStage + R"(","bytes":1.0})", "Invalid reservation"},
      {R"({"operation":"reserve","id":")" + kStage + R"(","bytes":)" + std::to_string(budget + 1) +
           "}",
       "Invalid reservation"},
      {R"({"operation":"reserve","bytes":1})", "Missing content field"},
      {R"({"operation":"reserve","id":")" + std::string(64, 'A') + R"(","bytes":1})",
       "Invalid SHA-256"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.request), std::string("error: ") + c.error);
  // None of the refused requests may have left a row behind.
  EXPECT_EQ(value("SELECT COUNT(*) FROM installs"), "0");

  EXPECT_EQ(reserve(kStage, std::to_string(budget)), path_reply(kStage));
  EXPECT_TRUE(fs::is_directory(stage_folder(kStage)));
  EXPECT_EQ(value("SELECT reserved FROM installs"), std::to_string(budget));
}

TEST_F(Staging, ReservingAgainChangesTheReservation) {
  EXPECT_EQ(reserve(kStage, "100"), path_reply(kStage));
  EXPECT_EQ(reserve(kStage, "60"), path_reply(kStage));
  EXPECT_EQ(value("SELECT id,reserved FROM installs"), kStage + "|60");
  EXPECT_NE(run(R"({"operation":"stats"})").find(R"("usedBytes":60)"), std::string::npos);

  // Only the increase has to fit: the whole budget minus what is held.
  const uint64_t budget = library_.config().budget_bytes;
  // Now 60 and budget - 60 are reserved, which uses the budget exactly. Raising the first stage to
  // 61 needs one byte more, and there is no object to collect for it; lowering it to 59 needs
  // nothing and passes.
  EXPECT_EQ(reserve(kOtherStage, std::to_string(budget - 60)), path_reply(kOtherStage));
  EXPECT_EQ(reserve(kStage, "61"), "error: Insufficient cache space");
  EXPECT_EQ(reserve(kStage, "59"), path_reply(kStage));
}

TEST_F(Staging, ReserveKeepsOneGibibyteFreeOnTheVolume) {
  // Taking 100 from this leaves 1073741823, one byte short of the floor. One byte more leaves
  // exactly the floor, which is enough.
  available_bytes = kGiB + 99;
  EXPECT_EQ(reserve(kStage, "100"), "error: Insufficient cache space");
  EXPECT_EQ(value("SELECT COUNT(*) FROM installs"), "0");
  EXPECT_FALSE(fs::exists(stage_folder(kStage)));
  available_bytes = kGiB + 100;
  EXPECT_EQ(reserve(kStage, "100"), path_reply(kStage));
}

TEST_F(Staging, ReserveCollectsDownToThreeQuartersOfTheBudgetFirst) {
  // The small budget makes the sums easy to exceed: 900000000 claimed plus 200000000 asked for is
  // 1100000000, above 1073741824. Collection has to come down to 805306368, which the claimed
  // object alone exceeds, so it must go.
  ASSERT_TRUE(library_.set_budget(kGiB).ok());
  install_seed_remotely(library_, seed_grant());
  // An object that claims most of the budget; its catalog is not held, so
  // collection may evict it (it can be downloaded again).
  exec(std::string("UPDATE blobs SET bytes=900000000 WHERE hash='") + kIdleVideo + "'");
  EXPECT_EQ(reserve(kStage, "200000000"), path_reply(kStage));
  // An evicted object keeps its row and changes state, which is why the state is checked and not
  // the row's absence.
  EXPECT_EQ(value(std::string("SELECT state FROM blobs WHERE hash='") + kIdleVideo + "'"),
            "missing");

  // Held objects cannot be collected, so there is no room.
  exec(std::string("UPDATE blobs SET bytes=900000000,state='ready' WHERE hash='") + kIdleVideo +
       "'");
  // Pinning every catalog holds their objects. The first stage's 200000000 still count as well, so
  // usage is above the budget before the second reservation is added.
  exec("UPDATE catalogs SET pin=1");
  EXPECT_EQ(reserve(kOtherStage, "200000000"), "error: Insufficient cache space");
}

TEST_F(Staging, ReuseOfAnObjectNotHeldAnswersEmptyWithoutReadingTheStage) {
  // Without "bytes" or "stage" the request still succeeds, since the lookup of the object ends the
  // command first.
  EXPECT_EQ(run(R"({"operation":"reuse","hash":")" + std::string(64, '0') + "\"}"), "{}");
  install_seed_remotely(library_, seed_grant());
  // Held, but not with that size.
  EXPECT_EQ(run(R"({"operation":"reuse","hash":")" + std::string(kIdleVideo) + "\"}"), "{}");
  // The size is one byte off and "stage" is a number, which would be an error if it were read; the
  // empty answer proves that it is not.
  EXPECT_EQ(run(R"({"operation":"reuse","hash":")" + std::string(kIdleVideo) +
                R"(","bytes":2999,"stage":7})"),
            "{}");
  EXPECT_EQ(run(R"({"operation":"reuse"})"), "error: Missing content field");
  EXPECT_EQ(run(R"({"operation":"reuse","hash":"ABC"})"), "error: Invalid SHA-256");
  // Held with that size: now the stage must be named and reserved.
  EXPECT_EQ(
      run(R"({"operation":"reuse","hash":")" + std::string(kIdleVideo) + R"(","bytes":3000})"),
      "error: Missing content field");
  // The object and its size match now, but no test step has reserved kStage.
  EXPECT_EQ(reuse(kIdleVideo, 3000, "video.mp4"), "error: Missing staging reservation");
}

TEST_F(Staging, ReuseLinksTheObjectIntoTheStage) {
  install_seed_remotely(library_, seed_grant());
  ASSERT_EQ(reserve(kStage, "100"), path_reply(kStage));
  // The doubled slash and the "." segment must vanish, so the file is expected at
  // clips/sit-idle/video.mp4.
  EXPECT_EQ(reuse(kIdleVideo, 3000, "clips/sit-idle//./video.mp4"), R"({"reused":true})");
  const fs::path linked = stage_folder(kStage) / "clips" / "sit-idle" / "video.mp4";
  struct stat staged {};
  struct stat stored {};
  ASSERT_EQ(::stat(linked.c_str(), &staged), 0);
  ASSERT_EQ(
      ::stat((root() / "library" / "objects" / "27" / (std::string(kIdleVideo) + ".mp4")).c_str(),
             &stored),
      0);
  // Equal inode numbers show a hard link; a copy would have an inode of its own.
  EXPECT_EQ(staged.st_ino, stored.st_ino);
  // The tidy spelling names the file linked above, and a second link does not replace it.
  EXPECT_EQ(reuse(kIdleVideo, 3000, "clips/sit-idle/video.mp4"),
            "error: File exists (os error 17)");
}

TEST_F(Staging, ReuseKeepsTheLinkInsideTheStage) {
  install_seed_remotely(library_, seed_grant());
  ASSERT_EQ(reserve(kStage, "100"), path_reply(kStage));
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  // "out" leads out of the stage and "in" leads to another folder within it. Both pass the check
  // of the destination's text, so only resolving the links can tell them apart.
  fs::create_directory_symlink(outside, stage_folder(kStage) / "out");
  fs::create_directories(stage_folder(kStage) / "real");
  fs::create_directory_symlink(stage_folder(kStage) / "real", stage_folder(kStage) / "in");

  struct Case {
    std::string destination;
    const char* reply;
  };
  // The first three are refused by their text alone, before any path is resolved. The two through
  // "out" are refused after resolving, and the one through "in" is allowed because its real folder
  // lies in the stage.
  const Case cases[] = {
      {"../escaped.mp4", "error: Unsafe relative path"},
      {"clips/../../escaped.mp4", "error: Unsafe relative path"},
      {(outside / "absolute.mp4").string(), "error: Unsafe relative path"},
      {"out/escaped.mp4", "error: Staging path escaped"},
      {"out/deeper/escaped.mp4", "error: Staging path escaped"},
      {"in/inside.mp4", R"({"reused":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(reuse(kIdleVideo, 3000, c.destination), c.reply);
  // The link went through "in" and landed in the folder it points to.
  EXPECT_TRUE(fs::exists(stage_folder(kStage) / "real" / "inside.mp4"));
  EXPECT_FALSE(fs::exists(outside / "escaped.mp4"));
  EXPECT_FALSE(fs::exists(outside / "deeper" / "escaped.mp4"));
  EXPECT_FALSE(fs::exists(stage_folder(kStage).parent_path() / "escaped.mp4"));
}

TEST_F(Staging, ReuseMakesNoFolderOutsideTheStage) {
  install_seed_remotely(library_, seed_grant());
  ASSERT_EQ(reserve(kStage, "100"), path_reply(kStage));
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, stage_folder(kStage) / "out");
  // Points to a folder that does not exist. The search for the deepest existing folder passes over
  // it up to the stage itself, so the first check succeeds and the refusal comes from making a
  // folder where the link already stands.
  fs::create_directory_symlink(dir_.path() / "missing", stage_folder(kStage) / "gone");

  EXPECT_EQ(reuse(kIdleVideo, 3000, "out/deeper/escaped.mp4"), "error: Staging path escaped");
  EXPECT_EQ(reuse(kIdleVideo, 3000, "out/a/b/escaped.mp4"), "error: Staging path escaped");
  EXPECT_EQ(reuse(kIdleVideo, 3000, "gone/deeper/escaped.mp4"), "error: File exists (os error 17)");
  // An escape noticed only after the folders were made would leave "deeper" or "a/b" here.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(Staging, ReleaseRemovesTheFolderAndTheReservation) {
  ASSERT_EQ(reserve(kStage, "100"), path_reply(kStage));
  // A file in a subfolder shows that the release removes the whole tree and not just an empty
  // folder.
  write_file(stage_folder(kStage) / "clips" / "file.bin", "downloaded");
  EXPECT_EQ(run(R"({"operation":"release_stage","id":")" + kStage + "\"}"), "{}");
  EXPECT_FALSE(fs::exists(stage_folder(kStage)));
  EXPECT_EQ(value("SELECT COUNT(*) FROM installs"), "0");

  // A reservation whose folder never existed.
  exec("INSERT INTO installs(id,reserved) VALUES('" + kOtherStage + "',5)");
  EXPECT_EQ(run(R"({"operation":"release_stage","id":")" + kOtherStage + "\"}"), "{}");
  EXPECT_EQ(value("SELECT COUNT(*) FROM installs"), "0");
  EXPECT_EQ(run(R"({"operation":"release_stage","id":"x"})"), "error: Invalid SHA-256");
}

// A stage filled by linking every file of the seed's clips that the library
// holds, as the application does before it downloads the rest.
class StagedInstall : public Staging {
 protected:
  void SetUp() override {
    // Installing comes first, since reuse() links only objects the library already holds; the
    // reservation must follow before the first link.
    installed_ = install_seed_remotely(library_, seed_grant());
    ASSERT_EQ(reserve(kStage, "100000"), path_reply(kStage));
    Result<model::Catalog> seed = model::parse_catalog(seed_bytes());
    ASSERT_TRUE(seed.ok());
    for (const model::Clip& clip : seed->clips) {
      // The size of a clip's manifest is read from the seed asset on disk, while the other files
      // bring theirs in their records. A wrong size would answer {} and fail the assertion.
      ASSERT_EQ(reuse(clip.manifest_sha256,
                      fs::file_size(fs::path(seed_assets_path()) / clip.manifest), clip.manifest),
                R"({"reused":true})");
      for (const model::FileRecord& file : clip.files) {
        // Clips may share a file under another name.
        ASSERT_EQ(reuse(file.sha256, file.bytes, file.path), R"({"reused":true})");
      }
    }
  }
  // `base` is raw JSON appended after the last member, with its own leading comma, so a test can
  // add any member or none.
  std::string install(const RemoteCatalog& grant, const std::string& base) {
    return run(R"({"operation":"install","stage":")" + kStage + R"(","catalog":)" +
               seed_remote_manifest(grant) + R"(,"scope":")" + grant.scope() +
               R"(","account":1,"revision":")" + grant.revision + "\"" + base + "}");
  }

  std::string installed_;
};

TEST_F(StagedInstall, InstallsFromTheStageAndHoldsTheCatalog) {
  RemoteCatalog revised = seed_grant();
  revised.revision = "8";
  // A changed weight makes the new manifest differ from the installed one, so the two catalogs
  // must get different ids.
  revised.clips[0].base_weight = 7;
  ASSERT_TRUE(library_.save_remote_catalog(revised).ok());
  // The installed catalog is not held, so it cannot be a base.
  EXPECT_EQ(install(revised, R"(,"base":")" + installed_ + "\""),
            "error: Missing base catalog hold");
  // A "base" of 5 is not a string and is treated as absent, so this install needs no hold.
  const std::string reply = install(revised, R"(,"base":5)");
  ASSERT_EQ(reply.rfind(R"({"catalog":")", 0), 0u) << reply;
  // The opening {"catalog":" is 12 characters long and the 64 digits of the id follow it.
  const std::string id = reply.substr(12, 64);
  EXPECT_NE(id, installed_);
  EXPECT_EQ(value("SELECT pin,revision FROM catalogs WHERE id='" + id + "'"), "1|8");
  // The request now carries "account" twice, and the expected error shows the later value, 2,
  // taking effect.
  EXPECT_EQ(install(revised, R"(,"account":2)"), "error: Remote authorization missing");
}

TEST_F(StagedInstall, RestoreStageHoldsTheReadyCatalogAsTheBase) {
  const RemoteCatalog grant = seed_grant();
  // Lets each refusal below vary one argument while scope and account stay those of the grant.
  const auto restore = [&](const std::string& revision, const std::string& stage) {
    return run(R"({"operation":"restore_stage","scope":")" + grant.scope() +
               R"(","account":1,"revision":")" + revision + R"(","stage":")" + stage + "\"}");
  };
  EXPECT_EQ(restore("7", std::string(64, 'A')), "error: Invalid SHA-256");
  EXPECT_EQ(restore("8", kStage), "error: Remote authorization changed");
  EXPECT_EQ(restore("7", kOtherStage), "error: Missing staging reservation");
  EXPECT_EQ(run(R"({"operation":"restore_stage","scope":"none","account":1,"revision":"7",)"
                R"("stage":")" +
                kStage + "\"}"),
            "error: Remote authorization changed");

  const std::string restored = restore("7", kStage);
  ASSERT_EQ(restored.rfind(R"({"base":")" + installed_ + R"(","clips":[{"baseWeight":80,)", 0), 0u)
      << restored;
  EXPECT_NE(restored.find(R"("videoId":"sit-stand"}]})"), std::string::npos) << restored;
  // Restoring took the hold that shows here as the pin, and the install below depends on it.
  // Installing the same manifest under the same grant then answers the id that is already there.
  EXPECT_EQ(value("SELECT pin FROM catalogs WHERE id='" + installed_ + "'"), "1");

  // Held, the installed catalog is a base an extension may name.
  EXPECT_EQ(install(grant, R"(,"base":")" + installed_ + "\""),
            R"({"catalog":")" + installed_ + "\"}");

  // Revision 9 is granted but nothing was installed under it, so the reply names no base and lists
  // no clips.
  RemoteCatalog revised = grant;
  revised.revision = "9";
  ASSERT_TRUE(library_.save_remote_catalog(revised).ok());
  EXPECT_EQ(restore("9", kStage), R"({"clips":[]})");
}

}  // namespace
}  // namespace local_content
