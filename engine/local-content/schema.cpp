#include "local-content/schema.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace local_content::schema {
namespace {

namespace fs = std::filesystem;
using OpenResult = support::Result<void, OpenError>;

// Version 0 to 1: the catalogs, their clips, the objects, the references
// between them, install reservations and the running totals.
constexpr const char* kStep1 =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE catalogs(id TEXT PRIMARY KEY,source TEXT NOT NULL,figure INTEGER NOT NULL,"
    "revision TEXT NOT NULL,bytes INTEGER NOT NULL,pin INTEGER NOT NULL DEFAULT 0,"
    "active INTEGER NOT NULL DEFAULT 0,recoverable INTEGER NOT NULL DEFAULT 1);"
    "CREATE UNIQUE INDEX one_active ON catalogs(active) WHERE active=1;"
    "CREATE INDEX catalog_pin ON catalogs(pin,id) WHERE pin=1;"
    "CREATE TABLE clips(catalog TEXT REFERENCES catalogs(id),asset TEXT NOT NULL,"
    "video TEXT NOT NULL,pose TEXT NOT NULL,kind TEXT NOT NULL,descriptor TEXT NOT NULL,"
    "ordinal INTEGER NOT NULL,PRIMARY KEY(catalog,asset));"
    "CREATE INDEX clip_pose ON clips(catalog,pose,kind);"
    "CREATE INDEX clip_video ON clips(catalog,video);"
    "CREATE INDEX clip_order ON clips(catalog,ordinal);"
    "CREATE TABLE blobs(hash TEXT PRIMARY KEY,bytes INTEGER NOT NULL,path TEXT NOT NULL,"
    "state TEXT NOT NULL,fingerprint TEXT NOT NULL DEFAULT '',accessed INTEGER NOT NULL,"
    "recoverable INTEGER NOT NULL DEFAULT 1);"
    "CREATE INDEX blob_gc ON blobs(accessed,hash) WHERE state IN ('ready','deleting') AND "
    "recoverable=1;"
    "CREATE TABLE refs(catalog TEXT NOT NULL REFERENCES catalogs(id),asset TEXT NOT NULL,"
    "hash TEXT NOT NULL REFERENCES blobs(hash),PRIMARY KEY(catalog,asset,hash));"
    "CREATE INDEX ref_blob ON refs(hash,catalog);"
    "CREATE TABLE installs(id TEXT PRIMARY KEY,reserved INTEGER NOT NULL);"
    "PRAGMA user_version=1;"
    "CREATE TABLE totals(id INTEGER PRIMARY KEY CHECK(id=1),used INTEGER NOT NULL DEFAULT 0,"
    "objects INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO totals(id) VALUES(1);"
    "CREATE TRIGGER blob_insert AFTER INSERT ON blobs "
    "WHEN NEW.state IN ('ready','deleting','quarantine') BEGIN "
    "UPDATE totals SET used=used+NEW.bytes,objects=objects+1 WHERE id=1; END;"
    "CREATE TRIGGER blob_update AFTER UPDATE OF state,bytes ON blobs BEGIN "
    "UPDATE totals SET "
    "used=used+(CASE WHEN NEW.state IN ('ready','deleting','quarantine') THEN NEW.bytes ELSE 0 END)"
    "-(CASE WHEN OLD.state IN ('ready','deleting','quarantine') THEN OLD.bytes ELSE 0 END),"
    "objects=objects+(CASE WHEN NEW.state IN ('ready','deleting','quarantine') THEN 1 ELSE 0 END)"
    "-(CASE WHEN OLD.state IN ('ready','deleting','quarantine') THEN 1 ELSE 0 END) "
    "WHERE id=1; END;"
    "CREATE TRIGGER blob_delete AFTER DELETE ON blobs "
    "WHEN OLD.state IN ('ready','deleting','quarantine') BEGIN "
    "UPDATE totals SET used=used-OLD.bytes,objects=objects-1 WHERE id=1; END;"
    "CREATE TRIGGER catalog_insert AFTER INSERT ON catalogs BEGIN "
    "UPDATE totals SET used=used+NEW.bytes WHERE id=1; END;"
    "CREATE TRIGGER catalog_delete AFTER DELETE ON catalogs BEGIN "
    "UPDATE totals SET used=used-OLD.bytes WHERE id=1; END;"
    "CREATE TRIGGER catalog_update AFTER UPDATE OF bytes ON catalogs BEGIN "
    "UPDATE totals SET used=used+NEW.bytes-OLD.bytes WHERE id=1; END;"
    "COMMIT;";

// Version 1 to 2: the cache of remote catalog descriptions.
constexpr const char* kStep2 =
    "BEGIN IMMEDIATE; "
    "CREATE TABLE remote_catalogs(scope TEXT PRIMARY KEY,account INTEGER NOT NULL,"
    "character INTEGER NOT NULL,environment TEXT NOT NULL,figure INTEGER NOT NULL,"
    "scene TEXT NOT NULL,revision TEXT NOT NULL,descriptor TEXT NOT NULL,"
    "accessed INTEGER NOT NULL);"
    "CREATE INDEX remote_account ON remote_catalogs(account,character,accessed);"
    "CREATE TABLE remote_objects(hash TEXT PRIMARY KEY REFERENCES blobs(hash));"
    " PRAGMA user_version=2; COMMIT;";

// Version 2 to 3: several catalogs may be active at once.
constexpr const char* kStep3 =
    "BEGIN IMMEDIATE; DROP INDEX one_active; CREATE INDEX one_active ON catalogs(active) WHERE "
    "active=1; PRAGMA user_version=3; COMMIT;";

// Foreign key enforcement belongs to the connection and has to be switched on at every open, while
// WAL mode is stored in the file. Neither can be changed inside a transaction, so these run
// outside the migration steps.
constexpr const char* kPragmas =
    "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
    "PRAGMA wal_autocheckpoint=1000;";
// Runs at every open. IF NOT EXISTS makes repeats harmless and lets the index appear without a new
// schema version.
constexpr const char* kRemoteIndex =
    "CREATE INDEX IF NOT EXISTS catalog_remote ON catalogs(source,revision);";
constexpr const char* kUsableCheck = "SELECT id FROM catalogs WHERE active=1";

support::Failure<OpenError> sqlite_failure(sqlite3* db, int rc) {
  return support::fail(OpenError{Error::sqlite(db, rc), rc});
}

// Execution stops at the first failing statement. In a migration step that leaves the transaction
// open, and closing the connection on the way out of open_database rolls it back, version number
// included.
OpenResult exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_failure(db, rc);
  return {};
}

// A database that never had the number set reports 0, so a brand-new file enters the migration at
// its first step.
support::Result<int64_t, OpenError> user_version(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) return sqlite_failure(db, rc);
  rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return sqlite_failure(db, rc);
  return int64_t{sqlite3_column_int64(stmt.get(), 0)};
}

// Compiling a statement checks its tables and columns against the schema without running it;
// finalizing a null statement after a failure does nothing.
OpenResult prepare_only(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return sqlite_failure(db, rc);
  return {};
}

// A database file that was just created stays at zero bytes until the first write, so this tells a
// new file from an old one without a version.
bool has_content(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Copies the whole database behind `db` into a new file beside `index`, named
// like it with the extension replaced by `extension`. Whatever lay at that
// name before is replaced.
OpenResult back_up(sqlite3* db, const fs::path& index, const char* extension) {
  // For example, `index.sqlite` with "migration-backup.sqlite" gives
  // `index.migration-backup.sqlite`.
  fs::path target = fs::path(index).replace_extension(extension);
  if (::unlink(target.c_str()) != 0 && errno != ENOENT)
    return support::fail(OpenError{Error::os(errno), 0});
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(target.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the result is checked, because a failed open can still hand back a connection
  // that must be closed.
  Connection copy(raw);
  if (rc != SQLITE_OK) return sqlite_failure(copy.get(), rc);
  // Reading through the open connection also takes in changes that are still in its write-ahead
  // log, which a plain copy of the file would miss. Errors of this call are recorded on the
  // destination, hence `copy` below.
  sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", db, "main");
  if (backup == nullptr) return sqlite_failure(copy.get(), sqlite3_extended_errcode(copy.get()));
  sqlite3_backup_step(backup, -1);
  rc = sqlite3_backup_finish(backup);
  if (rc != SQLITE_OK) return sqlite_failure(copy.get(), rc);
  return {};
}

OpenResult migrate(sqlite3* db, const fs::path& path) {
  // SQLite opens files lazily, so this is the first real read; a file that is no database shows
  // itself here.
  KELBO_ASSIGN_OR_RETURN(int64_t version, user_version(db));
  if (version > kVersion) {
    return support::fail(
        OpenError{Error::invalid_parameter_name("Database is newer than this application"), 0});
  }
  // `version` keeps the value first read, so the blocks fall through: 0 runs all three steps, 1
  // the last two, 2 only the last. Each backup tests for one exact starting version, so at most
  // one is made, before anything changes.
  if (version == 0) {
    if (has_content(path)) KELBO_TRY(back_up(db, path, "migration-backup.sqlite"));
    KELBO_TRY(exec(db, kStep1));
  }
  if (version == 0 || version == 1) {
    if (version == 1) KELBO_TRY(back_up(db, path, "migration-v1-backup.sqlite"));
    KELBO_TRY(exec(db, kStep2));
  }
  if (version >= 0 && version <= 2) {
    if (version == 2) KELBO_TRY(back_up(db, path, "migration-v2-backup.sqlite"));
    KELBO_TRY(exec(db, kStep3));
  }
  return {};
}

// Everything after opening the file: the version check, the migration steps,
// the pragmas, the remote index and the check that the schema is usable.
OpenResult prepare(sqlite3* db, const fs::path& path) {
  // Migration goes first: a newer database is refused before WAL mode is written to it, and a new
  // file is still empty when its size decides about a backup.
  KELBO_TRY(migrate(db, path));
  KELBO_TRY(exec(db, kPragmas));
  KELBO_TRY(exec(db, kRemoteIndex));
  return prepare_only(db, kUsableCheck);
}

}  // namespace

// With statements still unfinalized, this variant postpones the actual close where sqlite3_close
// would fail as busy.
void CloseConnection::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// Extended codes keep the primary one in their low byte: SQLITE_CORRUPT_VTAB is 267, and 267 &
// 0xff is 11, SQLITE_CORRUPT.
bool OpenError::corrupt() const {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

support::Result<Connection, OpenError> open_database(const fs::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return sqlite_failure(db.get(), rc);
  sqlite3_extended_result_codes(db.get(), 1);
  // Waits up to three seconds for another connection's lock. Set before prepare, so that it covers
  // the migration's BEGIN IMMEDIATE too.
  sqlite3_busy_timeout(db.get(), 3000);
  OpenResult ready = prepare(db.get(), path);
  if (!ready.ok()) {
    // A corrupt index is set aside as it was found: closing must neither fold
    // its log into it nor remove the log.
    if (ready.error().corrupt())
      sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return std::move(ready).failure();
  }
  return db;
}

support::Result<Connection, OpenError> open_for_reading(const fs::path& path) {
  // The index is only read after the library's last close, which folded its
  // log in: without a log, an immutable open needs no lock or shared memory.
  struct stat log {};
  // An immutable open ignores the log, so a log with content must rule it out or its changes would
  // go unseen.
  const bool has_log = ::stat((path.string() + "-wal").c_str(), &log) == 0 && log.st_size > 0;
  std::string uri = "file:";
  for (char c : path.string()) {
    // The characters a URI path cannot hold as they are.
    if (c == '%' || c == '?' || c == '#') {
      // Two hex digits of the byte, high half first: '#' is 0x23 and becomes "%23". Left alone,
      // '?' would start the query part and cut the path short.
      constexpr const char* kHex = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[(c >> 4) & 0xf];
      uri += kHex[c & 0xf];
    } else {
      uri += c;
    }
  }
  if (!has_log) uri += "?immutable=1";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return sqlite_failure(db.get(), rc);
  sqlite3_extended_result_codes(db.get(), 1);
  KELBO_ASSIGN_OR_RETURN(int64_t version, user_version(db.get()));
  // Older and newer versions are both refused, since a read-only connection cannot run the steps.
  if (version != kVersion) {
    return support::fail(OpenError{Error("Index must be migrated before it can be read"), 0});
  }
  KELBO_TRY(prepare_only(db.get(), kUsableCheck));
  return db;
}

// TRUNCATE mode, once it completes, leaves the log at zero bytes, which open_for_reading treats as
// no log.
Result<void> checkpoint(sqlite3* db) {
  int rc = sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return support::fail(Error::sqlite(db, rc));
  return {};
}

}  // namespace local_content::schema
