// Prepared statements and transactions on the index connection, with every
// failure turned into the library's error (the connection's own message).
// A Statement belongs to the connection it was prepared on and, like that
// connection, to the storage thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local-content/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace local_content::sql {

class Statement {
 public:
  // Prepares the one statement in `sql`.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  // Binds parameter `index` (from 1). A failed bind is reported by the next
  // step; an unsigned value above the largest signed 64-bit value fails the
  // same way instead of being stored as a negative number.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, int64_t value);
  Statement& bind_unsigned(int index, uint64_t value);

  // Advances to the next row: true when there is one, false at the end.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Result<void> run();
  // Steps to the first row, failing with "Query returned no rows" without one.
  Result<void> first_row();
  // Rewinds the statement for another run; bindings stay.
  void reset();

  // Columns of the current row (from 0).
  std::string text(int column) const;
  int64_t integer(int column) const;
  // A column read as an unsigned number; a negative value is refused.
  Result<uint64_t> unsigned_integer(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const;
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void check_bind(int rc);

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
  std::optional<Error> bind_error_;
};

// Runs one or more statements that return no rows.
Result<void> exec(sqlite3* db, const char* sql);

// The single value of a query that returns one row of one integer column
// (an EXISTS or a COUNT), with `text` bound to ?1 when given.
Result<int64_t> query_integer(sqlite3* db, std::string_view sql,
                              std::optional<std::string_view> text = std::nullopt);

// A transaction opened with "BEGIN" (deferred) that is rolled back unless
// committed, so that any early return drops it.
class Transaction {
 public:
  static Result<Transaction> begin(sqlite3* db);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace local_content::sql
