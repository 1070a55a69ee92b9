/*
 * Runs garbage collection against a real index and real object files and checks which objects go,
 * in what order, and that the byte totals follow. Store holds bare objects with chosen access
 * times, for exact order and byte counts; SeededStore adds catalogs and an offline seed, for the
 * claims and sources that decide whether an object may go. CollectionUnderLoad mixes collections
 * with installs, leases, holds and sessions at random and checks the invariants after each step.
 * The tests prepare and inspect state through a Db opened on the library's own index, so they see
 * the stored rows and not only what the library reports.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "local-content/maintenance_test_support.h"

namespace local_content {
namespace {

using namespace local_content::testing;

// Bare objects in a library without a seed.
struct Store {
  // Members are initialised in this order: the folder must exist before the library opens in it,
  // and the library is opened before db opens its index.
  TempDir dir;
  Library library = open_library(dir.path());
  Db db{index_path(dir.path())};

  std::string add(const std::string& content, int64_t accessed, bool downloadable = true) {
    // Registering the hash in remote_objects is what makes the object count as obtainable. This
    // library has no seed, so an object added with downloadable false is passed over by every
    // collection.
    const std::string hash = place_object(db, dir.path(), content, accessed);
    if (downloadable) {
      EXPECT_EQ(db.exec("INSERT INTO remote_objects(hash) VALUES(" + sql_text(hash) + ")"), "");
    }
    return hash;
  }
  fs::path file(const std::string& hash) { return object_file(db, dir.path(), hash); }
  uint64_t used() { return library.stats()->used_bytes; }
  // True when the object was collected: its file gone and its row missing.
  bool collected(const std::string& hash) {
    const bool gone = !fs::exists(file(hash));
    // File and row must agree: a file deleted under a row in another state, or a missing row whose
    // file remains, fails the test here whatever the caller expected.
    EXPECT_EQ(gone, state_of(db, hash) == "missing") << hash;
    return gone;
  }
};

TEST(Collect, DeletesLeastRecentlyUsedFirstUntilTheTargetIsReached) {
  struct Case {
    // The target as bytes below the used bytes at the start; none for 0.
    std::optional<int64_t> below_used;
    size_t deleted;
  };
  // Each object has 100 bytes, and collection stops as soon as the used bytes are at or below the
  // target. One byte too many thus costs a whole object, 100 bytes still only one, and 101 a
  // second. A target of 0 means no target at all, so the last case deletes all four.
  const Case cases[] = {{-1, 0}, {0, 0}, {1, 1}, {100, 1}, {101, 2}, {300, 3}, {std::nullopt, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted);
    Store store;
    // Objects of 100 bytes; two used in the same second, which the hash
    // order settles.
    std::vector<std::pair<int64_t, std::string>> order;
    for (const auto& [content, accessed] :
         std::vector<std::pair<char, int64_t>>{{'a', 30}, {'b', 10}, {'c', 20}, {'d', 10}}) {
      order.emplace_back(accessed, store.add(std::string(100, content), accessed));
    }
    // Sorting the pairs by time and then hash gives the order in which collection takes
    // candidates: b and d share second 10 and are ordered by hash, then c, then a.
    std::sort(order.begin(), order.end());
    const std::vector<std::string> rows_before = store.db.rows("SELECT * FROM blobs");

    const uint64_t used = store.used();
    // The arithmetic is unsigned and wraps, so subtracting -1 gives used + 1, a target just above
    // what is in use.
    const uint64_t target = c.below_used ? used - *c.below_used : 0;
    ASSERT_TRUE(store.library.collect_to(target).ok());
    for (size_t i = 0; i < order.size(); ++i) {
      // The deleted objects must be exactly the first ones in this order, so an object taken too
      // early fails just as one left behind does.
      EXPECT_EQ(store.collected(order[i].second), i < c.deleted) << i;
    }
    if (c.deleted == 0) {
      // Compares whole rows: a collection that has nothing to free must not even touch a state or
      // a fingerprint.
      EXPECT_EQ(store.db.rows("SELECT * FROM blobs"), rows_before);
    }
    EXPECT_EQ(store.used(), used - 100 * c.deleted);
    expect_totals_match_rows(store.db);
  }
}

TEST(Collect, FileThatCannotBeRemovedStaysDeletingAndAGoneFileCountsAsFreed) {
  Store store;
  const std::string gone = store.add(std::string(100, 'g'), 1);
  const std::string stuck = store.add(std::string(100, 's'), 2);
  const std::string last = store.add(std::string(100, 'l'), 3);
  fs::remove(store.file(gone));
  fs::remove(store.file(stuck));
  // unlink refuses a directory with an error other than ENOENT, so with one in place of the file
  // the removal fails every time.
  fs::create_directories(store.file(stuck) / "inside");
  const uint64_t used = store.used();

  // The gone file frees its bytes, which already meets the target.
  ASSERT_TRUE(store.library.collect_to(used - 100).ok());
  EXPECT_EQ(state_of(store.db, gone), "missing");
  // Still ready, because the target was checked again after the first object and the loop ended
  // before this one was taken.
  EXPECT_EQ(state_of(store.db, stuck), "ready");
  EXPECT_EQ(store.used(), used - 100);

  // The first attempt turns the row from ready to deleting; the second meets it already deleting
  // and must try it again with the same outcome. The failure does not end the collection either:
  // the object after it is deleted.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(store.library.collect_to(0).ok());
    EXPECT_EQ(state_of(store.db, stuck), "deleting");
    EXPECT_EQ(state_of(store.db, last), "missing");
    EXPECT_EQ(store.db.value("SELECT used,objects FROM totals"), "100|1");  // still counted
  }
  // With nothing left at the path, the next unlink reports ENOENT, which counts as removed, so the
  // row can finally move to missing.
  fs::remove_all(store.file(stuck));
  ASSERT_TRUE(store.library.collect_to(0).ok());
  EXPECT_EQ(state_of(store.db, stuck), "missing");
  EXPECT_EQ(store.used(), 0u);
}

// What collection read of the candidate queries: rows in all, and the most
// rows one query returned.
struct Reads {
  int rows = 0;
  int largest_batch = 0;
  // Rows returned by the query now running; set back to 0 whenever a candidate query starts.
  int batch = 0;
};

// SQLite passes the statement as the third argument for both events traced here. Both candidate
// streams begin with the same text, so their rows are added up together, while the library's other
// statements are ignored. One counter is enough for the batch, since each batch is read to its end
// before another query starts.
int trace_reads(unsigned event, void* context, void* statement, void*) {
  Reads& reads = *static_cast<Reads*>(context);
  const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (!sql.starts_with("SELECT hash,path,bytes,accessed")) return 0;
  if (event == SQLITE_TRACE_STMT) reads.batch = 0;
  if (event == SQLITE_TRACE_ROW) {
    ++reads.rows;
    reads.largest_batch = std::max(reads.largest_batch, ++reads.batch);
  }
  return 0;
}

TEST(Collect, PagesThroughCandidatesReadingEachOnce) {
  struct Case {
    // Objects to delete of the 100 that can go; 0 for all of them.
    size_t target_deletions;
    size_t deleted;
  };
  for (const Case c : {Case{0, 100}, Case{50, 50}}) {
    SCOPED_TRACE(c.target_deletions);
    Store store;
    // 300 candidates, four per second of last use, every tenth one
    // quarantined; only the newest 100 can be downloaded again, so the first
    // 200 are passed over.
    std::vector<std::string> hashes;
    // One transaction around the whole setup spares a commit for each of the inserts and updates.
    ASSERT_EQ(store.db.exec("BEGIN"), "");
    for (int i = 0; i < 300; ++i) {
      std::string content = "object " + std::to_string(i);
      // Every object is exactly 64 bytes long, so a number of deletions converts directly into a
      // byte target.
      content.resize(64, '.');
      hashes.push_back(store.add(content, i / 4, i >= 200));
      // Marks 3, 13, 23 and so on up to 293, which is 30 objects. The other 270 stay in the ready
      // stream and need three batches of 128, 128 and 14 rows, while the quarantined stream ends
      // within one.
      if (i % 10 == 3) {
        ASSERT_EQ(store.db.exec("UPDATE blobs SET state='quarantine' WHERE hash=" +
                                sql_text(hashes.back())),
                  "");
      }
    }
    ASSERT_EQ(store.db.exec("COMMIT"), "");
    // Puts the four objects of each second into hash order, so that an index into hashes is the
    // position in which collection meets the object. The change to downloadable ones at 200 falls
    // between two seconds, so sorting does not move any object across it.
    for (int second = 0; second < 75; ++second) {
      std::sort(hashes.begin() + second * 4, hashes.begin() + second * 4 + 4);
    }
    const uint64_t target = c.target_deletions == 0 ? 0 : store.used() - 64 * c.target_deletions;
    Reads reads;
    // Set on the library's own connection, as the candidate queries run there. It is taken off
    // again right after the collection, so that later queries are not counted and no pointer to
    // reads outlives it.
    sqlite3_trace_v2(store.library.db(), SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &trace_reads,
                     &reads);
    ASSERT_TRUE(store.library.collect_to(target).ok());
    sqlite3_trace_v2(store.library.db(), 0, nullptr, nullptr);
    if (c.target_deletions == 0) {
      // 300 rows for 300 candidates: nothing is read twice where a batch ends or where the two
      // streams meet, not even rows whose state changed on the way. A collection with a target
      // stops early, so the sum is checked only without one.
      EXPECT_EQ(reads.rows, 300);
    }
    EXPECT_EQ(reads.largest_batch, 128);
    for (size_t i = 0; i < hashes.size(); ++i) {
      // The 200 oldest survive although they come first. Being passed over frees no bytes, so the
      // deletions start at position 200.
      EXPECT_EQ(store.collected(hashes[i]), i >= 200 && i < 200 + c.deleted) << i;
    }
    expect_totals_match_rows(store.db);
  }
}

// A library with the offline seed (a copy free to spoil), installed and then
// deactivated so that its objects can go by way of the seed, and a generated
// catalog of three clips, installed without activation, whose objects the
// remote cache knows.
struct SeededStore {
  // Runs after all the members below are initialised. Clearing both marks on every catalog leaves
  // nothing protected, so each test case adds the one claim it is about.
  SeededStore() {
    EXPECT_EQ(db.exec("UPDATE catalogs SET active=0,pin=0"), "");
    make_downloadable(db, catalog.id);
  }
  void exec(const std::string& sql) { EXPECT_EQ(db.exec(sql), ""); }
  // The hashes of both catalogs, manifests included. survivors looks at no others.
  std::set<std::string> objects() const {
    std::set<std::string> all = catalog.objects();
    for (const model::Clip& clip : seed.clips) {
      all.insert(clip.manifest_sha256);
      for (const model::FileRecord& file : clip.files) all.insert(file.sha256);
    }
    return all;
  }
  std::set<std::string> clip_objects(size_t clip) const {
    std::set<std::string> hashes{catalog.catalog.clips[clip].manifest_sha256};
    for (const model::FileRecord& file : catalog.catalog.clips[clip].files) {
      hashes.insert(file.sha256);
    }
    return hashes;
  }
  // Collects everything it may; the objects whose files are still there.
  std::set<std::string> survivors() {
    Result<model::Stats> stats = library.collect();
    EXPECT_TRUE(stats.ok()) << stats.error().message();
    if (stats.ok()) {
      // What collect returns must equal a fresh reading taken after it, so it cannot be a count
      // from before the deletions.
      EXPECT_EQ(*stats, *library.stats());
    }
    expect_totals_match_rows(db);
    std::set<std::string> kept;
    for (const std::string& hash : objects()) {
      if (fs::exists(object_file(db, root, hash))) kept.insert(hash);
    }
    return kept;
  }

  TempDir dir;
  // The library is opened on this copy, because two of the cases below alter a seed file. Each
  // member here uses earlier ones, so the order of declaration matters.
  fs::path seed_assets = copy_seed_assets(dir.path());
  fs::path root = dir.path() / "root";
  Library library = open_library(root, seed_catalog_path(), seed_assets.string());
  Db db{index_path(root)};
  Installed catalog = install_generated(library, dir.path(), {});
  model::Catalog seed = *model::parse_catalog(seed_bytes());
};

// The surviving set is compared for equality, so each case proves both that the claim protects its
// objects and that it protects nothing else.
TEST(Collect, KeepsWhatIsClaimedOrCannotBeObtainedAgain) {
  using Set = std::set<std::string>;
  struct Case {
    const char* name;
    std::function<void(SeededStore&)> claim;
    // What must survive; everything else must go.
    std::function<Set(const SeededStore&)> kept;
  };
  const auto nothing = [](const SeededStore&) { return Set{}; };
  // An object that only the offline seed can supply, because the constructor registers just the
  // generated catalog with the remote cache.
  const auto seed_video = [](const SeededStore& s) { return s.seed.clips[0].files[0].sha256; };
  const Case cases[] = {
      {"nothing claimed", [](SeededStore&) {}, nothing},
      {"pinned catalog",
       [](SeededStore& s) {
         s.exec("UPDATE catalogs SET pin=1 WHERE id=" + sql_text(s.catalog.id));
       },
       [](const SeededStore& s) { return s.catalog.objects(); }},
      {"active but unpinned catalog",
       [](SeededStore& s) {
         // Collection asks only for the pin when it looks for protecting catalogs, so being active
         // does not keep an object by itself.
         s.exec("UPDATE catalogs SET active=1 WHERE id=" + sql_text(s.catalog.id));
       },
       nothing},
      {"leased clip, the oldest of all",
       [](SeededStore& s) {
         ASSERT_TRUE(s.library.acquire(s.catalog.id, s.catalog.asset(0)).ok());
         // Writes out the access time of the acquire first. Collection flushes as well, and a time
         // still pending would then replace the 0 set below.
         ASSERT_TRUE(s.library.flush(true).ok());
         s.exec("UPDATE blobs SET accessed=0 WHERE hash IN (SELECT hash FROM refs WHERE asset=" +
                sql_text(s.catalog.asset(0)) + ")");
       },
       [](const SeededStore& s) { return s.clip_objects(0); }},
      {"registered by an index rebuild",
       [&](SeededStore& s) {
         // The candidate queries demand recoverable=1, so this object is never considered,
         // although its seed copy is intact.
         s.exec("UPDATE blobs SET recoverable=0 WHERE hash=" + sql_text(seed_video(s)));
       },
       [&](const SeededStore& s) { return Set{seed_video(s)}; }},
      {"unknown to the remote cache and not in the seed",
       [](SeededStore& s) {
         // The generated catalog is not part of the seed, so without this row there is no source
         // left for the object.
         s.exec("DELETE FROM remote_objects WHERE hash=" +
                sql_text(s.catalog.catalog.clips[1].files[0].sha256));
       },
       [](const SeededStore& s) { return Set{s.catalog.catalog.clips[1].files[0].sha256}; }},
      {"seed copy of another size",
       [](SeededStore& s) {
         const fs::path copy = s.seed_assets / s.seed.clips[0].files[0].path;
         // One byte longer, so verifying the seed copy fails on its size.
         write_bytes(copy, read_bytes(copy) + "x");
       },
       [&](const SeededStore& s) { return Set{seed_video(s)}; }},
      {"seed copy with other content",
       [](SeededStore& s) {
         const fs::path copy = s.seed_assets / s.seed.clips[0].files[0].path;
         std::string bytes = read_bytes(copy);
         // The size stays the same, so only the hash can show that the copy is no longer the
         // object.
         bytes[0] ^= 1;
         write_bytes(copy, bytes);
       },
       [&](const SeededStore& s) { return Set{seed_video(s)}; }},
      {"quarantined object",
       [&](SeededStore& s) {
         s.exec("UPDATE blobs SET state='quarantine' WHERE hash=" + sql_text(seed_video(s)));
       },
       nothing},
      {"object being placed",
       [&](SeededStore& s) {
         // Neither candidate stream selects this state, so an object that is still being placed is
         // left alone.
         s.exec("UPDATE blobs SET state='staging' WHERE hash=" + sql_text(seed_video(s)));
       },
       [&](const SeededStore& s) { return Set{seed_video(s)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, because the claims change the index and some of the seed files.
    SeededStore store;
    c.claim(store);
    EXPECT_EQ(store.survivors(), c.kept(store));
  }
}

// A catalog the test may install, lease, hold and activate.
struct Pooled {
  std::string manifest;
  fs::path assets;
  // The digest of the manifest text. It is known before the catalog is installed, so a step can
  // name a catalog that is not in the index at that moment.
  std::string id;
  // The number of clips, which bounds the ordinals that asset may be asked for.
  size_t clips = 0;
};

// Interleaves installs, leases, releases, holds, activations and
// collections in a seeded random order with the library's real limits, and
// checks after every step that nothing claimed lost a file and that the
// totals agree with the rows.
class CollectionUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The offline seed, installed and activated at open; its objects can
    // always come back.
    const fs::path seed_folder = dir_.path() / "seed";
    const std::string seed = generate_catalog(seed_folder / "assets",
                                              {.catalog_id = "home-seed", .clips = 3, .seed = 100});
    write_bytes(seed_folder / "seed.json", seed);
    // The library and the index are optional members because they can be opened only here, once
    // the seed files have been written.
    library_.emplace(open_library(root_, (seed_folder / "seed.json").string(),
                                  (seed_folder / "assets").string()));
    db_.emplace(index_path(root_));
    // 1 GiB. Each install in the test is asserted to succeed, so the budget must have room for the
    // whole pool at once.
    ASSERT_TRUE(library_->set_budget(uint64_t{1} << 30).ok());
    pool_.push_back({seed, seed_folder / "assets", files::digest(seed), 3});

    // Local and remote catalogs; three copies of one remote source, two of
    // them of the same revision, so that pruning has work.
    const char* sources[] = {"home-a", "remote", "home-b", "remote", "remote", "home-c"};
    const char* revisions[] = {"1", "1", "1", "1", "2", "1"};
    for (size_t i = 0; i < std::size(sources); ++i) {
      const std::string source =
          std::string(sources[i]) == "remote" ? remote_source('b') : sources[i];
      // Clip count, video size and seed all depend on i, so even the catalogs that share a source
      // and revision get their own content and id: entries 1 and 3 are both revision 1 of the
      // remote source, with 3 and 2 clips.
      const CatalogSpec spec{.catalog_id = source,
                             .revision = revisions[i],
                             .clips = 2 + i % 3,
                             .video_bytes = 2048 + 4096 * i,
                             .seed = 10 + i};
      const fs::path assets = dir_.path() / ("assets-" + std::to_string(i));
      const std::string manifest = generate_catalog(assets, spec);
      pool_.push_back({manifest, assets, files::digest(manifest), spec.clips});
    }
  }

  Library& library() { return *library_; }
  Db& db() { return *db_; }
  bool installed(const Pooled& catalog) {
    return db().value("SELECT COUNT(*) FROM catalogs WHERE id=" + sql_text(catalog.id)) == "1";
  }
  // Looks the clip up in the index, so the catalog has to be installed when this is called.
  std::string asset(const Pooled& catalog, size_t clip) {
    return db().value("SELECT asset FROM clips WHERE catalog=" + sql_text(catalog.id) +
                      " AND ordinal=" + std::to_string(clip));
  }

  // An object some claim protects is ready and its file is the one indexed.
  void expect_intact(const std::string& hash, const std::string& claim) {
    const std::string row =
        db().value("SELECT state,path,fingerprint FROM blobs WHERE hash=" + sql_text(hash));
    // The row reads "state|path|fingerprint". The first and the last bar delimit the path, which
    // works because a fingerprint is made of numbers joined by colons and holds no bar itself.
    const size_t a = row.find('|');
    const size_t b = row.rfind('|');
    ASSERT_EQ(row.substr(0, a), "ready") << claim << " " << hash;
    // Taken afresh from the file. Since it covers inode, size and modification time, it also
    // reveals a file that was deleted and written again without the index knowing.
    Result<std::string> fingerprint =
        files::fingerprint(root_ / "library" / row.substr(a + 1, b - a - 1));
    ASSERT_TRUE(fingerprint.ok()) << claim << " " << hash;
    EXPECT_EQ(*fingerprint, row.substr(b + 1)) << claim << " " << hash;
  }

  // Goes through the claims one kind at a time, leases, holds, pins and sessions, then compares
  // the totals. The helpers it calls can abort only themselves, so the caller has to look for
  // recorded failures afterwards.
  void check_invariants() {
    std::set<std::string> leased;
    for (const auto& [lease, hashes] : library().claims().leases) {
      for (const std::string& hash : hashes) {
        expect_intact(hash, "lease " + std::to_string(lease));
        leased.insert(hash);
      }
    }
    for (const auto& [id, count] : library().claims().candidate_holds) {
      // A hold whose count has dropped to zero must be gone from the map, not kept as an empty
      // entry.
      EXPECT_GE(count, 1u);
      EXPECT_EQ(db().value("SELECT pin FROM catalogs WHERE id=" + sql_text(id)), "1");
      for (const std::string& hash :
           db().rows("SELECT DISTINCT hash FROM refs WHERE catalog=" + sql_text(id))) {
        expect_intact(hash, "hold on " + id);
      }
    }
    for (const std::string& hash : db().rows("SELECT DISTINCT r.hash FROM refs r JOIN catalogs c "
                                             "ON c.id=r.catalog WHERE c.pin=1")) {
      expect_intact(hash, "pin");
    }
    for (const auto& [key, claim] : library().claims().sessions) {
      EXPECT_EQ(db().value("SELECT active FROM catalogs WHERE id=" + sql_text(claim.catalog)), "1");
    }
    expect_totals_match_rows(db());
    Result<model::Stats> stats = library().stats();
    ASSERT_TRUE(stats.ok());
    // The reported use has three parts: the object total, the space reserved by installs and the
    // stored remote descriptors. The cast to a blob makes length count bytes; on text it would
    // count characters.
    EXPECT_EQ(std::to_string(stats->used_bytes),
              db().value("SELECT (SELECT used FROM totals)+(SELECT COALESCE(SUM(reserved),0) FROM "
                         "installs)+(SELECT COALESCE(SUM(length(CAST(descriptor AS BLOB))),0) "
                         "FROM remote_catalogs)"));
    // leased is a set, so an object held by two leases counts once.
    EXPECT_EQ(stats->leased_objects, leased.size());
    EXPECT_LE(library().claims().leases.size(), 64u);
    EXPECT_LE(library().claims().sessions.size(), 3u);
    // No step leaves an install half done, so no reservation may remain between steps.
    EXPECT_EQ(db().value("SELECT COUNT(*) FROM installs"), "0");
  }

  // Failures a step may meet without anything being wrong.
  static void expect_expected_failure(const Result<void>& result, const char* step) {
    if (result.ok()) return;
    // Refusals that random steps run into by themselves, such as hitting a limit or asking for an
    // object that was collected and cannot be supplied. Any other text fails the test.
    static const std::set<std::string> allowed = {
        "Too many native resource leases", "Missing resource is unavailable in offline seed",
        "Candidate is not installed completely", "Too many pending catalog holds",
        "Too many active companion sessions"};
    EXPECT_TRUE(allowed.contains(result.error().message()))
        << step << ": " << result.error().message();
  }

  TempDir dir_;
  fs::path root_ = dir_.path() / "root";
  std::optional<Library> library_;
  std::optional<Db> db_;
  std::vector<Pooled> pool_;
};

TEST_F(CollectionUnderLoad, NeverRemovesALeasedOrHeldObjectAndTotalsStayTrue) {
  // A fixed seed makes every run take the same steps, so the step number in the trace is enough to
  // find a failure again.
  const uint64_t seed = 20240611;
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  // Gives 0 to n - 1, so n must not be 0. Every call draws from the one generator: adding or
  // removing a call changes all the steps that follow.
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  // The leases this test took itself and has not given back. It is compared with the library's own
  // record after each step.
  std::vector<uint64_t> leases;

  for (int step = 0; step < 500; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const Pooled& catalog = pool_[pick(pool_.size())];
    // Ten equally likely values with two of them for acquire, so leases are taken about twice as
    // often as they are given back.
    switch (pick(10)) {
      case 0: {
        Result<std::string> id = library().install(catalog.manifest, catalog.assets, false);
        ASSERT_TRUE(id.ok()) << id.error().message();
        // Only about half of the installs make their objects downloadable, so collections meet
        // objects that may go beside others that have no source to return from.
        if (pick(2) == 0) make_downloadable(db(), *id);
        break;
      }
      case 1:
      case 2: {
        if (!installed(catalog)) break;
        Result<model::Resolved> leased =
            library().acquire(catalog.id, asset(catalog, pick(catalog.clips)));
        if (leased.ok()) {
          leases.push_back(leased->lease);
        } else {
          expect_expected_failure(std::move(leased).failure(), "acquire");
        }
        break;
      }
      case 3:
        if (!leases.empty()) {
          const size_t i = pick(leases.size());
          library().release(leases[i]);
          leases.erase(leases.begin() + static_cast<ptrdiff_t>(i));
        }
        break;
      case 4:
        expect_expected_failure(library().retain_candidate(catalog.id), "retain");
        break;
      case 5:
        expect_expected_failure(library().release_candidate(catalog.id), "release candidate");
        break;
      case 6:
        if (installed(catalog)) {
          // Keys run from 1 to 4 while at most three sessions may be open, so the refusal of a
          // further session comes up as well.
          expect_expected_failure(library().activate_session_candidate(1 + pick(4), catalog.id),
                                  "activate");
        }
        break;
      case 7:
        // The key is picked without asking whether its session is open, so releasing one that is
        // not must succeed too.
        ASSERT_TRUE(library().release_session(1 + pick(4)).ok());
        break;
      case 8: {
        const uint64_t used = library().stats()->used_bytes;
        // Taking at most what is in use keeps the unsigned subtraction from wrapping. With 50000
        // bytes used and 120000 drawn the target becomes 0, which collects without a limit; a draw
        // of 0 makes the target equal to the use and deletes nothing.
        ASSERT_TRUE(library().collect_to(used - std::min<uint64_t>(used, pick(200000))).ok());
        break;
      }
      case 9:
        ASSERT_TRUE(library().collect().ok());
        break;
    }
    std::set<uint64_t> recorded;
    for (const auto& [lease, hashes] : library().claims().leases) recorded.insert(lease);
    for (const auto& [key, claim] : library().claims().sessions) {
      // A session may hold a lease of its own that this test never received, so those are taken
      // out before the comparison.
      if (claim.lease) recorded.erase(*claim.lease);
    }
    ASSERT_EQ(recorded, std::set<uint64_t>(leases.begin(), leases.end()));
    check_invariants();
    // Stops at the first step that broke something. An assertion that fails inside
    // check_invariants leaves only that function, and further steps would bury the cause.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }

  // Once every claim is given back, nothing is leased and only what the
  // library itself keeps active stays pinned.
  for (uint64_t lease : leases) library().release(lease);
  for (uint64_t key = 1; key <= 4; ++key) ASSERT_TRUE(library().release_session(key).ok());
  // A hold can be counted several times for one catalog, so it is released one count at a time
  // until the map is empty. The assertion on each release keeps a refusal from looping forever.
  while (!library().claims().candidate_holds.empty()) {
    // Copied, since the release may erase the map entry that the key belongs to.
    const std::string held = library().claims().candidate_holds.begin()->first;
    Result<void> released = library().release_candidate(held);
    ASSERT_TRUE(released.ok()) << held << ": " << released.error().message();
  }
  EXPECT_TRUE(library().claims().leases.empty());
  EXPECT_EQ(library().stats()->leased_objects, 0u);
  // A last collection without any lease or hold; the check after it shows that the catalogs still
  // pinned kept all their files.
  ASSERT_TRUE(library().collect().ok());
  check_invariants();
}

}  // namespace
}  // namespace local_content
