/*
 * Runs open_database against index files in many starting states and inspects the result through a
 * separate SQLite connection, Db. The tests build a file in a temporary folder, open and close it
 * with the library, then compare its version, its schema and its rows with expected text. An empty
 * string from Db::exec stands for success, and a failure gives SQLite's message, so errors are
 * compared as plain strings. Connections are closed before files are listed or read as bytes,
 * because a live write-ahead log keeps part of the content in side files.
 */
#include "local-content/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>

#include "local-content/library_test_support.h"

namespace local_content::schema {
namespace {

namespace fs = std::filesystem;
using testing::Db;
using testing::entries;
using testing::fixture_path;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// The index of the current version as PRAGMA table_info, foreign_key_list,
// index_list and index_info see it, and its triggers.
constexpr const char* kCurrentSchema = R"(table blobs
  hash|TEXT|0|NULL|1
  bytes|INTEGER|1|NULL|0
  path|TEXT|1|NULL|0
  state|TEXT|1|NULL|0
  fingerprint|TEXT|1|''|0
  accessed|INTEGER|1|NULL|0
  recoverable|INTEGER|1|1|0
  index blob_gc unique=0 origin=c partial=1 (accessed,hash)
  index sqlite_autoindex_blobs_1 unique=1 origin=pk partial=0 (hash)
table catalogs
  id|TEXT|0|NULL|1
  source|TEXT|1|NULL|0
  figure|INTEGER|1|NULL|0
  revision|TEXT|1|NULL|0
  bytes|INTEGER|1|NULL|0
  pin|INTEGER|1|0|0
  active|INTEGER|1|0|0
  recoverable|INTEGER|1|1|0
  index catalog_pin unique=0 origin=c partial=1 (pin,id)
  index catalog_remote unique=0 origin=c partial=0 (source,revision)
  index one_active unique=0 origin=c partial=1 (active)
  index sqlite_autoindex_catalogs_1 unique=1 origin=pk partial=0 (id)
table clips
  catalog|TEXT|0|NULL|1
  asset|TEXT|1|NULL|2
  video|TEXT|1|NULL|0
  pose|TEXT|1|NULL|0
  kind|TEXT|1|NULL|0
  descriptor|TEXT|1|NULL|0
  ordinal|INTEGER|1|NULL|0
  references catalog -> catalogs(id)
  index clip_order unique=0 origin=c partial=0 (catalog,ordinal)
  index clip_pose unique=0 origin=c partial=0 (catalog,pose,kind)
  index clip_video unique=0 origin=c partial=0 (catalog,video)
  index sqlite_autoindex_clips_1 unique=1 origin=pk partial=0 (catalog,asset)
table installs
  id|TEXT|0|NULL|1
  reserved|INTEGER|1|NULL|0
  index sqlite_autoindex_installs_1 unique=1 origin=pk partial=0 (id)
table refs
  catalog|TEXT|1|NULL|1
  asset|TEXT|1|NULL|2
  hash|TEXT|1|NULL|3
  references catalog -> catalogs(id)
  references hash -> blobs(hash)
  index ref_blob unique=0 origin=c partial=0 (hash,catalog)
  index sqlite_autoindex_refs_1 unique=1 origin=pk partial=0 (catalog,asset,hash)
table remote_catalogs
  scope|TEXT|0|NULL|1
  account|INTEGER|1|NULL|0
  character|INTEGER|1|NULL|0
  environment|TEXT|1|NULL|0
  figure|INTEGER|1|NULL|0
  scene|TEXT|1|NULL|0
  revision|TEXT|1|NULL|0
  descriptor|TEXT|1|NULL|0
  accessed|INTEGER|1|NULL|0
  index remote_account unique=0 origin=c partial=0 (account,character,accessed)
  index sqlite_autoindex_remote_catalogs_1 unique=1 origin=pk partial=0 (scope)
table remote_objects
  hash|TEXT|0|NULL|1
  references hash -> blobs(hash)
  index sqlite_autoindex_remote_objects_1 unique=1 origin=pk partial=0 (hash)
table totals
  id|INTEGER|0|NULL|1
  used|INTEGER|1|0|0
  objects|INTEGER|1|0|0
trigger blob_delete on blobs
trigger blob_insert on blobs
trigger blob_update on blobs
trigger catalog_delete on catalogs
trigger catalog_insert on catalogs
trigger catalog_update on catalogs
)";

// Renders the schema in the layout of kCurrentSchema, so one string comparison covers it. A
// trigger contributes its name and table and a partial index just a flag; what the trigger bodies
// do is left to the totals test.
std::string describe_schema(Db& db) {
  std::string out;
  // Tables, indexes and triggers are sorted by name, so the text does not depend on the order in
  // which migration steps created them.
  for (const std::string& table :
       db.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    out += "table " + table + "\n";
    // "notnull" is quoted because it is an SQLite keyword. The last column is the place in the
    // primary key, counted from 1, with 0 for a column outside it: refs shows 1, 2 and 3 for
    // catalog, asset and hash.
    for (const std::string& column :
         db.rows("SELECT name,type,\"notnull\",dflt_value,pk FROM pragma_table_info('" + table +
                 "') ORDER BY cid")) {
      out += "  " + column + "\n";
    }
    for (const std::string& key :
         db.rows("SELECT \"from\"||' -> '||\"table\"||'('||\"to\"||')' FROM "
                 "pragma_foreign_key_list('" +
                 table + "') ORDER BY \"from\"")) {
      out += "  references " + key + "\n";
    }
    for (const std::string& index :
         db.rows("SELECT name||' unique='||\"unique\"||' origin='||origin||' partial='||partial "
                 "FROM pragma_index_list('" +
                 table + "') ORDER BY name")) {
      // The row begins with the index name, so cutting at the first space recovers it: "blob_gc
      // unique=0 origin=c partial=1" gives "blob_gc".
      std::string name = index.substr(0, index.find(' '));
      // The inner query sorts by seqno before group_concat joins the names, since column order is
      // part of what an index means: (accessed,hash) is not (hash,accessed).
      std::string columns =
          db.value("SELECT group_concat(name) FROM (SELECT name FROM pragma_index_info('" + name +
                   "') ORDER BY seqno)");
      out += "  index " + index + " (" + columns + ")\n";
    }
  }
  for (const std::string& trigger : db.rows(
           "SELECT name||' on '||tbl_name FROM sqlite_master WHERE type='trigger' ORDER BY name")) {
    out += "trigger " + trigger + "\n";
  }
  return out;
}

// Everything an index holds: its version, its schema text and every row.
std::string dump(const fs::path& path) {
  Db db(path);
  std::string out = "version " + db.value("PRAGMA user_version") + "\n";
  // Indexes that SQLite makes itself for a primary key have no SQL text; ifnull turns that NULL
  // into an empty string, as joining with NULL would lose the whole entry.
  for (const std::string& entry :
       db.rows("SELECT type||' '||name||' '||ifnull(sql,'') FROM sqlite_master ORDER BY name")) {
    out += entry + "\n";
  }
  for (const std::string& table :
       db.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    for (const std::string& row : db.rows("SELECT * FROM \"" + table + "\"")) {
      out += table + ": " + row + "\n";
    }
  }
  return out;
}

// Runs a fixture script on the index, creating the file if there is none. index-v2.sql is run here
// only on top of index-v1.sql. A failed ASSERT leaves just this helper; the calling test goes on.
void run_script(const fs::path& index, const std::string& name) {
  Db db(index);
  ASSERT_EQ(db.exec(read_bytes(fixture_path(name))), "");
}

// Reads the version through a connection of its own, so the answer is what was committed to the
// file and not the state of some open transaction.
int64_t user_version(const fs::path& index) {
  Db db(index);
  return std::stoll(db.value("PRAGMA user_version"));
}

// Googletest builds a new fixture object for each test, so every test, and every parameter of a
// parameterised one, starts with its own folder and no index.
class SchemaTest : public ::testing::Test {
 protected:
  fs::path index() const { return dir_.path() / "index.sqlite"; }

  // Opens the index and closes it again, expecting success.
  void open_and_close() {
    // The connection is owned by this local result and closes when the helper returns. Callers
    // rely on that to list the folder or open their own connection without the library's still
    // being there.
    auto opened = open_database(index());
    ASSERT_TRUE(opened.ok()) << opened.error().error.message();
  }

  TempDir dir_;
};

// One starting state for the migration test: make puts the index at the given path into that
// state, or leaves it absent. The name becomes part of the test name, so it must be unique and
// purely alphanumeric.
struct MigrationCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  // The backup the migration leaves beside the index, if any.
  const char* backup;
};

class Migration : public SchemaTest, public ::testing::WithParamInterface<MigrationCase> {};

// Whatever the starting state, the index must end at the same schema, in WAL mode, with its totals
// unchanged and the old content readable in the backup.
TEST_P(Migration, ReachesCurrentSchemaKeepingContentAndBacksUpTheOldIndex) {
  const MigrationCase& c = GetParam();
  c.make(index());
  std::string before;
  std::string totals_before;
  // The check matters for the NoFile case: opening a Db on a missing path would create the file
  // and spoil the starting state.
  if (fs::exists(index())) {
    before = dump(index());
    // An index at version 0 has no totals table to query. The string then stays empty, and the
    // comparison further down is skipped.
    if (user_version(index()) > 0) totals_before = Db(index()).value("SELECT * FROM totals");
  }

  open_and_close();

  // The folder is listed before the test opens its own connection, because an open WAL connection
  // brings -wal and -shm files with it. The exact set also shows that a migration over several
  // steps leaves one backup: starting from version 1 leaves the v1 copy and none for version 2.
  std::set<std::string> expected_files = {"index.sqlite"};
  if (*c.backup != '\0') expected_files.insert(c.backup);
  EXPECT_EQ(entries(dir_.path()), expected_files);
  Db db(index());
  // This literal, kCurrentSchema and the version 4 in the newer-index test all follow kVersion and
  // have to change with it.
  EXPECT_EQ(db.value("PRAGMA user_version"), "3");
  EXPECT_EQ(describe_schema(db), kCurrentSchema);
  EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
  if (!totals_before.empty()) {
    EXPECT_EQ(db.value("SELECT * FROM totals"), totals_before);
  }
  // The backup must equal the old index in version, schema text and rows. For the stale-backup
  // case this also proves that the earlier file of that name was replaced, since "not a database"
  // could not be dumped at all.
  if (*c.backup != '\0') {
    EXPECT_EQ(dump(dir_.path() / c.backup), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FromEveryVersion, Migration,
    ::testing::Values(
        MigrationCase{"NoFile", [](const fs::path&) {}, ""},
        MigrationCase{"EmptyFile", [](const fs::path& index) { write_bytes(index, ""); }, ""},
        MigrationCase{"VersionZeroWithContent",
                      [](const fs::path& index) {
                        // Creating and dropping a table leaves a file with pages in it but no
                        // tables and user_version 0. Unlike the zero-length file it counts as
                        // non-empty, so a backup is expected, under a name without a version.
                        Db db(index);
                        // A page was written but no step ever finished.
                        ASSERT_EQ(db.exec("CREATE TABLE scratch(x); DROP TABLE scratch;"), "");
                      },
                      "index.migration-backup.sqlite"},
        MigrationCase{"VersionOne",
                      [](const fs::path& index) { run_script(index, "index-v1.sql"); },
                      "index.migration-v1-backup.sqlite"},
        MigrationCase{"VersionOneOverAStaleBackup",
                      [](const fs::path& index) {
                        run_script(index, "index-v1.sql");
                        // replace_extension swaps ".sqlite" for the longer ending, so index.sqlite
                        // becomes index.migration-v1-backup.sqlite, the very name the migration
                        // will want.
                        write_bytes(fs::path(index).replace_extension("migration-v1-backup.sqlite"),
                                    "not a database");
                      },
                      "index.migration-v1-backup.sqlite"},
        MigrationCase{"VersionTwo",
                      [](const fs::path& index) {
                        run_script(index, "index-v1.sql");
                        run_script(index, "index-v2.sql");
                      },
                      "index.migration-v2-backup.sqlite"},
        MigrationCase{"VersionThree",
                      [](const fs::path& index) {
                        // The library itself makes the current version here. The test then opens
                        // it a second time, when no step is due and no backup may appear.
                        auto opened = open_database(index);
                        ASSERT_TRUE(opened.ok());
                      },
                      ""}),
    [](const ::testing::TestParamInfo<MigrationCase>& info) { return info.param.name; });

// The row reads id 1, used 0, objects 0. The CHECK on id keeps it the only row, which lets the
// other tests select from totals without a condition.
TEST_F(SchemaTest, NewIndexHasOneEmptyTotalsRow) {
  open_and_close();
  Db db(index());
  EXPECT_EQ(db.rows("SELECT * FROM totals"), std::vector<std::string>{"1|0|0"});
  EXPECT_EQ(db.exec("INSERT INTO totals(id) VALUES(2)"), "CHECK constraint failed: id=1");
}

// The version 1 script already holds one active catalog, so the same INSERT breaks the unique
// index one_active before the migration and succeeds after it, giving a count of 2.
TEST_F(SchemaTest, SeveralCatalogsMayBeActiveOnlyFromVersionThree) {
  run_script(index(), "index-v1.sql");
  const std::string second_active =
      "INSERT INTO catalogs(id,source,figure,revision,bytes,active) VALUES('x','seed',1,'r',0,1)";
  {
    // The attempt runs in a transaction that is rolled back, so the index is migrated exactly as
    // the script left it. The enclosing block ends this connection before the library opens the
    // file.
    Db db(index());
    ASSERT_EQ(db.exec("BEGIN"), "");
    EXPECT_EQ(db.exec(second_active), "UNIQUE constraint failed: catalogs.active");
    ASSERT_EQ(db.exec("ROLLBACK"), "");
  }
  open_and_close();
  Db db(index());
  EXPECT_EQ(db.exec(second_active), "");
  EXPECT_EQ(db.value("SELECT count(*) FROM catalogs WHERE active=1"), "2");
}

// Each statement runs on its own; "totals" must equal the sums after each.
TEST_F(SchemaTest, TriggersKeepTotalsEqualToCountedObjectsAndCatalogs) {
  open_and_close();
  Db db(index());
  struct Step {
    const char* sql;
    const char* totals;  // used|objects
  };
  // The steps build on each other, so their order matters. With a at 10, b at 20 and c at 40 all
  // counted, the total is 70|3. Resizing b to 25 gives 75|3, and marking it missing gives 50|2.
  // From then on, neither resizing b to 1000 nor deleting it may change anything.
  const Step steps[] = {
      {"INSERT INTO blobs(hash,bytes,path,state,accessed) VALUES('a',10,'p','staging',0)", "0|0"},
      {"INSERT INTO blobs(hash,bytes,path,state,accessed) VALUES('b',20,'p','ready',0)", "20|1"},
      {"INSERT INTO blobs(hash,bytes,path,state,accessed) VALUES('c',40,'p','quarantine',0)",
       "60|2"},
      {"UPDATE blobs SET state='ready' WHERE hash='a'", "70|3"},
      {"UPDATE blobs SET state='deleting' WHERE hash='b'", "70|3"},
      {"UPDATE blobs SET bytes=25 WHERE hash='b'", "75|3"},
      {"UPDATE blobs SET state='missing' WHERE hash='b'", "50|2"},
      {"UPDATE blobs SET bytes=1000 WHERE hash='b'", "50|2"},
      {"DELETE FROM blobs WHERE hash='b'", "50|2"},
      {"DELETE FROM blobs WHERE hash='c'", "10|1"},
      {"INSERT INTO catalogs(id,source,figure,revision,bytes) VALUES('k','seed',1,'r',7)", "17|1"},
      {"UPDATE catalogs SET bytes=9 WHERE id='k'", "19|1"},
      {"UPDATE catalogs SET pin=1 WHERE id='k'", "19|1"},
      {"DELETE FROM catalogs WHERE id='k'", "10|1"},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(db.exec(step.sql), "") << step.sql;
    EXPECT_EQ(db.value("SELECT used||'|'||objects FROM totals"), step.totals) << step.sql;
  }
}

// One way to make a migration step fail: make prepares an index that clashes with that step, and
// kept_version is the version that must remain afterwards.
struct FailedStepCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* error;
  int kept_version;
};

class FailedStep : public SchemaTest, public ::testing::WithParamInterface<FailedStepCase> {};

// A clash with the schema is an ordinary SQL error, so corrupt() must be false. The version is
// read afresh from the file, to show that the failed step rolled back without undoing the steps
// before it.
TEST_P(FailedStep, KeepsTheVersionOfTheLastStepThatCommitted) {
  const FailedStepCase& c = GetParam();
  c.make(index());
  auto opened = open_database(index());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().error.message(), c.error);
  EXPECT_FALSE(opened.error().corrupt());
  EXPECT_EQ(user_version(index()), c.kept_version);
}

INSTANTIATE_TEST_SUITE_P(
    Migration, FailedStep,
    ::testing::Values(FailedStepCase{"SecondStepAfterFirst",
                                     [](const fs::path& index) {
                                       // The file is still at version 0, and the first step does
                                       // not touch this table name. That step commits version 1,
                                       // then the second fails on creating remote_catalogs.
                                       Db db(index);
                                       ASSERT_EQ(db.exec("CREATE TABLE remote_catalogs(x)"), "");
                                     },
                                     "table remote_catalogs already exists", 1},
                      FailedStepCase{"SecondStepFromVersionOne",
                                     [](const fs::path& index) {
                                       run_script(index, "index-v1.sql");
                                       Db db(index);
                                       ASSERT_EQ(db.exec("CREATE TABLE remote_objects(x)"), "");
                                     },
                                     "table remote_objects already exists", 1},
                      FailedStepCase{"ThirdStep",
                                     [](const fs::path& index) {
                                       run_script(index, "index-v1.sql");
                                       run_script(index, "index-v2.sql");
                                       Db db(index);
                                       // The third step drops one_active itself; with the index
                                       // already gone it fails, and version 2 stays.
                                       ASSERT_EQ(db.exec("DROP INDEX one_active"), "");
                                     },
                                     "no such index: one_active", 2}),
    [](const ::testing::TestParamInfo<FailedStepCase>& info) { return info.param.name; });

// Every file of the folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : entries(folder)) files[name] = read_bytes(folder / name);
  return files;
}

// Comparing the whole folder byte by byte also catches a backup, a leftover log file or a changed
// journal mode, which SQLite records in the database header.
TEST_F(SchemaTest, RefusesNewerIndexWithoutChangingAnything) {
  for (const char* journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    // Each round needs an empty folder, or the second would find the catalogs table of the first
    // and CREATE TABLE would fail.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    {
      Db db(index());
      ASSERT_EQ(db.exec(std::string("PRAGMA journal_mode=") + journal +
                        "; CREATE TABLE catalogs(id TEXT PRIMARY KEY); "
                        "INSERT INTO catalogs VALUES('x'); PRAGMA user_version=4;"),
                "");
    }
    std::map<std::string, std::string> before = snapshot(dir_.path());

    auto opened = open_database(index());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().error.message(),
              "Invalid parameter name: Database is newer than this application");
    EXPECT_FALSE(opened.error().corrupt());
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

// One file is a real index cut in half, the other has no SQLite header at all; corrupt() must hold
// for both.
TEST_F(SchemaTest, ReportsCorruptAndForeignFilesAsCorrupt) {
  open_and_close();
  {
    Db db(index());
    // Fills the index with 2000 rows of 64 hex digits each, about 128 KB of text, so that cutting
    // the file in half loses many whole pages.
    ASSERT_EQ(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                      "INSERT INTO installs SELECT hex(randomblob(32)),i FROM n"),
              "");
  }
  // The bytes are read after the connection above has closed, which moves the log into the main
  // file. The size check would notice if the rows were still missing from it.
  std::string index_bytes = read_bytes(index());
  ASSERT_GT(index_bytes.size(), 16384u);
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", index_bytes.substr(0, index_bytes.size() / 2)},
      {"garbage", std::string(8192, '\x5a')},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write_bytes(index(), bytes);
    auto opened = open_database(index());
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().corrupt()) << opened.error().error.message();
  }
}

}  // namespace
}  // namespace local_content::schema
