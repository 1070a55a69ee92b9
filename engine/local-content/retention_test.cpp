/*
 * Checks how holds, session activations and releases move a catalog's active and pin flags, and
 * when old remote copies are pruned. The tests drive a library on a temporary directory and
 * compare two views of the outcome: the claims the library keeps in memory, and the index rows
 * read through a separate handle on the same index path. That handle also writes states directly,
 * such as active rows without a session, blobs that are not ready, or a trigger that refuses
 * updates. Table-driven tests share one library across their cases, so a pass gives back its holds
 * and sessions before the next begins.
 */
#include <gtest/gtest.h>

#include <functional>

#include "local-content/maintenance_test_support.h"

namespace local_content {
namespace {

using namespace local_content::testing;

// A library without a seed and catalogs generated on demand: local ones
// ("home-…") and remote ones ("remote:" and a scope), each with clips that
// loop at the initial pose.
class Retention : public ::testing::Test {
 protected:
  // The seed goes up on every call, so installs with the same source and revision still become
  // separate catalogs. The pruning test relies on that for its five copies of revision 1.
  Installed add(const std::string& source, const std::string& revision = "1") {
    return install_generated(library_, dir_.path(),
                             {.catalog_id = source, .revision = revision, .seed = ++seed_});
  }
  // "active|pin" of a catalog.
  std::string flags(const Installed& catalog) {
    return db_.value("SELECT active,pin FROM catalogs WHERE id=" + sql_text(catalog.id));
  }
  // ASSERT_FALSE leaves only this helper, before error() is asked of a success; the calling test
  // is marked failed but runs on.
  void expect_error(const Result<void>& result, const char* message) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), message);
  }

  // Members are built in this order and destroyed in reverse: the directory has to outlive the
  // library below it, and the library opens its index before the second handle does.
  TempDir dir_;
  Library library_ = open_library(dir_.path() / "root");
  Db db_{index_path(dir_.path() / "root")};
  uint64_t seed_ = 0;
};

TEST_F(Retention, SixtyFourHoldsInAllAreAllowed) {
  const Installed a = add("home-a");
  const Installed b = add("home-b");
  // 40 + 24 = 64 holds fit. The next call finds a sum of 64, above kMaxHolds - 1, and fails before
  // the count is touched, so b stays at 24.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(library_.retain_candidate(a.id).ok());
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(library_.retain_candidate(b.id).ok());
  expect_error(library_.retain_candidate(b.id), "Too many pending catalog holds");
  EXPECT_EQ(library_.claims().candidate_holds.at(b.id), 24u);

  // Giving back a hold on a makes room for b (39 + 24 = 63), because the limit applies to the sum
  // and not to one catalog.
  ASSERT_TRUE(library_.release_candidate(a.id).ok());
  EXPECT_TRUE(library_.retain_candidate(b.id).ok());
}

TEST_F(Retention, LastHoldUnpinsUnlessTheCatalogIsAnActiveLocalOne) {
  struct Case {
    const char* name;
    std::string source;
    bool active;
    const char* after_one;
    const char* after_both;
  };
  // The first release only lowers the count from 2 to 1 and writes no flag; the second runs the
  // update that clears the pin, which skips a local catalog while it is active. The active remote
  // one goes from "1|0" after activation to "1|1" when held and back to "1|0".
  const Case cases[] = {
      {"inactive local", "home-a", false, "0|1", "0|0"},
      {"active local", "home-b", true, "1|1", "1|1"},
      {"inactive remote", remote_source('a'), false, "0|1", "0|0"},
      {"active remote", remote_source('b'), true, "1|1", "1|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Installed catalog = add(c.source);
    if (c.active) {
      ASSERT_TRUE(library_.activate_session_candidate(1, catalog.id).ok());
    }
    ASSERT_TRUE(library_.retain_candidate(catalog.id).ok());
    ASSERT_TRUE(library_.retain_candidate(catalog.id).ok());
    ASSERT_TRUE(library_.release_candidate(catalog.id).ok());
    EXPECT_EQ(flags(catalog), c.after_one);
    ASSERT_TRUE(library_.release_candidate(catalog.id).ok());
    EXPECT_EQ(flags(catalog), c.after_both);
    EXPECT_FALSE(library_.claims().candidate_holds.contains(catalog.id));
    // In the inactive cases key 1 has no entry and this succeeds without doing anything; in the
    // others it ends the claim before the next case.
    ASSERT_TRUE(library_.release_session(1).ok());
  }
}

TEST_F(Retention, ReleasingWhatWasNeverHeldChangesNothing) {
  const Installed catalog = add("home-a", "1");
  // The pin is set without a hold. Release looks for the hold first and returns before any SQL, so
  // the pin survives and an unknown id is no error.
  ASSERT_EQ(db_.exec("UPDATE catalogs SET pin=1"), "");
  ASSERT_TRUE(library_.release_candidate(catalog.id).ok());
  ASSERT_TRUE(library_.release_candidate("never installed").ok());
  EXPECT_EQ(flags(catalog), "0|1");
}

TEST_F(Retention, OnlyACompletelyInstalledCatalogCanBeHeldOrActivated) {
  const Installed catalog = add("home-a");
  const std::string poster = catalog.catalog.clips[1].files[1].sha256;
  // One object that is not 'ready' is enough to refuse the whole catalog. Each pass overwrites the
  // state of the same blob row, so no reset is needed between them.
  for (const char* state : {"missing", "quarantine", "deleting", "staging"}) {
    SCOPED_TRACE(state);
    ASSERT_EQ(db_.exec(std::string("UPDATE blobs SET state='") + state +
                       "' WHERE hash=" + sql_text(poster)),
              "");
    expect_error(library_.retain_candidate(catalog.id), "Candidate is not installed completely");
    expect_error(library_.activate_session_candidate(1, catalog.id),
                 "Candidate is not installed completely");
    EXPECT_EQ(flags(catalog), "0|0");
  }
  // An id without any row has no broken references either; it is the separate check for the
  // catalog row that refuses it.
  expect_error(library_.retain_candidate(std::string(64, 'f')),
               "Candidate is not installed completely");
  EXPECT_TRUE(library_.claims().candidate_holds.empty());
  EXPECT_TRUE(library_.claims().sessions.empty());
}

TEST_F(Retention, ThreeSessionKeysEachKeepTheirCatalogActive) {
  const Installed one = add("home-1");
  const Installed two = add("home-2");
  const Installed three = add("home-3");
  const Installed four = add("home-4");
  ASSERT_TRUE(library_.activate_session_candidate(1, one.id).ok());
  ASSERT_TRUE(library_.activate_session_candidate(2, two.id).ok());
  ASSERT_TRUE(library_.activate_session_candidate(3, three.id).ok());
  // The limit counts session keys. A fourth key is refused while three have entries, yet key 2 may
  // still switch below, since it replaces its own entry.
  expect_error(library_.activate_session_candidate(4, four.id),
               "Too many active companion sessions");
  EXPECT_EQ(flags(four), "0|0");

  // Key 2 moves on; its old catalog goes inactive unless another key plays
  // it.
  ASSERT_TRUE(library_.activate_session_candidate(2, four.id).ok());
  EXPECT_EQ(flags(two), "0|0");
  EXPECT_EQ(flags(four), "1|1");
  ASSERT_TRUE(library_.activate_session_candidate(2, one.id).ok());
  EXPECT_EQ(flags(four), "0|0");
  ASSERT_TRUE(library_.activate_session_candidate(2, three.id).ok());
  EXPECT_EQ(flags(one), "1|1");  // key 1 still plays it

  // Two keys on one catalog: it stays active until the last lets go.
  ASSERT_TRUE(library_.release_session(2).ok());
  EXPECT_EQ(flags(three), "1|1");
  ASSERT_TRUE(library_.release_session(3).ok());
  EXPECT_EQ(flags(three), "0|0");
  ASSERT_TRUE(library_.release_session(3).ok());  // no entry: nothing to do
  EXPECT_EQ(library_.claims().sessions.size(), 1u);
}

TEST_F(Retention, ActivationDeactivatesStrayActiveCatalogsButKeepsTheirHolds) {
  const Installed held = add("home-held");
  const Installed stray = add("home-stray");
  const Installed next = add("home-next");
  // Two rows are active with no session behind them. Activating a third catalog finds them by
  // active=1 and rewrites both, taking the pin from the holds alone: the held one ends at "0|1",
  // the other at "0|0".
  ASSERT_EQ(db_.exec("UPDATE catalogs SET active=1,pin=1 WHERE id IN (" + sql_text(held.id) + "," +
                     sql_text(stray.id) + ")"),
            "");
  ASSERT_TRUE(library_.retain_candidate(held.id).ok());
  ASSERT_TRUE(library_.activate_session_candidate(5, next.id).ok());
  EXPECT_EQ(flags(held), "0|1");
  EXPECT_EQ(flags(stray), "0|0");
  EXPECT_EQ(flags(next), "1|1");
}

TEST_F(Retention, LibraryActivationUsesKeyZeroAndReleasesTheOthers) {
  const Installed played = add("home-played");
  const Installed previous = add("home-previous");
  const Installed next = add("home-next");
  ASSERT_TRUE(library_.activate_session_candidate(1, played.id).ok());
  ASSERT_TRUE(library_.activate_candidate(previous.id).ok());
  // The active list taken beforehand holds `played` and `previous`. Key 0 moves to `next`, which
  // already clears `previous`; the release loop then skips `played`, because key 1 still names it.
  ASSERT_TRUE(library_.activate_candidate(next.id).ok());
  EXPECT_EQ(flags(played), "1|1");
  EXPECT_EQ(flags(previous), "0|0");
  EXPECT_EQ(flags(next), "1|1");
  EXPECT_EQ(library_.claims().sessions.at(0).catalog, next.id);
  EXPECT_EQ(library_.claims().sessions.size(), 2u);
}

TEST_F(Retention, RemoteCatalogPlaysUnderTheLeaseOfItsSafeFallbackClip) {
  const Installed first = add(remote_source('a'));
  const Installed second = add(remote_source('b'));
  ASSERT_TRUE(library_.activate_session_candidate(1, first.id).ok());
  EXPECT_EQ(flags(first), "1|0");  // not held: only the lease protects it
  const std::optional<uint64_t> fallback = library_.claims().sessions.at(1).lease;
  ASSERT_TRUE(fallback.has_value());
  // The first loop at the initial pose, which is the first clip.
  const auto& objects = library_.claims().leases.at(*fallback);
  EXPECT_EQ(objects.front(), first.catalog.clips[0].files[0].sha256);

  // Moving on replaces the fallback lease; a held remote catalog is pinned.
  ASSERT_TRUE(library_.retain_candidate(second.id).ok());
  // The lease for the second catalog is acquired before the flags change, and the first one is
  // released only after the session entry is replaced. Exactly one lease must be left.
  ASSERT_TRUE(library_.activate_session_candidate(1, second.id).ok());
  EXPECT_EQ(flags(first), "0|0");
  EXPECT_EQ(flags(second), "1|1");
  ASSERT_EQ(library_.claims().leases.size(), 1u);
  EXPECT_FALSE(library_.claims().leases.contains(*fallback));

  ASSERT_TRUE(library_.release_session(1).ok());
  EXPECT_TRUE(library_.claims().leases.empty());
  EXPECT_EQ(flags(second), "0|1");  // still held
}

TEST_F(Retention, OnlyARemoteCatalogNeedsALoopAtItsInitialPose) {
  for (const std::string& source : {remote_source('c'), std::string("home-standing")}) {
    SCOPED_TRACE(source);
    // The first six characters, "remote" and "home-s", give each source its own directory and keep
    // the colon out of the path.
    const fs::path assets = dir_.path() / ("assets-" + source.substr(0, 6));
    model::Catalog catalog =
        *model::parse_catalog(generate_catalog(assets, {.catalog_id = source, .seed = ++seed_}));
    // No generated loop starts at this pose, so the search for a fallback clip comes back empty.
    // Only remote activation makes that search, and it fails before a lease is taken; the local
    // catalog activates without one.
    catalog.initial_pose = "stand";
    const std::string manifest = model::write_catalog(catalog);
    Result<std::string> id = library_.install(manifest, assets, false);
    ASSERT_TRUE(id.ok()) << id.error().message();

    Result<void> activated = library_.activate_session_candidate(1, *id);
    if (source.starts_with("remote:")) {
      expect_error(activated, "No safe fallback");
      EXPECT_TRUE(library_.claims().sessions.empty());
    } else {
      EXPECT_TRUE(activated.ok());
      EXPECT_FALSE(library_.claims().sessions.at(1).lease.has_value());
    }
    EXPECT_TRUE(library_.claims().leases.empty());
  }
}

TEST_F(Retention, FailedActivationLeavesNoLeaseAndNoSession) {
  const Installed before = add("home-before");
  const Installed remote = add(remote_source('d'));
  ASSERT_TRUE(library_.activate_session_candidate(1, before.id).ok());
  // The trigger fires when the flags are written, after the fallback lease was acquired. The empty
  // lease list below therefore shows that the failure path gave the lease back.
  ASSERT_EQ(db_.exec("CREATE TRIGGER refused BEFORE UPDATE OF active ON catalogs BEGIN SELECT "
                     "RAISE(ABORT,'activation refused'); END"),
            "");
  expect_error(library_.activate_session_candidate(1, remote.id), "activation refused");
  EXPECT_TRUE(library_.claims().leases.empty());
  EXPECT_EQ(library_.stats()->leased_objects, 0u);
  EXPECT_EQ(library_.claims().sessions.at(1).catalog, before.id);
  EXPECT_EQ(flags(before), "1|1");
  EXPECT_EQ(flags(remote), "0|0");
}

TEST_F(Retention, FallbackThatCannotBeLeasedFailsTheActivation) {
  const Installed remote = add(remote_source('e'));
  // The file belongs to the clip chosen as fallback, but its blob row still says 'ready'.
  // Validation passes and the failure comes from acquiring the lease, before any flag is written.
  fs::remove(object_file(db_, dir_.path() / "root", remote.catalog.clips[0].files[1].sha256));
  Result<void> activated = library_.activate_session_candidate(1, remote.id);
  ASSERT_FALSE(activated.ok());  // no seed to repair from
  EXPECT_TRUE(library_.claims().sessions.empty());
  EXPECT_TRUE(library_.claims().leases.empty());
  EXPECT_EQ(flags(remote), "0|0");
}

TEST_F(Retention, LastReleaseOfARemoteCatalogPrunesOldCopiesOfItsRevision) {
  const std::string source = remote_source('f');
  struct Case {
    const char* name;
    // Run before the hold on copy 0 is given back.
    std::function<void(std::vector<Installed>&)> setup;
    // Copies (by insertion order) that must remain.
    std::set<size_t> remaining;
  };
  // Copies 0 to 4 of revision 1 and copy 5 of revision 2, inserted in that
  // order; copies 4 and 5 are the two newest of the source. Copy 1 is
  // pinned by a hold, copy 2 is played by a session.
  const Case cases[] = {
      {"every other copy goes", [](std::vector<Installed>&) {}, {1, 2, 4, 5}},
      {"a catalog file that cannot be removed keeps its copy",
       [&](std::vector<Installed>& copies) {
         // With a non-empty directory in the file's place, unlink fails with something other than
         // ENOENT. Pruning then leaves the rows of copy 3 alone and still reports success.
         const fs::path file =
             dir_.path() / "root" / "library" / "catalogs" / (copies[3].id + ".json");
         fs::remove(file);
         fs::create_directories(file / "inside");
       },
       {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Installed> copies;
    for (int i = 0; i < 6; ++i) copies.push_back(add(source, i < 5 ? "1" : "2"));
    // A catalog that is inactive and unpinned but has a different source, so pruning must pass it
    // by.
    const Installed other = add(remote_source('0'));
    ASSERT_TRUE(library_.retain_candidate(copies[0].id).ok());
    ASSERT_TRUE(library_.retain_candidate(copies[1].id).ok());
    ASSERT_TRUE(library_.activate_session_candidate(1, copies[2].id).ok());
    c.setup(copies);

    // The last hold on copy 0 goes, which starts the pruning. Of revision 1, copy 1 is pinned,
    // copy 2 active and copy 4 among the two newest, so only copies 0 and 3 qualify.
    ASSERT_TRUE(library_.release_candidate(copies[0].id).ok());
    for (size_t i = 0; i < copies.size(); ++i) {
      const bool remains = c.remaining.contains(i);
      EXPECT_EQ(db_.value("SELECT COUNT(*) FROM catalogs WHERE id=" + sql_text(copies[i].id)),
                remains ? "1" : "0")
          << i;
      EXPECT_EQ(db_.value("SELECT COUNT(*) FROM clips WHERE catalog=" + sql_text(copies[i].id)),
                remains ? std::to_string(copies[i].catalog.clips.size()) : "0")
          << i;
      EXPECT_EQ(db_.value("SELECT COUNT(*)>0 FROM refs WHERE catalog=" + sql_text(copies[i].id)),
                remains ? "1" : "0")
          << i;
      if (!remains) {
        EXPECT_FALSE(
            fs::exists(dir_.path() / "root" / "library" / "catalogs" / (copies[i].id + ".json")));
      }
    }
    EXPECT_EQ(flags(other), "0|0");
    // Objects stay for collection to decide about.
    EXPECT_EQ(db_.value("SELECT COUNT(*) FROM blobs WHERE state!='ready'"), "0");
    expect_totals_match_rows(db_);

    // Start over for the next case.
    ASSERT_TRUE(library_.release_session(1).ok());
    // This release prunes as well, now that copies 1 and 2 are free. The statement below clears
    // what is left, with refs and clips going before the catalogs they refer to.
    ASSERT_TRUE(library_.release_candidate(copies[1].id).ok());
    ASSERT_EQ(db_.exec("DELETE FROM refs; DELETE FROM clips; DELETE FROM catalogs"), "");
  }
}

TEST_F(Retention, LastReleaseOfACatalogWhoseRowIsGoneDropsTheHold) {
  const Installed catalog = add(remote_source('9'));
  ASSERT_TRUE(library_.retain_candidate(catalog.id).ok());
  ASSERT_EQ(db_.exec("DELETE FROM refs; DELETE FROM clips; DELETE FROM catalogs"), "");
  // The unpinning update matches no row, which is no failure, so the hold is erased. Only the
  // later lookup of the source fails: the caller sees an error although the hold is gone.
  expect_error(library_.release_candidate(catalog.id), "Query returned no rows");
  EXPECT_TRUE(library_.claims().candidate_holds.empty());
}

}  // namespace
}  // namespace local_content
