/*
 * Pins the exact text of errors made from system error numbers, JSON errors and SQLite result
 * codes, since hosts are shown these messages unchanged. The SQLite cases provoke real failures on
 * an in-memory database and pass the connection and code to Error::sqlite(), which reads the
 * connection's latest error state and so must be called before another statement runs.
 */
#include "local-content/error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <memory>

namespace local_content {
namespace {

// The descriptions come from the platform, so these texts hold for Linux with English messages.
TEST(Error, OsErrorIsTheSystemDescriptionThenTheNumber) {
  struct Case {
    int errnum;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {ENOSPC, "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Error::os(c.errnum).message(), c.text);
}

// The position is optional: with one, the line and column are appended; without one, the message
// stands alone. lift() must give the same text as a direct conversion.
TEST(Error, JsonErrorKeepsTheWholeTextOfTheJsonError) {
  EXPECT_EQ(Error::json(support::json::Error("trailing characters", support::json::Position{3, 7}))
                .message(),
            "trailing characters at line 3 column 7");
  EXPECT_EQ(Error::json(support::json::Error("key must be a string")).message(),
            "key must be a string");
  Result<int> lifted = lift(support::json::Result<int>(support::fail(
      support::json::Error("EOF while parsing a value", support::json::Position{1, 1}))));
  EXPECT_EQ(lifted.error().message(), "EOF while parsing a value at line 1 column 1");
}

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Connection open_memory() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Makes exec() return extended codes, such as 2067 for a unique constraint instead of the
  // primary code 19.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db, &sqlite3_close);
}

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Error::sqlite() compares only the low byte of the codes: 2067 & 0xff is 19, the primary
// constraint code, so the connection's message is used.
TEST(Error, SqliteErrorIsTheConnectionsOwnMessageForItsFailure) {
  Connection db = open_memory();
  int rc = exec(db.get(), "SELECT * FROM missing");
  EXPECT_EQ(Error::sqlite(db.get(), rc).message(), "no such table: missing");

  ASSERT_EQ(exec(db.get(), "CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1)"), SQLITE_OK);
  rc = exec(db.get(), "INSERT INTO t VALUES (1)");
  EXPECT_EQ(rc, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(Error::sqlite(db.get(), rc).message(), "UNIQUE constraint failed: t.x");
}

// The connection last failed with code 1, which does not match 5 (busy), so its message about the
// missing table must not be borrowed. A null connection takes the same fallback, which prints the
// full code, 2067, beside its general description.
TEST(Error, SqliteErrorWithoutAMessageNamesTheExtendedCode) {
  Connection db = open_memory();
  ASSERT_EQ(exec(db.get(), "SELECT * FROM missing"), SQLITE_ERROR);
  // The connection's last message is about another failure.
  EXPECT_EQ(Error::sqlite(db.get(), SQLITE_BUSY).message(), "Error code 5: database is locked");
  EXPECT_EQ(Error::sqlite(nullptr, SQLITE_CONSTRAINT_UNIQUE).message(),
            "Error code 2067: constraint failed");
  EXPECT_EQ(Error::sqlite(nullptr, SQLITE_CANTOPEN).message(),
            "Error code 14: unable to open database file");
}

// The name is inserted as given, even when it is a whole sentence.
TEST(Error, FixedTextsOfTheSqliteLayer) {
  EXPECT_EQ(Error::invalid_parameter_name("Database is newer than this application").message(),
            "Invalid parameter name: Database is newer than this application");
  EXPECT_EQ(Error::query_returned_no_rows().message(), "Query returned no rows");
}

}  // namespace
}  // namespace local_content
