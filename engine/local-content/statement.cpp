/*
 * Wraps SQLite statements and transactions so that failures come back as results. A statement is
 * prepared, bound, stepped and then read by column; a failed bind is remembered and reported by
 * the next step, which lets binds be chained without checks. A transaction rolls back when
 * destroyed unless its commit succeeded.
 */
#include "local-content/statement.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace local_content::sql {

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed, so the text needs no terminator. Just the first statement in it is
  // compiled; the null tail pointer drops the rest.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return support::fail(Error::sqlite(db, rc));
  }
  return Statement(db, raw);
}

void Statement::check_bind(int rc) {
  // The first failure is kept, so a later one cannot hide the cause.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = Error::sqlite(db_, rc);
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end before the statement runs.
  check_bind(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}

Statement& Statement::bind_unsigned(int index, uint64_t value) {
  // SQLite integers are signed: 9223372036854775808 would be stored as a negative number, so it is
  // refused.
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    if (!bind_error_) bind_error_ = Error("Integer " + std::to_string(value) + " out of range");
    return *this;
  }
  return bind(index, static_cast<int64_t>(value));
}

Result<bool> Statement::step() {
  if (bind_error_) return support::fail(*bind_error_);
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return support::fail(Error::sqlite(db_, rc));
}

Result<void> Statement::run() {
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(bool row, step());
    if (!row) return {};
  }
}

// Leaves the statement on the row, ready for its columns to be read.
Result<void> Statement::first_row() {
  KELBO_ASSIGN_OR_RETURN(bool row, step());
  if (!row) return support::fail(Error::query_returned_no_rows());
  return {};
}

// Bound values survive a reset, and so does a remembered bind error.
void Statement::reset() { sqlite3_reset(stmt_.get()); }

std::string Statement::text(int column) const {
  // The text is fetched before its length because fetching may convert the value. NULL reads as an
  // empty string.
  const unsigned char* text = sqlite3_column_text(stmt_.get(), column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

Result<uint64_t> Statement::unsigned_integer(int column) const {
  int64_t value = integer(column);
  if (value < 0) return support::fail(Error("Integer " + std::to_string(value) + " out of range"));
  return static_cast<uint64_t>(value);
}

Result<void> exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return support::fail(Error::sqlite(db, rc));
  return {};
}

Result<int64_t> query_integer(sqlite3* db, std::string_view sql,
                              std::optional<std::string_view> text) {
  KELBO_ASSIGN_OR_RETURN(Statement statement, Statement::prepare(db, sql));
  if (text) statement.bind(1, *text);
  KELBO_TRY(statement.first_row());
  return statement.integer(0);
}

Result<Transaction> Transaction::begin(sqlite3* db) {
  KELBO_TRY(exec(db, "BEGIN"));
  return Transaction(db);
}

// The emptied source no longer rolls back, so one object owns the transaction.
Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
  KELBO_TRY(exec(db_, "COMMIT"));
  // Cleared after COMMIT succeeds; when it fails, the destructor still rolls back.
  db_ = nullptr;
  return {};
}

}  // namespace local_content::sql
