/*
 * Drives a real library on disk through leases, repairs, access-time flushes and statistics, and
 * compares what it returns with the rows of its index and the files of its store. Most cases start
 * from the fixture, which opens a library from the offline seed and keeps a second connection to
 * the same index, so a test can read rows or alter them behind the library's back. A typical test
 * damages a file or row, acquires a clip, then checks the result, the claims held in memory and
 * the index together. Time and free space come from replaceable functions, so limits are tested
 * exactly at their edges without waiting or filling a disk.
 */
#include "local-content/maintenance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "local-content/maintenance_test_support.h"
#include "local-content/snapshot.h"
#include "local-content/space.h"

namespace local_content {
namespace {

using namespace local_content::testing;
using model::testing::edited;
using std::chrono::seconds;

// A library opened with the offline seed fixture, which installs and
// activates it: sit-idle (a loop), sit-bark (a loop with an audio track) and
// sit-stand (a transition); the two loops share their poster.
class SeedLibrary : public ::testing::Test {
 protected:
  std::string asset(size_t clip) const { return asset_id(seed_.clips.at(clip)); }
  // Parses the descriptor as the index holds it now, so an edit made with store_descriptor shows
  // up here while seed_ keeps the original.
  model::Descriptor stored_descriptor(size_t clip) {
    return *model::parse_stored_descriptor(
        db_.value("SELECT descriptor FROM clips WHERE catalog=" + sql_text(id_) +
                  " AND asset=" + sql_text(asset(clip))));
  }
  // An ASSERT in a helper ends only the helper; the test that called it goes on with the
  // descriptor unchanged.
  void store_descriptor(size_t clip, const std::string& text) {
    ASSERT_EQ(db_.exec("UPDATE clips SET descriptor=" + sql_text(text) +
                       " WHERE catalog=" + sql_text(id_) + " AND asset=" + sql_text(asset(clip))),
              "");
  }
  fs::path file_of(const std::string& hash) { return object_file(db_, dir_.path(), hash); }
  std::string accessed_of(const std::string& hash) {
    return db_.value("SELECT accessed FROM blobs WHERE hash=" + sql_text(hash));
  }

  // Declared first because the library and the index connection are built from its path; members
  // are destroyed in reverse, so both are closed before the directory object goes.
  TempDir dir_;
  Library library_ = open_library(dir_.path(), seed_catalog_path(), seed_assets_path());
  model::Catalog seed_ = *model::parse_catalog(seed_bytes());
  // The catalog's id is the digest of its exact bytes, so it is computed from the raw seed text
  // and not from the parsed catalog.
  std::string id_ = files::digest(seed_bytes());
  // A connection separate from the library's own, opened after the library. It sees only what the
  // library has committed.
  Db db_{index_path(dir_.path())};
};

TEST_F(SeedLibrary, SixtyFifthLeaseIsRefusedUntilOneIsReleased) {
  // Lease ids count up from 1, and leasing the same clip again gives a new lease each time instead
  // of sharing one.
  for (uint64_t expected = 1; expected <= 64; ++expected) {
    Result<model::Resolved> leased = library_.acquire(id_, asset(0));
    ASSERT_TRUE(leased.ok()) << leased.error().message();
    EXPECT_EQ(leased->lease, expected);
  }
  // Refused before the index is asked about the clip.
  Result<model::Resolved> refused = library_.acquire(id_, "no such clip");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Too many native resource leases");

  library_.release(1000);  // never issued
  // Only the first release of 7 has an effect. The unknown id and the repeated one are ignored,
  // which leaves 64 - 1 = 63 leases.
  library_.release(7);
  library_.release(7);
  EXPECT_EQ(library_.claims().leases.size(), 63u);
  Result<model::Resolved> next = library_.acquire(id_, asset(0));
  ASSERT_TRUE(next.ok()) << next.error().message();
  // A released id is not handed out again, and the refused call used none up: after 64 comes 65,
  // although 7 is free. A late second release of an old id therefore cannot end somebody else's
  // lease.
  EXPECT_EQ(next->lease, 65u);
  // 64 leases of one clip protect its three objects.
  EXPECT_EQ(library_.stats()->leased_objects, 3u);
}

TEST_F(SeedLibrary, UnknownClipOrObjectFailsWithTheNoRowError) {
  Result<model::Resolved> unknown = library_.acquire(id_, "sit-idle:left:0");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "Query returned no rows");

  // With foreign keys off on this connection the object row can go while the clip still names it.
  // The clip is then found, and the lookup of its manifest object is what fails.
  ASSERT_EQ(db_.exec("PRAGMA foreign_keys=OFF; DELETE FROM blobs WHERE hash=" +
                     sql_text(stored_descriptor(0).manifest_hash)),
            "");
  Result<model::Resolved> orphan = library_.acquire(id_, asset(0));
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().message(), "Query returned no rows");
  // Neither failure may leave a lease behind, since the caller got no id to release it with.
  EXPECT_TRUE(library_.claims().leases.empty());
}

TEST(Resolved, PathsAreBuiltFromTheRootAsGivenAndWrittenInKeyOrder) {
  TempDir dir;
  // The "." component is there to be kept: normalizing the root would turn sub/./root into
  // sub/root and fail the search for the unchanged text below.
  const fs::path root = dir.path() / "sub" / "." / "root";
  Library library = open_library(root, seed_catalog_path(), seed_assets_path());
  const model::Catalog seed = *model::parse_catalog(seed_bytes());
  const std::string id = files::digest(seed_bytes());

  Result<model::Resolved> leased = library.acquire(id, asset_id(seed.clips[1]));
  ASSERT_TRUE(leased.ok()) << leased.error().message();
  const model::Descriptor& clip = leased->clip;
  // Builds the expected path from the root and the hash alone, without asking the index, so a
  // wrong location in a row would show.
  const auto object = [&](const std::string& hash, const char* extension) {
    return root / "library" / model::object_location(hash, extension);
  };
  EXPECT_EQ(leased->video_path, object(clip.video_hash, "mp4"));
  EXPECT_EQ(leased->poster_path, object(clip.poster_hash, "png"));
  ASSERT_TRUE(leased->audio_path.has_value());
  // The expected audio hash comes from the third file record of the seed clip; the object is
  // stored with the extension bin, whatever the file is called in the manifest.
  EXPECT_EQ(*leased->audio_path, object(seed.clips[1].files[2].sha256, "bin"));
  EXPECT_TRUE(leased->video_path.string().find("/sub/./root/library/") != std::string::npos);

  const Result<std::string> json = model::write_resolved(*leased);
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, "{\"clip\":" + model::write_descriptor(clip) + ",\"videoPath\":\"" +
                       leased->video_path.string() + "\",\"posterPath\":\"" +
                       leased->poster_path.string() + "\",\"audioPath\":\"" +
                       leased->audio_path->string() + "\",\"lease\":1}");

  // Without an audio track the key stays and its value is null, so a reader finds the same set of
  // keys for each clip.
  model::Resolved silent = *leased;
  silent.audio_path.reset();
  EXPECT_NE(model::write_resolved(silent)->find(",\"audioPath\":null,\"lease\":1}"),
            std::string::npos);
}

TEST(Resolved, PathThatIsNotUtf8FailsBeforeAnythingIsWritten) {
  // The byte 0xFF occurs in no valid UTF-8 sequence, yet a POSIX path may contain it.
  const fs::path bad = "/a/\xff.bin";
  const std::function<void(model::Resolved&)> spoil[] = {
      [&](model::Resolved& r) { r.video_path = bad; },
      [&](model::Resolved& r) { r.poster_path = bad; },
      [&](model::Resolved& r) { r.audio_path = bad; },
  };
  // One path is spoilt per round. The audio path is written last of the three, so an empty writer
  // in that round shows that the paths are checked before the first byte goes out.
  for (const auto& spoil_one : spoil) {
    model::Resolved resolved;
    resolved.video_path = "/a/video.mp4";
    resolved.poster_path = "/a/poster.png";
    resolved.audio_path = "/a/audio.bin";
    // The unspoilt value must be writable, or the failure below would not prove that the spoilt
    // path caused it.
    ASSERT_TRUE(model::write_resolved(resolved).ok());
    spoil_one(resolved);
    support::json::Writer out;
    Result<void> written = model::write_resolved(out, resolved);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(out.str(), "");
  }
}

// The audio path is found in steps: manifest.audio.file names an entry of manifest.files, and that
// entry's sha256 must be the hash of one of the clip's objects. A break at any step gives a lease
// without an audio path, not an error.
TEST_F(SeedLibrary, AudioPathNeedsAListedAudioFileWhoseHashIsAnObjectOfTheClip) {
  const model::Descriptor bark = stored_descriptor(1);
  const std::string original = model::write_descriptor(bark);
  const std::string audio_hash = seed_.clips[1].files[2].sha256;
  struct Case {
    const char* name;
    // The keys that lead to the edited value, from the outermost inwards.
    std::vector<std::string> path;
    // Raw JSON text, so a string carries its own quotes; nullopt takes the entry out.
    std::optional<std::string> replacement;
    // The object whose path the audio path is, if any.
    std::optional<std::string> audio;
  };
  const Case cases[] = {
      {"listed audio file", {"manifest", "audio", "file"}, "\"bark.m4a\"", audio_hash},
      {"no audio entry", {"manifest", "audio"}, std::nullopt, std::nullopt},
      {"audio file not a string", {"manifest", "audio", "file"}, "7", std::nullopt},
      {"audio file not in files", {"manifest", "audio", "file"}, "\"other.m4a\"", std::nullopt},
      {"audio hash not a string", {"manifest", "files", "bark.m4a", "sha256"}, "1", std::nullopt},
      {"audio hash of no object of the clip",
       {"manifest", "files", "bark.m4a", "sha256"},
       "\"" + std::string(64, 'a') + "\"",
       std::nullopt},
      {"audio hash of the video, found first",
       {"manifest", "files", "bark.m4a", "sha256"},
       "\"" + bark.video_hash + "\"",
       bark.video_hash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Edits the saved original each time, so the changes of earlier cases do not add up.
    store_descriptor(1, edited(original, c.path, c.replacement));
    Result<model::Resolved> leased = library_.acquire(id_, asset(1));
    ASSERT_TRUE(leased.ok()) << leased.error().message();
    if (c.audio) {
      ASSERT_TRUE(leased->audio_path.has_value());
      // For the last case this is the video's own file, with the video's extension, because the
      // first object with that hash supplies the path.
      EXPECT_EQ(*leased->audio_path, file_of(*c.audio));
    } else {
      EXPECT_FALSE(leased->audio_path.has_value());
    }
    library_.release(leased->lease);
  }
}

TEST_F(SeedLibrary, ObjectListKeepsVideoPosterAndManifestThenEachOtherFileOnce) {
  const model::Descriptor idle = stored_descriptor(0);
  // Makes the poster the same object as the video. The old poster file is still listed in the
  // manifest's files, so it now counts as one of the other files.
  store_descriptor(
      0, edited(model::write_descriptor(idle), {"posterHash"}, "\"" + idle.video_hash + "\""));
  Result<model::Resolved> leased = library_.acquire(id_, asset(0));
  ASSERT_TRUE(leased.ok()) << leased.error().message();
  EXPECT_EQ(leased->poster_path, leased->video_path);
  // The three leading places are kept even when they repeat a hash, so the video appears twice. Of
  // the manifest's files, the video is already listed and is skipped; the old poster is new and
  // comes fourth.
  EXPECT_EQ(library_.claims().leases.at(leased->lease),
            (std::vector<std::string>{idle.video_hash, idle.video_hash, idle.manifest_hash,
                                      idle.poster_hash}));
  // Four entries but three distinct hashes: statistics count objects, not list places.
  EXPECT_EQ(library_.stats()->leased_objects, 3u);
}

TEST_F(SeedLibrary, DamagedObjectIsRestoredFromTheSeedAndNamed) {
  const std::string video = stored_descriptor(0).video_hash;
  const fs::path file = file_of(video);
  const uint64_t bytes = seed_.clips[0].files[0].bytes;
  struct Case {
    std::function<void()> damage;
    std::string found;
  };
  // All cases damage the same file in turn, so each one relies on the repair made in the one
  // before.
  const Case cases[] = {
      {[&] { fs::remove(file); }, "missing"},
      {[&] { fs::resize_file(file, 10); }, "size 10 bytes, expected " + std::to_string(bytes)},
      {[&] {
         // Flipping one bit keeps the size, so only reading the whole content can find this
         // damage.
         std::string content = read_bytes(file);
         content[100] ^= 1;
         write_bytes(file, content);
       },
       "Object SHA-256 mismatch"},
      // A symbolic link to a good copy is not an object file of the store.
      {[&] {
         fs::remove(file);
         fs::create_symlink(fs::path(seed_assets_path()) / seed_.clips[0].files[0].path, file);
       },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    c.damage();
    Result<model::Resolved> leased = library_.acquire(id_, asset(0));
    ASSERT_TRUE(leased.ok()) << leased.error().message();
    // The two intact objects of the clip add no text: one damaged file gives exactly one entry.
    EXPECT_EQ(leased->repairs,
              (std::vector<std::string>{"Clip file " + file.string() + " is damaged: " + c.found +
                                        "; restored from the offline seed"}));
    EXPECT_EQ(leased->video_path, file);
    // For the link case this shows that the link itself was replaced by a regular file, not
    // written through to its target.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_TRUE(files::verify(file, video, seed_.clips[0].files[0].bytes).ok());
    // The row must carry the fingerprint of the new file; db_.value joins the two columns with
    // "|".
    EXPECT_EQ(db_.value("SELECT state,fingerprint FROM blobs WHERE hash=" + sql_text(video)),
              "ready|" + *files::fingerprint(file));
    // A finished repair leaves no reservation row, and its staged copy is gone from the staging
    // directory.
    EXPECT_EQ(db_.value("SELECT COUNT(*) FROM installs"), "0");
    EXPECT_TRUE(fs::is_empty(dir_.path() / "library" / "staging"));
    expect_totals_match_rows(db_);
    library_.release(leased->lease);
    Result<model::Resolved> again = library_.acquire(id_, asset(0));
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_TRUE(again->repairs.empty());
    library_.release(again->lease);
  }
}

TEST_F(SeedLibrary, ObjectTheSeedCannotSupplyIsLeftMissingOrQuarantined) {
  // A generated catalog's objects are not in the offline seed, so a damaged one has no source to
  // be restored from.
  const Installed other = install_generated(library_, dir_.path(), {});
  const model::Descriptor clip = *model::parse_stored_descriptor(db_.value(
      "SELECT descriptor FROM clips WHERE catalog=" + sql_text(other.id) + " AND ordinal=0"));
  const fs::path file = file_of(clip.poster_hash);
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* state;
  };
  // The order matters little to the files, as write_bytes creates the deleted poster anew, but it
  // takes the row from missing to quarantine.
  const Case cases[] = {
      {"deleted", [&] { fs::remove(file); }, "missing"},
      {"present but damaged", [&] { write_bytes(file, "not the poster"); }, "quarantine"},
  };
  // Runs parallel to the cases by index. The text "not the poster" is 14 bytes long, so the size
  // check already finds it.
  const std::string found[] = {
      "missing", "size 14 bytes, expected " +
                     db_.value("SELECT bytes FROM blobs WHERE hash=" + sql_text(clip.poster_hash))};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    c.damage();
    Result<model::Resolved> leased = library_.acquire(other.id, other.asset(0));
    ASSERT_FALSE(leased.ok());
    // The host is told the fixed text; a log also reads what the check found.
    EXPECT_EQ(leased.error().message(), "Missing resource is unavailable in offline seed");
    EXPECT_EQ(leased.error().described(), "Clip file " + file.string() +
                                              " is damaged: " + found[i] +
                                              "; Missing resource is unavailable in offline seed");
    // Nothing follows the "|": an object that could not be restored keeps no fingerprint, so no
    // later lease can accept it on that ground.
    EXPECT_EQ(
        db_.value("SELECT state,fingerprint FROM blobs WHERE hash=" + sql_text(clip.poster_hash)),
        std::string(c.state) + "|");
    EXPECT_TRUE(library_.claims().leases.empty());
    expect_totals_match_rows(db_);
  }
  // The video, earlier in the object list, was checked and counts as used.
  EXPECT_TRUE(library_.claims().touched.contains(clip.video_hash));
}

// test_space is a plain function that receives only a path, so the amount it reports has to come
// from outside it.
uint64_t available_for_test = 0;
Result<uint64_t> test_space(const std::filesystem::path&) { return available_for_test; }

TEST_F(SeedLibrary, RepairKeepsOneGibibyteFreeBesideTheObject) {
  const std::string video = stored_descriptor(0).video_hash;
  const uint64_t bytes = seed_.clips[0].files[0].bytes;
  const space::Query previous = space::replace_query(&test_space);
  struct Case {
    uint64_t available;
    const char* error;
    const char* state;
  };
  // The two sides of the limit: one byte short of the object plus the floor is refused, the exact
  // sum is enough.
  const Case cases[] = {
      {bytes + space::kFloor - 1, "Not enough space to repair resource", "missing"},
      {bytes + space::kFloor, nullptr, "ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    available_for_test = c.available;
    // In the second round the file is still missing from the refused repair; fs::remove then
    // returns false and does not throw.
    fs::remove(file_of(video));
    Result<model::Resolved> leased = library_.acquire(id_, asset(0));
    // EXPECT and not ASSERT, so that a mismatch does not leave the test before the previous space
    // query is put back.
    EXPECT_EQ(leased.ok(), c.error == nullptr);
    if (c.error != nullptr) {
      EXPECT_EQ(leased.error().message(), c.error);
      EXPECT_EQ(leased.error().described(),
                "Clip file " + file_of(video).string() + " is damaged: missing; " + c.error);
    }
    EXPECT_EQ(state_of(db_, video), c.state);
    // Refused before anything was reserved or staged.
    EXPECT_EQ(db_.value("SELECT COUNT(*) FROM installs"), "0");
    EXPECT_TRUE(fs::is_empty(dir_.path() / "library" / "staging"));
  }
  space::replace_query(previous);
}

// Opened without seed paths, the library has nothing to read a replacement from. The message is
// the plain system error, and the described text puts the finding about the clip file in front of
// it.
TEST(Repair, LibraryWithoutASeedReportsTheSeedReadError) {
  TempDir dir;
  Library library = open_library(dir.path());
  const Installed installed = install_generated(library, dir.path(), {});
  Db db(index_path(dir.path()));
  const std::string video = installed.catalog.clips[0].files[0].sha256;
  fs::remove(object_file(db, dir.path(), video));
  Result<model::Resolved> leased = library.acquire(installed.id, installed.asset(0));
  ASSERT_FALSE(leased.ok());
  EXPECT_EQ(leased.error().message(), Error::os(ENOENT).message());
  EXPECT_EQ(leased.error().described(), "Clip file " + object_file(db, dir.path(), video).string() +
                                            " is damaged: missing; " + Error::os(ENOENT).message());
  EXPECT_EQ(state_of(db, video), "missing");
}

TEST_F(SeedLibrary, InvalidatedClipIsReadInFullOnItsNextLease) {
  const model::Descriptor idle = stored_descriptor(0);
  const fs::path file = file_of(idle.video_hash);
  // Damage in place that the fingerprint cannot see: same file, same size,
  // same modification time.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Overwrites one byte in place, which keeps the inode and the size; only the modification time
    // changes, and that is put back next.
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Has to follow the write, which sets a new modification time. The call itself moves the
    // file's change time, so the lease below also depends on the fingerprint leaving that time
    // out.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  Result<model::Resolved> trusted = library_.acquire(id_, asset(0));
  ASSERT_TRUE(trusted.ok());
  // The lease succeeded although the content is wrong: a matching fingerprint is accepted without
  // reading the file, and nothing was repaired.
  EXPECT_FALSE(files::verify(file, idle.video_hash, seed_.clips[0].files[0].bytes).ok());

  ASSERT_TRUE(library_.invalidate(id_, asset(0)).ok());
  // Only the clip's own objects lose their fingerprints.
  const std::string stand_video = stored_descriptor(2).video_hash;
  EXPECT_EQ(db_.value("SELECT fingerprint FROM blobs WHERE hash=" + sql_text(idle.video_hash)), "");
  EXPECT_NE(db_.value("SELECT fingerprint FROM blobs WHERE hash=" + sql_text(stand_video)), "");

  Result<model::Resolved> verified = library_.acquire(id_, asset(0));
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  EXPECT_TRUE(files::verify(file, idle.video_hash, seed_.clips[0].files[0].bytes).ok());
  // The full check stored new fingerprints for all the clip's objects, the undamaged ones
  // included, so the next lease is quick again.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM blobs WHERE fingerprint=''"), "0");
}

TEST_F(SeedLibrary, UnforcedFlushWritesOnlyAfterThreeHundredSeconds) {
  FakeClock clock;
  const model::Descriptor idle = stored_descriptor(0);
  // Zero marks a row as not yet written, so any flushed access time stands out.
  ASSERT_EQ(db_.exec("UPDATE blobs SET accessed=0"), "");

  ASSERT_TRUE(library_.acquire(id_, asset(0)).ok());
  clock.advance(seconds(299));
  ASSERT_TRUE(library_.acquire(id_, asset(0)).ok());
  EXPECT_EQ(accessed_of(idle.video_hash), "0");
  // Touched hashes form a set: two leases of the clip leave three entries, not six.
  EXPECT_EQ(library_.claims().touched.size(), 3u);

  clock.advance(seconds(1));
  // Access times are compared with files::now(), while the fake clock only decides when a flush is
  // due.
  const uint64_t start = files::now();
  ASSERT_TRUE(library_.acquire(id_, asset(0)).ok());
  for (const std::string& hash : {idle.video_hash, idle.poster_hash, idle.manifest_hash}) {
    EXPECT_GE(std::stoull(accessed_of(hash)), start);
  }
  // The seed has nine objects: three each for idle and stand, and three more for bark, which
  // shares idle's poster. Writing idle's three leaves 6.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM blobs WHERE accessed=0"), "6");
  EXPECT_TRUE(library_.claims().touched.empty());

  // The interval starts again at the flush; a forced flush ignores it.
  ASSERT_EQ(db_.exec("UPDATE blobs SET accessed=0"), "");
  clock.advance(seconds(299));
  ASSERT_TRUE(library_.acquire(id_, asset(0)).ok());
  EXPECT_EQ(accessed_of(idle.video_hash), "0");
  ASSERT_TRUE(library_.flush(true).ok());
  EXPECT_GE(std::stoull(accessed_of(idle.video_hash)), start);
}

TEST_F(SeedLibrary, AcquireForcesTheFlushAtSixteenThousandThreeHundredEightyFourObjects) {
  FakeClock clock;
  const std::string video = stored_descriptor(0).video_hash;
  // Pending hashes without rows, as objects removed since they were used.
  struct Case {
    size_t pending;
    bool written;
  };
  // The lease adds its own three hashes before the limit is tested: 16380 + 3 = 16383 stays
  // pending, 16381 + 3 = 16384 is written. The clock stands still, so the interval plays no part.
  for (const Case c : {Case{16380, false}, Case{16381, true}}) {
    SCOPED_TRACE(c.pending);
    ASSERT_EQ(db_.exec("UPDATE blobs SET accessed=0"), "");
    // The first case ends with its hashes still pending; they would otherwise count towards the
    // second.
    library_.claims().touched.clear();
    for (size_t i = 0; i < c.pending; ++i) library_.claims().touched.insert(std::to_string(i));
    ASSERT_TRUE(library_.acquire(id_, asset(0)).ok());
    EXPECT_EQ(accessed_of(video) != "0", c.written);
    EXPECT_EQ(library_.claims().touched.empty(), c.written);
  }
}

TEST_F(SeedLibrary, FailedFlushWithdrawsItsLeaseAndKeepsTheTouchedObjects) {
  FakeClock clock;
  Result<model::Resolved> first = library_.acquire(id_, asset(0));
  ASSERT_TRUE(first.ok());
  // Makes each write of an access time fail inside SQLite, while other columns of the table can
  // still be updated.
  ASSERT_EQ(db_.exec("CREATE TRIGGER frozen BEFORE UPDATE OF accessed ON blobs BEGIN SELECT "
                     "RAISE(ABORT,'accessed frozen'); END"),
            "");
  const auto last_flush = library_.claims().last_flush;
  clock.advance(seconds(300));

  Result<model::Resolved> second = library_.acquire(id_, asset(1));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "accessed frozen");
  // Nobody learnt the second lease's id, so it must not stay.
  EXPECT_EQ(library_.claims().leases.size(), 1u);
  EXPECT_EQ(library_.stats()->leased_objects, 3u);
  // idle's three objects, and bark's video, manifest and audio track
  EXPECT_EQ(library_.claims().touched.size(), 6u);
  // A failed flush does not restart the interval, so the unforced flush below is due at once
  // without moving the clock.
  EXPECT_EQ(library_.claims().last_flush, last_flush);

  ASSERT_EQ(db_.exec("DROP TRIGGER frozen; UPDATE blobs SET accessed=0"), "");
  ASSERT_TRUE(library_.flush(false).ok());
  EXPECT_TRUE(library_.claims().touched.empty());
  // Six of the nine rows were written, including those touched by the withdrawn lease; the three
  // of stand were never used.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM blobs WHERE accessed=0"), "3");
}

TEST_F(SeedLibrary, CloseWritesPendingAccessTimesAndEmptiesTheLog) {
  ASSERT_EQ(db_.exec("UPDATE blobs SET accessed=0"), "");
  ASSERT_TRUE(library_.acquire(id_, asset(0)).ok());
  ASSERT_TRUE(library_.close().ok());
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM blobs WHERE accessed=0"), "6");
  // The fixture's connection is still open, so SQLite keeps the log file when the library closes.
  // Its size of 0 shows that the log was copied into the database and truncated.
  EXPECT_EQ(fs::file_size(index_path(dir_.path()).string() + "-wal"), 0u);
}

TEST(Stats, EmptyLibraryReportsOnlyItsBudget) {
  TempDir dir;
  Library library = open_library(dir.path());
  // The operand is 64 bits wide because 5 << 30 = 5368709120 does not fit in a 32-bit int.
  ASSERT_TRUE(library.set_budget(uint64_t{5} << 30).ok());
  Result<model::Stats> stats = library.stats();
  ASSERT_TRUE(stats.ok());
  EXPECT_EQ(*stats, (model::Stats{0, uint64_t{5} << 30, 0, 0, 0}));
  EXPECT_EQ(model::write_stats(*stats),
            "{\"usedBytes\":0,\"budgetBytes\":5368709120,\"pinnedBytes\":0,\"leasedObjects\":0,"
            "\"objects\":0}");
}

TEST(Stats, SumsCountedObjectsCatalogsReservationsAndRemoteTexts) {
  TempDir dir;
  Library library = open_library(dir.path());
  const Installed pinned = install_generated(library, dir.path(), {.seed = 1}, true);
  const Installed loose = install_generated(library, dir.path(), {.seed = 2});
  Db db(index_path(dir.path()));
  ASSERT_EQ(db.exec("INSERT INTO installs(id,reserved) VALUES('x',1000)"), "");
  // Counted in bytes, not characters.
  const std::string remote_text = "{\"scene\":\"h\xc3\xa9\"}";
  ASSERT_EQ(db.exec("INSERT INTO remote_catalogs VALUES('s',1,2,'prod',3,'home','1'," +
                    sql_text(remote_text) + ",0)"),
            "");
  // A missing object is not counted; a quarantined one is.
  const model::FileRecord gone = loose.catalog.clips[0].files[0];
  ASSERT_EQ(db.exec("UPDATE blobs SET state='missing' WHERE hash=" + sql_text(gone.sha256)), "");
  ASSERT_EQ(db.exec("UPDATE blobs SET state='quarantine' WHERE hash=" +
                    sql_text(loose.catalog.clips[1].files[0].sha256)),
            "");
  // Two leases of one clip protect the same three objects, which must be counted once.
  Result<model::Resolved> first = library.acquire(pinned.id, pinned.asset(0));
  Result<model::Resolved> second = library.acquire(pinned.id, pinned.asset(0));
  ASSERT_TRUE(first.ok() && second.ok());

  Result<model::Stats> stats = library.stats();
  ASSERT_TRUE(stats.ok()) << stats.error().message();
  const uint64_t pinned_total = first_install_bytes(pinned.manifest, pinned.assets);
  const uint64_t loose_total = first_install_bytes(loose.manifest, loose.assets);
  // Everything that takes or claims space is added up: both installs without the missing file, the
  // 1000 reserved bytes and the remote text.
  EXPECT_EQ(stats->used_bytes, pinned_total + loose_total - gone.bytes + 1000 + remote_text.size());
  EXPECT_EQ(stats->budget_bytes, library.config().budget_bytes);
  // Pinned bytes cover the objects of the pinned catalog but not the catalog's own text, which the
  // install total includes.
  EXPECT_EQ(stats->pinned_bytes, pinned_total - pinned.manifest.size());
  EXPECT_EQ(stats->leased_objects, 3u);
  // Only the missing object drops out; the quarantined one still occupies the disk and stays in
  // the count.
  EXPECT_EQ(stats->objects, pinned.objects().size() + loose.objects().size() - 1);
}

}  // namespace
}  // namespace local_content
