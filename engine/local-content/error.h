// The content library's one error: an English message for people, shown to
// the host unchanged. The library never branches on the kind of an error.
#pragma once

#include <string>
#include <utility>

#include "support/json.h"
#include "support/result.h"

struct sqlite3;

namespace local_content {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // Adds what the failing step had found, for a person reading a log: the
  // message stays the fixed text a host may compare, and `described()`
  // says both.
  Error&& within(std::string context) && {
    context_ = std::move(context);
    return std::move(*this);
  }
  std::string described() const { return context_.empty() ? message_ : context_ + "; " + message_; }
  bool operator==(const Error&) const = default;

  // An operating-system error: "<description> (os error <n>)".
  static Error os(int errnum);
  // The JSON reader's or writer's text (with line and column when reading).
  static Error json(const support::json::Error& e);
  // A SQLite failure with result code `rc` on `db` (which may be null): the
  // connection's own message when it has one, else "Error code <extended
  // code>: <description of the code>".
  static Error sqlite(sqlite3* db, int rc);
  // The SQLite layer's own fixed forms.
  static Error invalid_parameter_name(const std::string& name);  // "Invalid parameter name: <name>"
  static Error query_returned_no_rows();                         // "Query returned no rows"

 private:
  std::string message_;
  std::string context_;
};

template <class T>
using Result = support::Result<T, Error>;

// A failure with one of the library's fixed messages.
inline support::Failure<Error> fail_with(const char* message) {
  return support::fail(Error(message));
}

// Lifts a JSON result into the library's error type.
template <class T>
Result<T> lift(support::json::Result<T> r) {
  if (r.ok()) return std::move(r).value();
  return support::fail(Error::json(r.error()));
}

}  // namespace local_content
