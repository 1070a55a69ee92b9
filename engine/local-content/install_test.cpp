/*
 * Checks installs by opening a library in a temporary folder, installing the seed catalog or an
 * edited or generated one, and reading the index and the files back from outside the library. A
 * second connection, Db, both inspects rows and spoils them to set up a case, and expected values
 * are worked out from the manifest and the source files. Refusals are compared against the state
 * before the call, so a test takes its picture of the index after the open and before the install.
 * The free-space query is shared by the whole process and is swapped only within a scope. The
 * extension tests start from a base catalog that is already installed, inactive and held.
 */
#include "local-content/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "local-content/install_test_fixture.h"
#include "local-content/install_test_support.h"
#include "local-content/snapshot.h"
#include "local-content/space.h"
#include "local-content/stats.h"

namespace local_content {
namespace {

using namespace local_content::testing;
using model::testing::edited;

// Both the budget check and the free-space check on the volume refuse with this text, so a test
// that expects it must set up its case so that only one of them can be the cause.
constexpr const char* kInsufficient = "Insufficient space; current content remains available";

// Every table of the index, to tell whether anything was written.
std::vector<std::string> dump(const fs::path& root) {
  Db db(index_path(root));
  std::vector<std::string> rows;
  for (const char* table : {"catalogs", "clips", "refs", "blobs", "installs", "totals"}) {
    for (const std::string& row : db.rows(std::string("SELECT * FROM ") + table)) {
      // The table name in front keeps equal rows of different tables apart and shows in a failure
      // which table changed. Rows are read without a sort, so two dumps are equal only when the
      // contents and the scan order are both unchanged.
      rows.push_back(std::string(table) + ":" + row);
    }
  }
  return rows;
}

TEST(Install, SeedInstalledAtOpenIndexesEveryClipAndObject) {
  TempDir dir;
  const std::string seed = seed_bytes();
  // The id of a catalog is the digest of its manifest bytes. It names the row, the file under
  // catalogs and the staging folder, and an edit of a single byte makes another catalog.
  const std::string id = files::digest(seed);
  { Library library = open_library(dir.path(), seed_catalog_path(), seed_assets_path()); }

  Db db(index_path(dir.path()));
  EXPECT_EQ(
      db.rows("SELECT id,source,figure,revision,bytes,active,pin FROM catalogs"),
      std::vector<std::string>{id + "|home-sit|42|7|" + std::to_string(seed.size()) + "|1|1"});
  EXPECT_EQ(db.rows("SELECT video,pose,kind,ordinal FROM clips ORDER BY ordinal"),
            (std::vector<std::string>{"sit-idle|sit|loop|0", "sit-bark|sit|loop|1",
                                      "sit-stand|sit|transition|2"}));

  // Each object once, at its content address, with the extension of its
  // source; the poster both sit clips share is one object.
  Result<model::Catalog> catalog = model::parse_catalog(seed);
  ASSERT_TRUE(catalog.ok());
  // Keyed by content hash, so a file that two clips list ends up as one entry, just as the index
  // should hold it. Each value is written as bytes|path|state to match a row of blobs without its
  // hash.
  std::map<std::string, std::string> expected;
  uint64_t object_bytes = 0;
  for (const model::Clip& clip : catalog->clips) {
    const uint64_t size = fs::file_size(fs::path(seed_assets_path()) / clip.manifest);
    expected[clip.manifest_sha256] =
        std::to_string(size) + "|" + object_path(clip.manifest_sha256, "json") + "|ready";
    for (const model::FileRecord& file : clip.files) {
      // Drops the dot, so video.mp4 gives mp4. A path with no extension would make substr throw,
      // so every file in the seed needs one. Below, m4a is the one extension that is not kept:
      // such an object is stored as bin.
      const std::string extension = fs::path(file.path).extension().string().substr(1);
      expected[file.sha256] = std::to_string(file.bytes) + "|" +
                              object_path(file.sha256, extension == "m4a" ? "bin" : extension) +
                              "|ready";
    }
  }
  ASSERT_EQ(expected.size(), 9u);
  std::map<std::string, std::string> stored;
  for (const std::string& row : db.rows("SELECT hash,bytes,path,state FROM blobs")) {
    // A hash has 64 hex digits, so position 64 is the separator and the rest of the row,
    // bytes|path|state, starts at 65.
    stored[row.substr(0, 64)] = row.substr(65);
  }
  EXPECT_EQ(stored, expected);
  for (const auto& [hash, row] : expected) {
    object_bytes += std::stoull(row.substr(0, row.find('|')));
  }
  // The used total counts the catalog file along with the objects, while the object count leaves
  // it out: nine objects, and their bytes plus the size of the seed manifest.
  EXPECT_EQ(db.value("SELECT used,objects FROM totals"),
            std::to_string(object_bytes + seed.size()) + "|9");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM refs"), "10");
  // A fingerprint must be recorded for each object as it is placed, because valid_object compares
  // it with the file to avoid reading the contents.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM blobs WHERE fingerprint=''"), "0");
  EXPECT_EQ(read_bytes(dir.path() / "library" / "catalogs" / (id + ".json")), seed);
  EXPECT_TRUE(fs::is_empty(dir.path() / "library" / "staging"));
  expect_consistent(dir.path());
}

TEST(Install, ReinstallCopiesNothingAndActivatesAgain) {
  TempDir dir;
  Library library = open_library(dir.path());
  const std::string seed = seed_bytes();
  Result<std::string> first = library.install(seed, seed_assets_path(), true);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // A second catalog takes over as the active one, so the reinstall of the seed below has a real
  // activation to perform.
  const std::string other = generate_catalog(dir.path() / "other", {});
  ASSERT_TRUE(library.install(other, dir.path() / "other", true).ok());

  Db db(index_path(dir.path()));
  const std::vector<std::string> objects = db.rows("SELECT * FROM blobs ORDER BY hash");
  // Taken while both catalogs are installed. Counting the seed's catalog row a second time would
  // raise used by the size of its manifest.
  const std::string totals = db.value("SELECT used,objects FROM totals");
  // The catalog file is lost and one clip row is damaged while the objects stay whole. The
  // reinstall has to mend both and still leave every column of blobs as it was; a fresh copy of an
  // object would show up as a new fingerprint.
  fs::remove(dir.path() / "library" / "catalogs" / (*first + ".json"));
  db.exec("UPDATE clips SET descriptor='{}' WHERE catalog='" + *first + "' AND ordinal=1");

  Result<std::string> again = library.install(seed, seed_assets_path(), true);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(db.rows("SELECT * FROM blobs ORDER BY hash"), objects);  // same files, same prints
  EXPECT_EQ(db.value("SELECT used,objects FROM totals"), totals);    // the row is not counted again
  EXPECT_EQ(read_bytes(dir.path() / "library" / "catalogs" / (*first + ".json")), seed);
  EXPECT_TRUE(library.snapshot_for(*first, "").ok());  // clip rows replaced
  EXPECT_EQ(db.rows("SELECT source,active,pin FROM catalogs ORDER BY source"),
            (std::vector<std::string>{"home-generated|0|0", "home-sit|1|1"}));
}

TEST(Install, ActivationLeavesOneActivePinnedCatalog) {
  TempDir dir;
  Library library = open_library(dir.path());
  ASSERT_TRUE(library.install(seed_bytes(), seed_assets_path(), true).ok());
  const std::string other = generate_catalog(dir.path() / "other", {});
  ASSERT_TRUE(library.install(other, dir.path() / "other", false).ok());
  Db db(index_path(dir.path()));
  EXPECT_EQ(db.rows("SELECT source,active,pin FROM catalogs ORDER BY source"),
            (std::vector<std::string>{"home-generated|0|0", "home-sit|1|1"}));
  // The same manifest again, now with activation: nothing is new to the library except which
  // catalog is active. The pin moves with the active flag, so home-sit goes from 1|1 to 0|0 as
  // home-generated goes from 0|0 to 1|1.
  ASSERT_TRUE(library.install(other, dir.path() / "other", true).ok());
  EXPECT_EQ(db.rows("SELECT source,active,pin FROM catalogs ORDER BY source"),
            (std::vector<std::string>{"home-generated|1|1", "home-sit|0|0"}));
}

// An indexed seed is never installed or activated again at open; only its
// catalog file is put back when it is lost or altered.
TEST(Install, IndexedSeedOnlyGetsItsCatalogFileBack) {
  const std::string seed = seed_bytes();
  const std::string id = files::digest(seed);
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& file);
  };
  const Case cases[] = {
      {"intact", [](const fs::path&) {}},
      {"missing", [](const fs::path& file) { fs::remove(file); }},
      {"altered", [](const fs::path& file) { write_bytes(file, "{}"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "library" / "catalogs" / (id + ".json");
    {
      // The seed is left installed but inactive behind another catalog. If the next open activated
      // it again, its active and pin columns would change and the two dumps would differ.
      Library library = open_library(dir.path(), seed_catalog_path(), seed_assets_path());
      const std::string other = generate_catalog(dir.path() / "other", {});
      ASSERT_TRUE(library.install(other, dir.path() / "other", true).ok());
    }
    // Done after the library above has closed, so the damage is first met by the next open.
    c.spoil(file);
    // In the missing case stat fails and this stays zeroed, which does no harm because the values
    // are compared only for the intact file.
    struct stat before {};
    ::stat(file.c_str(), &before);
    const std::vector<std::string> index = dump(dir.path());
    { Library library = open_library(dir.path(), seed_catalog_path(), seed_assets_path()); }
    EXPECT_EQ(dump(dir.path()), index);
    EXPECT_EQ(read_bytes(file), seed);
    if (std::string(c.name) == "intact") {
      struct stat after {};
      ::stat(file.c_str(), &after);
      // The same inode rules out a new file moved into place, and the same modification time rules
      // out a write into the old one: an intact catalog file is left alone.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
}

// A manifest of `clips` clips that all share one manifest padded to nearly
// 64 KiB, so that their descriptors together pass 8 MiB.
std::string oversized_descriptors(const fs::path& assets, size_t clips) {
  const std::string video = pseudo_random_bytes(100, 1);
  const std::string poster = pseudo_random_bytes(100, 2);
  // The limit is 8 x 1,048,576 = 8,388,608 bytes. With 130 clips the padding alone gives 130 x
  // 64,000 = 8,320,000, so the remaining 68,608 must come from the rest of the descriptors, about
  // 528 bytes for each clip. Shortening the padding or lowering the clip count can bring the total
  // under the limit.
  const std::string manifest =
      edited(packed_manifest(video, poster), {"padding"}, "\"" + std::string(64000, 'x') + "\"");
  write_file(assets / "c/manifest.json", manifest);
  write_file(assets / "c/video.mp4", video);
  write_file(assets / "c/poster.png", poster);
  model::Catalog catalog;
  catalog.schema = "kelbo.desktop.catalog.v1";
  catalog.catalog_id = "big";
  catalog.revision = "1";
  catalog.initial_pose = "sit";
  for (size_t i = 0; i < clips; ++i) {
    model::Clip clip;
    // Only the id differs from clip to clip. All clips name the same manifest, video and poster,
    // so the objects stay tiny and it is the descriptors, one for each clip, that grow with the
    // count.
    clip.video_id = "v" + std::to_string(i);
    clip.cutout_variant_id = "left";
    clip.start_pose = clip.end_pose = "sit";
    clip.kind = "loop";
    clip.manifest = "c/manifest.json";
    clip.manifest_sha256 = files::digest(manifest);
    clip.files = {{"c/video.mp4", video.size(), files::digest(video)},
                  {"c/poster.png", poster.size(), files::digest(poster)}};
    catalog.clips.push_back(std::move(clip));
  }
  return model::write_catalog(catalog);
}

// Each refusal comes before the first write: no reservation, no staging
// folder, no row, no file.
TEST(Install, RefusesBeforeAnyWrite) {
  const std::string seed = seed_bytes();
  const std::string max = "9223372036854775807";
  struct Case {
    const char* expected;
    std::function<std::string(const fs::path& assets)> make;
  };
  const Case cases[] = {
      {"Manifest hash mismatch",
       [&](const fs::path&) {
         // Sixty-four letters a are still a well-formed hash, so the manifest parses and the
         // refusal comes from comparing the hash with the clip manifest's real contents.
         return edited(seed, {"clips", "0", "manifestSha256"}, "\"" + std::string(64, 'a') + "\"");
       }},
      {"Conflicting hash size",
       [&](const fs::path& assets) {
         // The shared poster declared with another size by the second clip
         // (whose manifest agrees with it).
         std::string catalog =
             with_manifest_edit(assets, seed, 1, {"files", "poster.png", "bytes"}, "701");
         // The clip manifest and the catalog now both say 701, so they agree with each other. What
         // remains is one hash declared with two sizes, by the first clip and by the second.
         return edited(catalog, {"clips", "1", "files", "1", "bytes"}, "701");
       }},
      {"Catalog requires uniform canvas and anchor",
       [&](const fs::path& assets) {
         // Only the third clip is changed, so its anchor differs from that of the other two.
         return with_manifest_edit(assets, seed, 2, {"anchor"}, R"({"x":0.25,"y":1})");
       }},
      {"Active descriptor snapshot exceeds 8 MiB",
       [&](const fs::path& assets) { return oversized_descriptors(assets, 130); }},
      {"Size overflow",
       [&](const fs::path& assets) {
         // The value is the largest signed 64-bit number, so each size is acceptable alone. Two of
         // them make 18,446,744,073,709,551,614, one short of the unsigned 64-bit limit, and the
         // sizes of the other files carry the sum past it. Manifest and catalog are edited alike
         // so that no mismatch between them is reported first.
         std::string catalog =
             with_manifest_edit(assets, seed, 2, {"files", "video.mp4", "bytes"}, max);
         catalog = with_manifest_edit(assets, catalog, 2, {"files", "poster.png", "bytes"}, max);
         catalog = edited(catalog, {"clips", "2", "files", "0", "bytes"}, max);
         return edited(catalog, {"clips", "2", "files", "1", "bytes"}, max);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir dir;
    // Each case works on its own copy, because making the catalog may rewrite files in the assets.
    const fs::path assets = copy_seed_assets(dir.path());
    const std::string catalog = c.make(assets);
    Library library = open_library(dir.path() / "root");
    // Taken after the open, which writes to the index itself, so that any difference later comes
    // from the install.
    const std::vector<std::string> index = dump(dir.path() / "root");
    Result<std::string> installed = library.install(catalog, assets, true);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message(), c.expected);
    EXPECT_EQ(dump(dir.path() / "root"), index);
    EXPECT_TRUE(fs::is_empty(dir.path() / "root" / "library" / "staging"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "root" / "library" / "catalogs"));
  }
}

// Adds a ready object of `bytes` bytes (a small file standing for it) that
// collection may delete when it is known to the remote cache.
void add_object(const fs::path& root, const std::string& hash, uint64_t bytes, int64_t accessed,
                bool downloadable) {
  const std::string rel = object_path(hash, "bin");
  // The row's size does not depend on this file, which holds only a few bytes. That lets a test
  // fill a budget of a gibibyte without using the disk for it.
  write_file(root / "library" / rel, "stand-in");
  Db db(index_path(root));
  EXPECT_EQ(
      db.exec("INSERT INTO blobs(hash,bytes,path,state,accessed) VALUES('" + hash + "'," +
              std::to_string(bytes) + ",'" + rel + "','ready'," + std::to_string(accessed) + ")"),
      "");
  if (downloadable) {
    EXPECT_EQ(db.exec("INSERT INTO remote_objects VALUES('" + hash + "')"), "");
  }
}

TEST(Install, OverBudgetCollectsDownToThreeQuartersFirst) {
  const uint64_t budget = 1073741824;
  const std::string seed = seed_bytes();
  const std::string big = std::string(64, 'b');
  const std::string small = std::string(64, 'c');

  // Collection frees enough: the install goes ahead.
  {
    TempDir dir;
    Library library = open_library(dir.path());
    ASSERT_TRUE(library.set_budget(budget).ok());
    // Used space starts 1,000 bytes below the budget of 1,073,741,824, too little room for the
    // seed. Three quarters of the budget is 805,306,368, and this object is the only one that can
    // be deleted to get there. Its row stays, marked missing, while its file goes.
    add_object(dir.path(), big, budget - 1000, 1, true);
    Result<std::string> installed = library.install(seed, seed_assets_path(), true);
    ASSERT_TRUE(installed.ok()) << installed.error().message();
    Db db(index_path(dir.path()));
    EXPECT_EQ(db.value("SELECT state FROM blobs WHERE hash='" + big + "'"), "missing");
    EXPECT_FALSE(fs::exists(dir.path() / "library" / object_path(big, "bin")));
  }
  // Collection runs but cannot free enough: refused, no reservation.
  {
    TempDir dir;
    Library library = open_library(dir.path());
    ASSERT_TRUE(library.set_budget(budget).ok());
    // The large object is not known to the remote cache, so collection must keep it. Deleting the
    // small one frees 10 bytes, which is not enough, and the install is refused. The small object
    // is gone all the same: a refusal does not undo the collection that came before it.
    add_object(dir.path(), big, budget - 1000, 2, false);
    add_object(dir.path(), small, 10, 1, true);
    Result<std::string> installed = library.install(seed, seed_assets_path(), true);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message(), kInsufficient);
    Db db(index_path(dir.path()));
    EXPECT_EQ(db.rows("SELECT hash,state FROM blobs ORDER BY hash"),
              (std::vector<std::string>{big + "|ready", small + "|missing"}));
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM installs"), "0");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM catalogs"), "0");
    EXPECT_TRUE(fs::is_empty(dir.path() / "library" / "staging"));
  }
}

// The query receives only a path, so the figure it reports is passed through this global. Set it
// before the install that is to see it.
uint64_t fake_available = 0;
Result<uint64_t> fake_space(const fs::path&) { return fake_available; }
Result<uint64_t> failing_space(const fs::path&) { return support::fail(Error::os(EIO)); }

// Puts a query in place for the length of a scope and restores the previous one at its end. The
// destructor also runs when a failed ASSERT returns early, so a fake query cannot leak into later
// tests.
class ReplacedSpace {
 public:
  explicit ReplacedSpace(space::Query query) : previous_(space::replace_query(query)) {}
  ~ReplacedSpace() { space::replace_query(previous_); }

 private:
  space::Query previous_;
};

TEST(Install, KeepsOneGibibyteFreeOnTheVolume) {
  const std::string seed = seed_bytes();
  const uint64_t needed = first_install_bytes(seed, seed_assets_path());
  struct Case {
    space::Query query;
    uint64_t available;
    const char* error;  // null: installed
  };
  // The first two cases sit on either side of the limit: exactly the needed bytes plus the floor
  // is enough, one byte less is not. With zero available the volume is already below the floor,
  // where an unsigned subtraction would wrap to a huge number. A failing query is reported with
  // its own error and not as a lack of space.
  const Case cases[] = {
      {fake_space, needed + space::kFloor - 1, kInsufficient},
      {fake_space, needed + space::kFloor, nullptr},
      {fake_space, 0, kInsufficient},
      {failing_space, 0, "Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    TempDir dir;
    Library library = open_library(dir.path());
    fake_available = c.available;
    ReplacedSpace replaced(c.query);
    Result<std::string> installed = library.install(seed, seed_assets_path(), true);
    Db db(index_path(dir.path()));
    if (c.error == nullptr) {
      EXPECT_TRUE(installed.ok()) << installed.error().message();
      continue;
    }
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message(), c.error);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM installs"), "0");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM blobs"), "0");
    EXPECT_TRUE(fs::is_empty(dir.path() / "library" / "staging"));
  }
}

TEST(Install, FailedPlacementKeepsItsReservationUntilTheNextOpen) {
  TempDir dir;
  const fs::path assets = copy_seed_assets(dir.path());
  // Same size, other bytes: the copy of this file fails its digest.
  const fs::path video = assets / "clips" / "sit-stand" / "video.mp4";
  // The unchanged length matters: with another size the install could stop for that reason instead
  // of reaching the digest of the copied bytes.
  write_bytes(video, std::string(fs::file_size(video), 'z'));
  const std::string seed = seed_bytes();
  const std::string id = files::digest(seed);
  const fs::path root = dir.path() / "root";
  {
    Library library = open_library(root);
    Result<std::string> installed = library.install(seed, assets, true);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message(), "Import SHA-256 mismatch");
    Result<model::Stats> stats = library.stats();
    ASSERT_TRUE(stats.ok());
    Db db(index_path(root));
    // Objects placed before the failure are already in the total. The reservation still stands in
    // full beside them, not reduced by what was placed, so stats reports the sum of the two.
    const uint64_t placed = std::stoull(db.value("SELECT used FROM totals"));
    EXPECT_EQ(db.value("SELECT id,reserved FROM installs"),
              id + "|" + std::to_string(first_install_bytes(seed, seed_assets_path())));
    EXPECT_EQ(stats->used_bytes,
              placed + first_install_bytes(seed, seed_assets_path()));  // still reserved
    EXPECT_TRUE(fs::exists(root / "library" / "staging" / id));
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM catalogs"), "0");
    EXPECT_FALSE(fs::exists(root / "library" / "catalogs" / (id + ".json")));
  }
  // The first library has closed, and this open drops the reservation and the staging folder. Used
  // space falls back to the total in the index.
  Library library = open_library(root);
  Result<model::Stats> stats = library.stats();
  ASSERT_TRUE(stats.ok());
  Db db(index_path(root));
  EXPECT_EQ(std::to_string(stats->used_bytes), db.value("SELECT used FROM totals"));
  EXPECT_FALSE(fs::exists(root / "library" / "staging" / id));
  expect_consistent(root);
}

TEST(Install, ValidObjectTrustsTheFingerprintAndRefreshesIt) {
  TempDir dir;
  Library library = open_library(dir.path(), seed_catalog_path(), seed_assets_path());
  Result<model::Catalog> catalog = model::parse_catalog(seed_bytes());
  ASSERT_TRUE(catalog.ok());
  const model::FileRecord video = catalog->clips[0].files[0];
  const fs::path file = dir.path() / "library" / object_path(video.sha256, "mp4");
  Db db(index_path(dir.path()));
  const std::string print = "SELECT fingerprint FROM blobs WHERE hash='" + video.sha256 + "'";
  // Sets the time explicitly, because a write stamps the file with the clock and would change its
  // fingerprint at an unpredictable point.
  const auto set_mtime = [&](long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };

  // Same inode, size and time: trusted without reading the contents.
  set_mtime(1000);
  // Changing the time has made the recorded fingerprint stale, so it is brought in line by hand to
  // give the next check a matching one.
  ASSERT_EQ(db.exec("UPDATE blobs SET fingerprint='" + *files::fingerprint(file) +
                    "' WHERE hash='" + video.sha256 + "'"),
            "");
  const std::string original = read_bytes(file);
  // The bytes are wrong but the length is the same, and the time is put back just below. The
  // expected answer is true, which can only come from the fingerprint.
  write_bytes(file, std::string(video.bytes, 'q'));
  set_mtime(1000);
  EXPECT_TRUE(*library.valid_object(video.sha256, video.bytes));

  // A new time: the contents are checked and the fingerprint refreshed.
  write_bytes(file, original);
  set_mtime(2000);
  EXPECT_TRUE(*library.valid_object(video.sha256, video.bytes));
  EXPECT_EQ(db.value(print), *files::fingerprint(file));

  // This write leaves a new time on the file, so the fingerprint no longer matches, the contents
  // are read and the wrong bytes are found.
  write_bytes(file, std::string(video.bytes, 'q'));
  EXPECT_FALSE(*library.valid_object(video.sha256, video.bytes));
  write_bytes(file, original);
  EXPECT_TRUE(*library.valid_object(video.sha256, video.bytes));
  EXPECT_FALSE(*library.valid_object(video.sha256, video.bytes + 1));
  // A hash without a row is answered with false, not with an error, and so is a file that has gone
  // from the disk.
  EXPECT_FALSE(*library.valid_object(std::string(64, 'e'), video.bytes));
  fs::remove(file);
  EXPECT_FALSE(*library.valid_object(video.sha256, video.bytes));
  ASSERT_EQ(db.exec("UPDATE blobs SET state='missing' WHERE hash='" + video.sha256 + "'"), "");
  EXPECT_FALSE(*library.valid_object(video.sha256, video.bytes));
  // A path that leads out of the library folder is an error and not a plain false, so a caller can
  // tell a bad row from an absent object.
  ASSERT_EQ(db.exec("UPDATE blobs SET path='../x.mp4' WHERE hash='" + video.sha256 + "'"), "");
  Result<bool> unsafe = library.valid_object(video.sha256, video.bytes);
  ASSERT_FALSE(unsafe.ok());
  EXPECT_EQ(unsafe.error().message(), "Unsafe relative path");
}

// A row left by a damaged file of another name (as an index rebuild records
// it) is made to describe the file that replaces it, so that the object is
// recognised as present from then on.
TEST(Install, PlacedObjectRowDescribesThePlacedFile) {
  TempDir dir;
  Result<model::Catalog> catalog = model::parse_catalog(seed_bytes());
  ASSERT_TRUE(catalog.ok());
  const model::FileRecord video = catalog->clips[0].files[0];
  Library library = open_library(dir.path());
  // The five bytes here match the size in the row below, and the name ends in bin where the
  // install will use mp4. Size, path and state must therefore all change.
  write_file(dir.path() / "library" / object_path(video.sha256, "bin"), "short");
  {
    Db db(index_path(dir.path()));
    ASSERT_EQ(
        db.exec("INSERT INTO blobs(hash,bytes,path,state,accessed,recoverable) VALUES('" +
                video.sha256 + "',5,'" + object_path(video.sha256, "bin") + "','quarantine',1,0)"),
        "");
  }
  ASSERT_TRUE(library.install(seed_bytes(), seed_assets_path(), true).ok());
  Db db(index_path(dir.path()));
  // Only the columns that describe the file are replaced. The values 1 for accessed and 0 for
  // recoverable come from the old row and are kept.
  EXPECT_EQ(db.value("SELECT bytes,path,state,accessed,recoverable FROM blobs WHERE hash='" +
                     video.sha256 + "'"),
            std::to_string(video.bytes) + "|" + object_path(video.sha256, "mp4") + "|ready|1|0");
  EXPECT_TRUE(*library.valid_object(video.sha256, video.bytes));
  expect_consistent(dir.path());
}

// Holds an installed base catalog for the extension tests. It is not activated, and the hold set
// on it is what install_reusing asks for before it will build on a base.
class Extension : public ::testing::Test {
 protected:
  void SetUp() override {
    base_manifest_ = edited(seed_bytes(), {"catalogId"}, "\"remote:scope\"");
    Result<std::string> base = library_.install(base_manifest_, seed_assets_path(), false);
    ASSERT_TRUE(base.ok()) << base.error().message();
    base_ = *base;
    library_.claims().candidate_holds[base_] = 1;
  }

  // The base with the first clip re-weighted and the last clip's video
  // replaced; only the replaced clip's files are in the extension's assets.
  std::string extension(const fs::path& assets) {
    // Weight and sound stand in the catalog and not in the clip's own manifest, so the hashes of
    // the first clip do not change and its objects can be reused.
    std::string manifest = edited(base_manifest_, {"clips", "0", "baseWeight"}, "5");
    manifest = edited(manifest, {"clips", "0", "sound"}, R"({"event_kind":"barking"})");
    const fs::path full = copy_seed_assets(dir_.path() / "full");
    // Only digests are edited below, so the new video must be as long as the size both records
    // already state, 2,200 bytes.
    const std::string video = pseudo_random_bytes(2200, 99);
    write_bytes(full / "clips" / "sit-stand" / "video.mp4", video);
    manifest = with_manifest_edit(full, manifest, 2, {"files", "video.mp4", "sha256"},
                                  "\"" + files::digest(video) + "\"");
    manifest = edited(manifest, {"clips", "2", "files", "0", "sha256"},
                      "\"" + files::digest(video) + "\"");
    fs::create_directories(assets / "clips");
    // Files of the first two clips are left out on purpose: an install that tried to copy them
    // from here would find nothing. The parent folder is made first because this copy creates only
    // the last folder of the path.
    fs::copy(full / "clips" / "sit-stand", assets / "clips" / "sit-stand");
    return manifest;
  }

  // Declared before the library because the library's initializer uses it, and so destroyed after
  // it: the library closes before its folder is removed.
  TempDir dir_;
  Library library_ = open_library(dir_.path() / "root");
  std::string base_manifest_;
  std::string base_;
};

TEST_F(Extension, ReusesUnchangedClipsWithTheirNewWeights) {
  const fs::path assets = dir_.path() / "extension";
  const std::string manifest = extension(assets);
  Result<std::string> id = library_.install_reusing(manifest, assets, false, base_);
  ASSERT_TRUE(id.ok()) << id.error().message();

  Result<model::Snapshot> base = library_.snapshot_for(base_, "");
  Result<model::Snapshot> extended = library_.snapshot_for(*id, "");
  ASSERT_TRUE(base.ok() && extended.ok());
  // The expected clip is the base's descriptor with just the two edited fields changed. Comparing
  // it whole shows that everything else was carried over.
  model::Descriptor reweighted = base->clips[0];
  reweighted.base_weight = 5;
  reweighted.sound = {std::nullopt, "barking", {}};
  EXPECT_EQ(extended->clips[0], reweighted);
  EXPECT_EQ(extended->clips[1], base->clips[1]);
  EXPECT_NE(extended->clips[2].video_hash, base->clips[2].video_hash);
  expect_consistent(dir_.path() / "root");
}

TEST_F(Extension, RefusesABaseItCannotExtend) {
  const fs::path assets = dir_.path() / "extension";
  const std::string manifest = extension(assets);
  struct Case {
    const char* expected;
    std::function<void(Db&)> spoil;
    std::string manifest;
  };
  const std::string local_base = edited(base_manifest_, {"catalogId"}, "\"home-sit\"");
  const Case cases[] = {
      {"Missing base catalog hold", [&](Db&) { library_.claims().candidate_holds.clear(); },
       manifest},
      {"Catalog extension identity mismatch", [](Db&) {}, edited(manifest, {"revision"}, "\"8\"")},
      {"Catalog extension identity mismatch", [](Db&) {},
       edited(manifest, {"catalogId"}, "\"remote:other\"")},
      {"Base catalog no longer installed",
       [&](Db& db) {
         // One missing object out of all those the base refers to is enough for the base to count
         // as no longer installed.
         db.exec(
             "UPDATE blobs SET state='missing' WHERE hash IN (SELECT hash FROM refs WHERE "
             "catalog='" +
             base_ + "' LIMIT 1)");
       },
       manifest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Db db(index_path(dir_.path() / "root"));
    c.spoil(db);
    Result<std::string> id = library_.install_reusing(c.manifest, assets, false, base_);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().message(), c.expected);
    // Puts back the hold and the object states, so the next case starts from a good base and fails
    // only for its own reason.
    library_.claims().candidate_holds[base_] = 1;
    db.exec("UPDATE blobs SET state='ready'");
  }

  // A local catalog is never a base.
  Result<std::string> local = library_.install(local_base, seed_assets_path(), false);
  ASSERT_TRUE(local.ok());
  library_.claims().candidate_holds[*local] = 1;
  // The id and the revision match the base and the hold is set, as in an extension that is
  // accepted. What differs is the catalog id, home-sit where the accepted one has remote:scope.
  Result<std::string> id = library_.install_reusing(edited(manifest, {"catalogId"}, "\"home-sit\""),
                                                    assets, false, *local);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message(), "Catalog extension identity mismatch");
}

}  // namespace
}  // namespace local_content
