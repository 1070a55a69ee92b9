// The SQLite index of a library root, "index.sqlite": opening it, bringing an
// older index forward to the current schema version, and the connection type
// that owns it. A connection is used by one thread only (it is opened without
// SQLite's connection mutex): the library's storage thread.
#pragma once

#include <filesystem>
#include <memory>

#include "local-content/error.h"

struct sqlite3;

namespace local_content::schema {

inline constexpr int kVersion = 3;

struct CloseConnection {
  void operator()(sqlite3* db) const;
};
// Closing rolls back a transaction left open.
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// Why the index could not be opened: the error to report and the SQLite
// result code behind it (0 for a refusal of the library's own).
struct OpenError {
  Error error;
  int code = 0;
  // True when SQLite found the file corrupt or not a database at all.
  bool corrupt() const;
};

// Opens or creates the index at `path`, migrates it to kVersion (backing up
// an older non-empty index beside it before each first step, one transaction
// per step), sets the connection's pragmas and checks that the schema can be
// queried. An index newer than kVersion is refused and left untouched; a
// failed step keeps the version of the last step that committed.
support::Result<Connection, OpenError> open_database(const std::filesystem::path& path);

// Opens an existing index at kVersion for reading only, as a volume that is
// read-only or full allows: no migration, no pragma that writes, and no
// shared-memory file when one cannot be made.
support::Result<Connection, OpenError> open_for_reading(const std::filesystem::path& path);

// Copies the log into the database and truncates it.
Result<void> checkpoint(sqlite3* db);

}  // namespace local_content::schema
