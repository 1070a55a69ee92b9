/*
 * Damages a library on disk, opens it again and checks the index that recovery or rebuilding
 * leaves. Each test first lets a Library create real files and rows and closes it by ending its
 * scope, then edits the files or the index directly. The next opening runs the repair, and the
 * rows are read through a separate Db connection. The cases cover interrupted installs, a
 * reservation id that is not a hash, and an index that has been overwritten.
 */
#include <gtest/gtest.h>

#include "local-content/install_test_fixture.h"
#include "local-content/install_test_support.h"
#include "local-content/snapshot.h"

namespace local_content {
namespace {

using namespace local_content::testing;
using model::testing::edited;

// The second opening is given no seed paths. The three objects come from different clips and take
// the three ways through settle.
TEST(Recovery, DropsReservationsAndSettlesStagedObjects) {
  TempDir dir;
  { Library library = open_library(dir.path(), seed_catalog_path(), seed_assets_path()); }
  Result<model::Catalog> catalog = model::parse_catalog(seed_bytes());
  ASSERT_TRUE(catalog.ok());
  // Three videos left 'staging': one whose file is in place, one whose file
  // never arrived and one whose file is damaged.
  const model::FileRecord& intact = catalog->clips[0].files[0];
  const model::FileRecord& absent = catalog->clips[1].files[0];
  const model::FileRecord& damaged = catalog->clips[2].files[0];
  const fs::path library = dir.path() / "library";
  // Both ids have the form of a hash, as recovery demands. Only the first gets a staging folder;
  // the second shows that a reservation without one is dropped as well.
  const std::string with_folder(64, 'a');
  const std::string without_folder(64, 'b');
  // A file inside makes the folder non-empty, so removing it has to be recursive.
  write_file(library / "staging" / with_folder / intact.sha256, "partial copy");
  fs::remove(library / object_path(absent.sha256, "mp4"));
  // The damaged file keeps its recorded length, so its size gives nothing away and only its
  // content differs.
  write_bytes(library / object_path(damaged.sha256, "mp4"), std::string(damaged.bytes, 'd'));
  {
    Db db(index_path(dir.path()));
    ASSERT_EQ(db.exec("INSERT INTO installs VALUES('" + with_folder + "',100),('" + without_folder +
                      "',200)"),
              "");
    // Clearing the fingerprint lets the later check prove that recovery computed it anew.
    ASSERT_EQ(db.exec("UPDATE blobs SET state='staging',fingerprint='' WHERE hash IN ('" +
                      intact.sha256 + "','" + absent.sha256 + "','" + damaged.sha256 + "')"),
              "");
  }

  { Library library = open_library(dir.path()); }
  Db db(index_path(dir.path()));
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM installs"), "0");
  EXPECT_FALSE(fs::exists(library / "staging" / with_folder));
  const auto state = [&](const std::string& hash) {
    return db.value("SELECT state,fingerprint FROM blobs WHERE hash='" + hash + "'");
  };
  EXPECT_EQ(state(intact.sha256),
            "ready|" + *files::fingerprint(library / object_path(intact.sha256, "mp4")));
  // Only the state changes for an absent file, so the fingerprint stays empty.
  EXPECT_EQ(state(absent.sha256), "missing|");
  EXPECT_EQ(state(damaged.sha256), "staging|");
  // The totals must follow the state changes: objects now missing or still staging no longer
  // count. The inner SELECT gives one value because the seed is the only catalog.
  EXPECT_EQ(db.value("SELECT used,objects FROM totals"),
            db.value("SELECT SUM(bytes)+(SELECT bytes FROM catalogs),COUNT(*) FROM blobs WHERE "
                     "state='ready'"));
}

// Recovery joins each id to the staging folder and removes the result. The hash check comes before
// that, so this id makes opening fail and no path is built from it.
TEST(Recovery, RefusesAReservationThatIsNotAHash) {
  TempDir dir;
  { Library library = open_library(dir.path()); }
  {
    Db db(index_path(dir.path()));
    ASSERT_EQ(db.exec("INSERT INTO installs VALUES('../../elsewhere',1)"), "");
  }
  Result<Library> opened = Library::open(dir.path().string(), "", "");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "Invalid SHA-256");
}

// A library whose index is lost, with an intact seed, a catalog that lost a
// video, one that lost a clip manifest and catalog files that cannot be used
// at all: the intact catalogs come back, the seed active.
TEST(Rebuild, RestoresIntactCatalogsFromTheFilesOnDisk) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path library = root / "library";
  const fs::path assets = dir.path() / "assets";
  std::string intact_id, lost_video_id, lost_manifest_id;
  model::Catalog lost_video, lost_manifest;
  {
    Library opened = open_library(root, seed_catalog_path(), seed_assets_path());
    // ASSERT_TRUE needs a function that returns void, so the id and the parsed catalog come back
    // through the parameters.
    const auto install = [&](uint64_t seed, std::string& id, model::Catalog* parsed) {
      const std::string manifest = generate_catalog(
          assets, {.catalog_id = "generated-" + std::to_string(seed), .seed = seed});
      Result<std::string> installed = opened.install(manifest, assets, true);
      ASSERT_TRUE(installed.ok());
      id = *installed;
      if (parsed != nullptr) *parsed = *model::parse_catalog(manifest);
    };
    install(1, intact_id, nullptr);
    install(2, lost_video_id, &lost_video);
    install(3, lost_manifest_id, &lost_manifest);
  }
  // The objects of a clip are checked in the order manifest, video, poster. The lost video stops
  // its own clip before the poster, but the next clip is still examined, which is why a second
  // clip's video is watched too.
  const model::FileRecord& video = lost_video.clips[1].files[0];
  const model::FileRecord& poster = lost_video.clips[1].files[1];
  const model::FileRecord& kept = lost_video.clips[2].files[0];
  fs::remove(library / object_path(video.sha256, "mp4"));
  // Losing the first clip's manifest ends the restoring of that catalog before it marks a single
  // object.
  fs::remove(library / object_path(lost_manifest.clips[0].manifest_sha256, "json"));

  // Catalog files that cannot be read, parsed or described.
  fs::create_directory(library / "catalogs" / "unreadable.json");
  write_bytes(library / "catalogs" / "garbage.json", "{\"schema\":");
  Result<model::Catalog> seed = model::parse_catalog(seed_bytes());
  ASSERT_TRUE(seed.ok());
  write_bytes(library / "catalogs" / "undescribable.json",
              edited(seed_bytes(), {"clips", "0", "files", "1", "sha256"},
                     "\"" + std::string(64, 'f') + "\""));
  // Stray entries among the objects.
  const fs::path notes = library / "objects" / "ab" / "notes.txt";
  write_file(notes, "not an object");
  // The link is named like a hash, so only its file type can keep it out of the index.
  fs::create_symlink(notes, library / "objects" / "ab" / (std::string(64, 'a') + ".bin"));
  // A damaged file with the same name stem as an intact object: whichever
  // is listed first, the object's row ends up describing the intact file.
  const model::FileRecord& seed_video = seed->clips[0].files[0];
  // Both files map to the same key. The first one listed gets the quarantine row, and restoring
  // the seed then overwrites its path and size.
  write_bytes(library / object_path(seed_video.sha256, "bin"), "short");

  write_bytes(index_path(root), "this is not an index");
  // The side files of SQLite go as well, so that nothing of the old index is left beside the
  // overwritten one.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(index_path(root).string() + suffix);

  Library rebuilt = open_library(root, seed_catalog_path(), seed_assets_path());
  Db db(index_path(root));
  // Exactly two rows may come back. Sorting by active puts the seed first and makes the comparison
  // independent of the listing order.
  EXPECT_EQ(db.rows("SELECT id,active,pin FROM catalogs ORDER BY active DESC"),
            (std::vector<std::string>{files::digest(seed_bytes()) + "|1|1", intact_id + "|0|0"}));
  const auto state = [&](const std::string& hash) {
    return db.value("SELECT state FROM blobs WHERE hash='" + hash + "'");
  };
  // No row yields an empty text: the video was gone before its folder was indexed.
  EXPECT_EQ(state(video.sha256), "");
  EXPECT_EQ(state(poster.sha256), "quarantine");  // after the lost video, in the same clip
  EXPECT_EQ(state(kept.sha256), "ready");         // a later clip of that catalog
  EXPECT_EQ(state(lost_manifest.clips[1].files[0].sha256), "quarantine");
  EXPECT_EQ(db.value("SELECT path,bytes FROM blobs WHERE hash='" + seed_video.sha256 + "'"),
            object_path(seed_video.sha256, "mp4") + "|" + std::to_string(seed_video.bytes));
  // The name "notes" is not a hash, so the key is built from the digest of the full path, which
  // must be spelled here as the library spells it.
  EXPECT_EQ(db.value("SELECT state,recoverable FROM blobs WHERE hash='orphan:" +
                     files::digest(notes.string()) + "'"),
            "quarantine|0");
  EXPECT_EQ(state(std::string(64, 'a')), "");  // the symbolic link
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM blobs WHERE recoverable=1"), "0");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM installs"), "0");

  // Rows alone do not prove that a catalog can be used, so the active and the other restored one
  // are both loaded.
  Result<model::Snapshot> active = rebuilt.snapshot();
  ASSERT_TRUE(active.ok()) << active.error().message();
  EXPECT_EQ(active->source, "home-sit");
  EXPECT_TRUE(rebuilt.snapshot_for(intact_id, "").ok());
  expect_consistent(root);
}

}  // namespace
}  // namespace local_content
