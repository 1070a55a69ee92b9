/*
 * Checks grants first as plain records (scope digest, both input forms, stored text, validation)
 * and then inside a real library in a temporary directory. The library tests mostly start from one
 * seed grant of three clips, two loops and a transition, and change a single thing in it. Where a
 * state is hard to reach through the library, such as a full budget, an old access time or a
 * missing object, they write it into the index with SQL and then call the library. The last group
 * covers ready_remote, which returns an installed catalog that fits a grant or narrows one until
 * it does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local-content/catalog.h"
#include "local-content/files.h"
#include "local-content/install_test_fixture.h"
#include "local-content/library.h"
#include "local-content/library_test_support.h"
#include "local-content/remote.h"
#include "local-content/remote_test_support.h"
#include "local-content/snapshot.h"

namespace local_content {
namespace {

using namespace local_content::testing;
namespace json = support::json;
using remote::RemoteCatalog;

// Leaves out "metadata_version" and "audio_policy", the two keys a grant may lack. It is 121
// characters long, and the column expected for trailing text below depends on that.
constexpr const char* kMinimalGrant =
    R"({"account_id":1,"character_id":2,"content_environment":"test","figure_id":3,)"
    R"("scene_key":"home","revision":"r","clips":[]})";

// ---- Records ----

TEST(RemoteScope, IsTheDigestOfThePetAndSceneInDecimal) {
  // The expected digest is written out so that a change of field order, separator or number format
  // shows up. Such a change would give stored grants and installed catalogs a scope that lookups
  // no longer compute.
  RemoteCatalog grant;
  grant.content_environment = "production";
  grant.account_id = 1;
  grant.character_id = 2;
  grant.figure_id = 3;
  grant.scene_key = "home";
  EXPECT_EQ(grant.scope(), "7e389dc4f9f6e6d5f41c1885eafe57fc01ca50d05419a8172e582afab583265c");
  EXPECT_EQ(grant.source(),
            "remote:7e389dc4f9f6e6d5f41c1885eafe57fc01ca50d05419a8172e582afab583265c");

  // Neither a new revision nor a new clip may move the scope, or an update would be stored beside
  // the old grant instead of replacing it.
  grant.revision = "another";
  grant.clips.push_back({"v", "a", "a", "loop", 1, 1, {}});
  EXPECT_EQ(grant.scope(), "7e389dc4f9f6e6d5f41c1885eafe57fc01ca50d05419a8172e582afab583265c");

  // A negative number, the largest int64_t and a scene with a query part fix how signs and long
  // numbers are written into the digest.
  grant.content_environment = "test";
  grant.account_id = -5;
  grant.character_id = 12;
  grant.figure_id = 9223372036854775807;
  grant.scene_key = "home?room=1";
  EXPECT_EQ(grant.scope(), "5b55a9b6e9c3c14235c81cca139418c0566a47ec9b00a485ac1f73be04895767");
}

TEST(RemoteRecords, ReadObjectAndArrayFormsWithDefaults) {
  Result<RemoteCatalog> minimal = remote::parse_remote_catalog(kMinimalGrant);
  ASSERT_TRUE(minimal.ok()) << minimal.error().message();
  EXPECT_EQ(minimal->metadata_version, 0u);
  EXPECT_FALSE(minimal->audio_policy.has_value());

  // The outer array gives the nine values in field order. Its first clip is an array of six, so
  // the sound takes its default; the second is an object with an unknown key, which shows that the
  // two forms can be mixed in one grant.
  Result<RemoteCatalog> array = remote::parse_remote_catalog(
      R"([7,null,1,2,"test",3,"home","r",[["v","a","b","transition",5,-1],)"
      R"({"video_id":"w","start_pose":"a","end_pose":"a","kind":"loop","base_weight":1,)"
      R"("max_consecutive_plays":2,"sound":{"event_kind":"barking"},"extra":true}]])");
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(array->metadata_version, 7u);
  ASSERT_EQ(array->clips.size(), 2u);
  EXPECT_EQ(array->clips[0].max_consecutive_plays, -1);
  EXPECT_EQ(array->clips[0].sound, companion_core::sound::Sound{});
  EXPECT_EQ(array->clips[1].sound.event_kind, "barking");
}

TEST(RemoteRecords, RefuseWithTheReadersMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Several inputs have more than one fault, and the message shows which is met first: a repeated
  // key or a wrong type is reported before the fields that are missing. A clip array of five is
  // told to have 7 elements although six are accepted too.
  const Case cases[] = {
      {"null", "invalid type: null, expected struct RemoteCatalog"},
      {R"({"account_id":1,"character_id":2,"content_environment":"test","figure_id":3})",
       "missing field `scene_key`"},
      {R"({"account_id":1,"account_id":1})", "duplicate field `account_id`"},
      {R"({"account_id":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"metadata_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"([0,null,1,2,"test",3,"home","r"])",
       "invalid length 8, expected struct RemoteCatalog with 9 elements"},
      {R"([0,null,1,2,"test",3,"home","r",[["v","a","a","loop",1]]])",
       "invalid length 5, expected struct RemoteClip with 7 elements"},
      {R"([0,null,1,2,"test",3,"home","r",[{"video_id":"v"}]])", "missing field `start_pose`"},
      {R"([0,null,1,2,"test",3,"home","r",[7]])",
       "invalid type: integer `7`, expected struct RemoteClip"},
  };
  for (const Case& c : cases) {
    // Parsing and reading are separate steps here, so the messages carry no line and column,
    // unlike those of parse_remote_catalog below.
    Result<json::Value> value = lift(json::parse(c.json));
    ASSERT_TRUE(value.ok()) << c.json;
    json::Result<RemoteCatalog> read = remote::read_remote_catalog(*value);
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.error().message(), c.message) << c.json;
  }
  // Stored text is read whole, and its errors say where.
  Result<RemoteCatalog> trailing = remote::parse_remote_catalog(std::string(kMinimalGrant) + " x");
  ASSERT_FALSE(trailing.ok());
  // The grant takes columns 1 to 121 and the space column 122, which puts the "x" at 123. The
  // space itself is allowed.
  EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column 123");
}

TEST(RemoteRecords, StoredTextHasEveryKeyInFieldOrderAndReadsBack) {
  // Two clips are enough to cover both sounds: the idle loop with an unset has_sound and no
  // segments, and the bark with one segment.
  RemoteCatalog grant = seed_grant();
  grant.clips.resize(2);
  EXPECT_EQ(remote::write_remote_catalog(grant),
            R"({"metadata_version":0,"audio_policy":null,"account_id":1,"character_id":2,)"
            R"("content_environment":"production","figure_id":42,"scene_key":"home",)"
            R"("revision":"7","clips":[{"video_id":"sit-idle","start_pose":"sit",)"
            R"("end_pose":"sit","kind":"loop","base_weight":80,"max_consecutive_plays":0,)"
            R"("sound":{"has_sound":null,"event_kind":"","segments":[]}},)"
            R"({"video_id":"sit-bark","start_pose":"sit","end_pose":"sit","kind":"loop",)"
            R"("base_weight":20,"max_consecutive_plays":1,"sound":{"has_sound":true,)"
            R"("event_kind":"barking","segments":[{"start_time_second":0.25,)"
            R"("end_time_second":1.5}]}}]})");
  // The literal above covers a null policy; setting one here takes a policy through writing and
  // reading as well.
  grant.audio_policy = companion_core::sound::AudioPolicy{1, 2, 1, 3, 4, 1};
  Result<RemoteCatalog> back = remote::parse_remote_catalog(remote::write_remote_catalog(grant));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, grant);
}

TEST(RemoteRecords, ValidateChecksIdentityThenGraph) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*spoil)(RemoteCatalog&);
    const char* error;  // nullptr: accepted
  };
  // Clips 0 and 1 of the seed are loops in "sit" and clip 2 is a transition out of it. Limits are
  // tested on both sides: "home?" is 5 bytes, so 2043 more make the accepted 2048 and 2044 make
  // the refused 2049. "homes" fails because what follows "home" has to start with a question mark.
  const Case cases[] = {
      {"account 0", [](RemoteCatalog& g) { g.account_id = 0; }, "Invalid remote scope"},
      {"character 0", [](RemoteCatalog& g) { g.character_id = 0; }, "Invalid remote scope"},
      {"figure -1", [](RemoteCatalog& g) { g.figure_id = -1; }, "Invalid remote scope"},
      {"environment", [](RemoteCatalog& g) { g.content_environment = "staging"; },
       "Invalid remote scope"},
      {"scene homes", [](RemoteCatalog& g) { g.scene_key = "homes"; }, "Invalid remote scope"},
      {"scene home?", [](RemoteCatalog& g) { g.scene_key = "home?"; }, nullptr},
      {"scene 2048", [](RemoteCatalog& g) { g.scene_key = "home?" + std::string(2043, 'a'); },
       nullptr},
      {"scene 2049", [](RemoteCatalog& g) { g.scene_key = "home?" + std::string(2044, 'a'); },
       "Invalid remote scope"},
      {"revision empty", [](RemoteCatalog& g) { g.revision = ""; }, "Invalid remote scope"},
      {"revision 256", [](RemoteCatalog& g) { g.revision = std::string(256, 'r'); }, nullptr},
      {"revision 257", [](RemoteCatalog& g) { g.revision = std::string(257, 'r'); },
       "Invalid remote scope"},
      {"4097 clips",
       [](RemoteCatalog& g) {
         // The clips also share one video id, a second graph fault that must stay unreported
         // behind the clip count.
         g.clips.assign(4097, {"v", "a", "a", "loop", 1, 1, {}});
         g.clips[0].kind = "odd";  // the identity is checked before the graph
       },
       "Invalid remote scope"},
      {"no clips", [](RemoteCatalog& g) { g.clips.clear(); }, nullptr},
      {"repeated video", [](RemoteCatalog& g) { g.clips[1].video_id = "sit-idle"; },
       "Invalid remote graph"},
      {"video 257", [](RemoteCatalog& g) { g.clips[0].video_id = std::string(257, 'v'); },
       "Invalid remote graph"},
      {"empty pose", [](RemoteCatalog& g) { g.clips[2].end_pose = ""; }, "Invalid remote graph"},
      {"pose 513", [](RemoteCatalog& g) { g.clips[2].start_pose = std::string(513, 'p'); },
       "Invalid remote graph"},
      {"loop between poses", [](RemoteCatalog& g) { g.clips[0].end_pose = "stand"; },
       "Invalid remote graph"},
      {"transition in place", [](RemoteCatalog& g) { g.clips[2].end_pose = "sit"; },
       "Invalid remote graph"},
      {"other kind", [](RemoteCatalog& g) { g.clips[0].kind = "Loop"; }, "Invalid remote graph"},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh seed, so no change carries over into the next one.
    RemoteCatalog grant = seed_grant();
    c.spoil(grant);
    Result<void> checked = remote::validate(grant);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.ok()) << c.what;
    } else {
      ASSERT_FALSE(checked.ok()) << c.what;
      EXPECT_EQ(checked.error().message(), c.error) << c.what;
    }
  }
}

// ---- The cache in a library ----

class RemoteCache : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "root"; }
  // Reads the index directly, beside the open library. Several columns come back joined by "|", as
  // in "0|0".
  std::string value(const std::string& sql) { return index_value(root(), sql); }
  void exec(const std::string& sql) { index_exec(root(), sql); }
  std::string grant_count() { return value("SELECT COUNT(*) FROM remote_catalogs"); }
  // A catalog row that names the grant as its source, with the given flags.
  void protect(const RemoteCatalog& grant, const char* flags = "pin=1") {
    // The grant's scope serves as the row id, so a test can protect each grant once. What protects
    // it is the source, which the trim compares with "remote:" and the scope.
    exec("INSERT INTO catalogs(id,source,figure,revision,bytes) VALUES('" + grant.scope() + "','" +
         grant.source() + "',1,'r',0)");
    // `flags` is pasted into the SQL as an assignment list, such as "pin=1,active=1".
    exec("UPDATE catalogs SET " + std::string(flags) + " WHERE id='" + grant.scope() + "'");
  }

  // Must be declared before library_: root() needs it while the library opens, and members are
  // destroyed in reverse order, so the library closes before its directory goes away.
  TempDir dir_;
  Library library_ = open_library(root());
};

RemoteCatalog grant_for_account(int64_t account) {
  RemoteCatalog grant = seed_grant();
  // The account is part of the scope, so each number gives a grant with a row of its own.
  grant.account_id = account;
  return grant;
}

TEST_F(RemoteCache, StoringAgainReplacesTheGrantOfTheScope) {
  RemoteCatalog grant = seed_grant();
  ASSERT_TRUE(library_.save_remote_catalog(grant).ok());
  grant.revision = "8";
  // Fewer clips give a different text, so the comparison of the descriptor below would notice if
  // the old one had been kept.
  grant.clips.pop_back();
  ASSERT_TRUE(library_.save_remote_catalog(grant).ok());
  EXPECT_EQ(grant_count(), "1");
  EXPECT_EQ(value("SELECT scope,account,character,environment,figure,scene,revision FROM "
                  "remote_catalogs"),
            grant.scope() + "|1|2|production|42|home|8");
  EXPECT_EQ(value("SELECT descriptor FROM remote_catalogs"), remote::write_remote_catalog(grant));

  Result<std::optional<RemoteCatalog>> found = library_.remote_catalog(grant.scope(), 1);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, grant);
  // A wrong account is an ordinary miss, an empty optional and not an error.
  Result<std::optional<RemoteCatalog>> other_account = library_.remote_catalog(grant.scope(), 2);
  ASSERT_TRUE(other_account.ok());
  EXPECT_FALSE(other_account->has_value());
}

TEST_F(RemoteCache, LookupReportsAStoredTextThatCannotBeRead) {
  ASSERT_TRUE(library_.save_remote_catalog(seed_grant()).ok());
  // The text is 16 characters long, and the missing field is noticed at its closing brace, hence
  // column 16. The error must reach the caller rather than look like a grant that was never
  // stored.
  exec("UPDATE remote_catalogs SET descriptor='{\"account_id\":1}'");
  Result<std::optional<RemoteCatalog>> found = library_.remote_catalog(seed_grant().scope(), 1);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "missing field `character_id` at line 1 column 16");
}

TEST_F(RemoteCache, GrantsCountAgainstTheBudgetWithoutTheTextTheyReplace) {
  const RemoteCatalog grant = seed_grant();
  ASSERT_TRUE(library_.save_remote_catalog(grant).ok());
  // Fill the budget to the last byte with a reservation.
  const uint64_t text = remote::write_remote_catalog(grant).size();
  // Used bytes are now the grant's text plus budget minus text, exactly the budget. Storing the
  // same grant again takes its old text out and puts an equal one in, and a sum equal to the
  // budget is accepted.
  exec("INSERT INTO installs(id,reserved) VALUES('x'," +
       std::to_string(library_.config().budget_bytes - text) + ")");
  EXPECT_TRUE(library_.save_remote_catalog(grant).ok());

  // This grant has another scope, so there is no old text to subtract and the whole of its text
  // lies beyond the budget.
  Result<void> another = library_.save_remote_catalog(grant_for_account(2));
  ASSERT_FALSE(another.ok());
  EXPECT_EQ(another.error().message(), "Insufficient metadata budget");
  EXPECT_EQ(grant_count(), "1");
}

TEST_F(RemoteCache, TrimsTheLeastRecentlyStoredUnprotectedGrantsBeyond128) {
  for (int64_t account = 1; account <= 128; ++account) {
    ASSERT_TRUE(library_.save_remote_catalog(grant_for_account(account)).ok());
  }
  // Grants saved in a quick loop can share an access time. These values make the order known:
  // account n gets 1000+n, so higher accounts are newer.
  exec("UPDATE remote_catalogs SET accessed=1000+account");
  // Accounts 5 and 6 are the oldest, stored in the same second; account 4,
  // older still, plays a catalog and stays.
  exec("UPDATE remote_catalogs SET accessed=5 WHERE account IN (5,6)");
  // Without its active catalog, account 4 would be the first to go.
  exec("UPDATE remote_catalogs SET accessed=1 WHERE account=4");
  protect(grant_for_account(4), "active=1");
  const std::string five = grant_for_account(5).scope();
  const std::string six = grant_for_account(6).scope();
  // Equal access times are settled by scope, so of accounts 5 and 6 the one with the smaller
  // digest is deleted. Which one that is cannot be read off the account number.
  const std::string smaller = std::min(five, six);

  // The 129th grant makes the trim's limit 1, so a single grant leaves and the count returns to
  // 128.
  ASSERT_TRUE(library_.save_remote_catalog(grant_for_account(200)).ok());
  EXPECT_EQ(grant_count(), "128");
  EXPECT_EQ(value("SELECT COUNT(*) FROM remote_catalogs WHERE scope='" + smaller + "'"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM remote_catalogs WHERE scope='" + std::max(five, six) + "'"),
            "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM remote_catalogs WHERE account IN (4,200)"), "2");
}

TEST_F(RemoteCache, RefusesA129thGrantWhenEveryStoredOneIsProtected) {
  for (int64_t account = 1; account <= 128; ++account) {
    const RemoteCatalog grant = grant_for_account(account);
    ASSERT_TRUE(library_.save_remote_catalog(grant).ok());
    // Pins a catalog under every stored grant, which leaves the trim no candidates: the new grant
    // is spared as the one just stored.
    protect(grant);
  }
  Result<void> stored = library_.save_remote_catalog(grant_for_account(200));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message(), "Protected metadata capacity exceeded");
  EXPECT_EQ(grant_count(), "128");
  // The row had been inserted when the count was found to be 129, so its absence shows that the
  // failed save was rolled back.
  EXPECT_EQ(value("SELECT COUNT(*) FROM remote_catalogs WHERE account=200"), "0");
  // Storing a grant already there needs no room.
  EXPECT_TRUE(library_.save_remote_catalog(grant_for_account(7)).ok());
}

TEST_F(RemoteCache, ForgettingReleasesCatalogsAndDeletesOnlyTheNamedGrants) {
  // The three grants are account 1 with characters 2 and 3, and account 9 with character 2.
  // Forgetting by character must therefore match both numbers, and forgetting by account must
  // leave account 9 alone.
  RemoteCatalog other_character = seed_grant();
  other_character.character_id = 3;
  const RemoteCatalog other_account = grant_for_account(9);
  for (const RemoteCatalog& grant : {seed_grant(), other_character, other_account}) {
    ASSERT_TRUE(library_.save_remote_catalog(grant).ok());
    protect(grant, "pin=1,active=1");
  }

  ASSERT_TRUE(library_.forget_remote_character(1, 2).ok());
  EXPECT_EQ(value("SELECT group_concat(character) FROM remote_catalogs WHERE account=1"), "3");
  EXPECT_EQ(value("SELECT pin,active FROM catalogs WHERE source='" + seed_grant().source() + "'"),
            "0|0");
  EXPECT_EQ(
      value("SELECT pin,active FROM catalogs WHERE source='" + other_character.source() + "'"),
      "1|1");

  ASSERT_TRUE(library_.forget_remote_account(1).ok());
  // An account without grants is not an error; the statements simply match no rows.
  ASSERT_TRUE(library_.forget_remote_account(77).ok());
  EXPECT_EQ(value("SELECT group_concat(account) FROM remote_catalogs"), "9");
  // The one catalog still pinned belongs to account 9.
  EXPECT_EQ(value("SELECT COUNT(*) FROM catalogs WHERE pin=1"), "1");
  // The catalog rows stay for retention and collection.
  EXPECT_EQ(value("SELECT COUNT(*) FROM catalogs"), "3");
}

// ---- Authorised installs ----

TEST_F(RemoteCache, InstallWritesTheGrantedValuesIntoTheCatalog) {
  const RemoteCatalog grant = seed_grant();
  const std::string sent = seed_remote_manifest(grant);
  const std::string id = install_seed_remotely(library_, grant);
  ASSERT_FALSE(id.empty());
  // The granted values were written in before the install, so the id cannot be the digest of what
  // was sent.
  EXPECT_NE(id, files::digest(sent));

  Result<model::Snapshot> snapshot = library_.snapshot_for(id, "");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  // The seed carries a policy and weight 60 for the idle loop; the grant
  // carries no policy and weight 80.
  EXPECT_FALSE(snapshot->home_audio_policy.has_value());
  EXPECT_EQ(snapshot->source, grant.source());
  ASSERT_EQ(snapshot->clips.size(), 3u);
  EXPECT_EQ(snapshot->clips[0].base_weight, 80);
  // Reading the catalog file as well as the snapshot shows that the granted values are in the
  // stored text itself.
  Result<model::Catalog> stored =
      model::parse_catalog(read_bytes(root() / "library" / "catalogs" / (id + ".json")));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->clips[0].base_weight, 80);
  EXPECT_EQ(stored->clips[1].sound, grant.clips[1].sound);
  // A remote install neither pins nor activates its catalog.
  EXPECT_EQ(value("SELECT pin,active FROM catalogs WHERE id='" + id + "'"), "0|0");
  // Clips may share objects, so the comparison is with the distinct hashes the catalog refers to.
  EXPECT_EQ(value("SELECT COUNT(*) FROM remote_objects"),
            value("SELECT COUNT(DISTINCT hash) FROM refs WHERE catalog='" + id + "'"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM remote_objects"), "9");
}

TEST_F(RemoteCache, InstallRefusesWhatTheGrantDoesNotAuthorise) {
  struct Case {
    const char* what;
    void (*spoil_grant)(RemoteCatalog&);
    void (*spoil_manifest)(model::Catalog&);
    int64_t account;
    const char* revision;
    const char* error;
  };
  // Placeholders for the cases that leave the grant or the manifest alone.
  const auto none = [](RemoteCatalog&) {};
  const auto same = [](model::Catalog&) {};
  // The cases follow the order of the checks for the most part: grant found, revision, identity,
  // clips, initial loop. In "other poses" the granted transition ends in "lie" and the manifest's
  // does not; in the initial pose case no loop stands at "stand". The spoiled grants are still
  // valid, since they have to be saved first.
  const Case cases[] = {
      {"other account", none, same, 2, "7", "Remote authorization missing"},
      {"other revision", none, same, 1, "8", "Remote authorization changed"},
      {"other figure", none, [](model::Catalog& c) { c.figure_id = 41; }, 1, "7",
       "Working set identity mismatch"},
      {"manifest revision", none, [](model::Catalog& c) { c.revision = "8"; }, 1, "7",
       "Working set identity mismatch"},
      {"local catalog id", none, [](model::Catalog& c) { c.catalog_id = "home-sit"; }, 1, "7",
       "Working set identity mismatch"},
      {"clip not granted", [](RemoteCatalog& g) { g.clips.pop_back(); }, same, 1, "7",
       "Unauthorized working set"},
      {"other poses", [](RemoteCatalog& g) { g.clips[2].end_pose = "lie"; }, same, 1, "7",
       "Unauthorized working set"},
      {"no clips granted", [](RemoteCatalog& g) { g.clips.clear(); }, same, 1, "7",
       "Unauthorized working set"},
      {"no loop at the start", none, [](model::Catalog& c) { c.initial_pose = "stand"; }, 1, "7",
       "Working set has no safe initial loop"},
      {"not a catalog", none, [](model::Catalog& c) { c.schema = "other"; }, 1, "7",
       "Unsupported catalog"},
  };
  for (const Case& c : cases) {
    RemoteCatalog grant = seed_grant();
    c.spoil_grant(grant);
    ASSERT_TRUE(library_.save_remote_catalog(grant).ok()) << c.what;
    // Built from an unspoiled seed, so that a change to the grant makes the two disagree. The
    // scope is the same either way, because the changes touch only clips.
    model::Catalog manifest = seed_remote_catalog(seed_grant());
    c.spoil_manifest(manifest);
    Result<std::string> id = library_.install_remote_working_set(
        grant.scope(), c.account, c.revision, model::write_catalog(manifest), seed_assets_path());
    ASSERT_FALSE(id.ok()) << c.what;
    EXPECT_EQ(id.error().message(), c.error) << c.what;
  }
  // No refused install may leave a catalog or an object behind.
  EXPECT_EQ(value("SELECT COUNT(*) FROM catalogs"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM blobs"), "0");
}

// ---- Ready remote catalogs ----

class ReadyRemote : public RemoteCache {
 protected:
  std::string catalog_count() { return value("SELECT COUNT(*) FROM catalogs"); }
  // The result has three outcomes: an error, an empty optional when nothing suitable is installed,
  // or the catalog id with the catalog.
  Result<std::optional<std::pair<std::string, model::Catalog>>> ready(const RemoteCatalog& g) {
    return library_.ready_remote(g);
  }
  static std::vector<std::string> videos(const model::Catalog& catalog) {
    std::vector<std::string> ids;
    for (const model::Clip& clip : catalog.clips) ids.push_back(clip.video_id);
    return ids;
  }
};

TEST_F(ReadyRemote, AnInstalledCatalogThatCanPlayIsReturnedUnchanged) {
  const std::string id = install_seed_remotely(library_, seed_grant());
  auto found = ready(seed_grant());
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->first, id);
  // Still one row: a catalog that already fits is not written a second time.
  EXPECT_EQ(catalog_count(), "1");

  RemoteCatalog revised = seed_grant();
  // The revision is not part of the scope, so the installed catalog has the same source as this
  // grant. It must be passed over for its revision alone.
  revised.revision = "8";
  auto other_revision = ready(revised);
  ASSERT_TRUE(other_revision.ok());
  EXPECT_FALSE(other_revision->has_value());
}

TEST_F(ReadyRemote, DropsClipsWithMissingObjectsUnderANewIdOnce) {
  const std::string id = install_seed_remotely(library_, seed_grant());
  // The bark loop's video, which no other clip shares.
  exec(
      "UPDATE blobs SET state='missing' WHERE hash="
      "'1e8e37a7c6d5419258f39787fe46c3202450fea0df447244a28aa34c22b4644b'");
  // The grant is unchanged; the catalog has to shrink because one of its clips can no longer play.
  auto narrowed = ready(seed_grant());
  ASSERT_TRUE(narrowed.ok()) << narrowed.error().message();
  ASSERT_TRUE(narrowed->has_value());
  const std::string narrowed_id = (*narrowed)->first;
  EXPECT_NE(narrowed_id, id);
  EXPECT_EQ(videos((*narrowed)->second), (std::vector<std::string>{"sit-idle", "sit-stand"}));
  // The narrowed catalog is named by the digest of its own file, which is why equal contents
  // always lead back to the same id.
  EXPECT_EQ(files::digest(read_bytes(root() / "library" / "catalogs" / (narrowed_id + ".json"))),
            narrowed_id);
  EXPECT_TRUE(library_.snapshot_for(narrowed_id, "").ok());
  // The full catalog stays beside the narrowed one.
  EXPECT_EQ(catalog_count(), "2");

  // A repeated call must settle on the same narrowed catalog instead of adding another row each
  // time.
  auto again = ready(seed_grant());
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ((*again)->first, narrowed_id);
  EXPECT_EQ(catalog_count(), "2");
}

TEST_F(ReadyRemote, ALoweredWeightGivesANewCatalogAndAnUnreadableNewestIsSkipped) {
  const std::string id = install_seed_remotely(library_, seed_grant());
  RemoteCatalog lowered = seed_grant();
  // The idle loop goes from 80 to 5 with the revision kept, so the installed catalog still matches
  // by revision but carries an outdated weight.
  lowered.clips[0].base_weight = 5;
  ASSERT_TRUE(library_.save_remote_catalog(lowered).ok());
  auto first = ready(lowered);
  ASSERT_TRUE(first.ok() && first->has_value());
  const std::string lowered_id = (*first)->first;
  EXPECT_NE(lowered_id, id);
  Result<model::Snapshot> snapshot = library_.snapshot_for(lowered_id, "");
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->clips[0].base_weight, 5);

  // Without its catalog file the newest candidate cannot load; the older one
  // is narrowed to the same catalog, which is written again.
  const fs::path file = root() / "library" / "catalogs" / (lowered_id + ".json");
  fs::remove(file);
  auto second = ready(lowered);
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_TRUE(second->has_value());
  // Narrowing the older catalog gives the same text and so the same id, although the row of that
  // id was already in the index.
  EXPECT_EQ((*second)->first, lowered_id);
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(ReadyRemote, NeedsAGrantedReadyLoopAndMovesTheInitialPoseToOne) {
  RemoteCatalog grant = seed_grant();
  // Moves the bark loop to "lie", so the catalog has loops at two poses. Both ends change
  // together, since a loop must end where it starts.
  grant.clips[1].start_pose = grant.clips[1].end_pose = "lie";
  ASSERT_TRUE(library_.save_remote_catalog(grant).ok());
  model::Catalog manifest = seed_remote_catalog(grant);
  // The manifest needs the same poses, or the install would refuse the clip as not granted.
  manifest.clips[1].start_pose = manifest.clips[1].end_pose = "lie";
  Result<std::string> id = library_.install_remote_working_set(
      grant.scope(), 1, "7", model::write_catalog(manifest), seed_assets_path());
  ASSERT_TRUE(id.ok()) << id.error().message();

  RemoteCatalog transitions_only = grant;
  // With just the transition granted there is no loop to start from, and the answer is an empty
  // optional, not an error.
  transitions_only.clips = {grant.clips[2]};
  auto nothing = ready(transitions_only);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->has_value());

  RemoteCatalog without_sit_loop = grant;
  // Removes the idle loop, the one loop at "sit". The bark loop at "lie" is what remains to start
  // from, so the initial pose has to move there.
  without_sit_loop.clips.erase(without_sit_loop.clips.begin());
  auto moved = ready(without_sit_loop);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  ASSERT_TRUE(moved->has_value());
  EXPECT_NE((*moved)->first, *id);
  EXPECT_EQ((*moved)->second.initial_pose, "lie");
  // The transition stays although it starts at "sit" and not at the new initial pose.
  EXPECT_EQ(videos((*moved)->second), (std::vector<std::string>{"sit-bark", "sit-stand"}));
}

TEST_F(ReadyRemote, RefusesANarrowedCatalogBeyondTheBudget) {
  install_seed_remotely(library_, seed_grant());
  // Reserved after the install, which needed room itself. The whole budget is now taken.
  exec("INSERT INTO installs(id,reserved) VALUES('x'," +
       std::to_string(library_.config().budget_bytes) + ")");
  RemoteCatalog lowered = seed_grant();
  // The changed weight is what forces a new catalog to be written, and with it the budget check.
  lowered.clips[0].base_weight = 5;
  auto found = ready(lowered);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), "Insufficient metadata budget");
  // The refusal leaves the installed catalog as the only row.
  EXPECT_EQ(catalog_count(), "1");
}

}  // namespace
}  // namespace local_content
