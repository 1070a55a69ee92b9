#include "local-content/error.h"

#include <sqlite3.h>

#include <system_error>

namespace local_content {

Error Error::os(int errnum) {
  return Error(std::system_category().message(errnum) + " (os error " + std::to_string(errnum) +
               ")");
}

Error Error::json(const support::json::Error& e) { return Error(e.text()); }

Error Error::sqlite(sqlite3* db, int rc) {
  // The connection's message describes its most recent failure; it belongs to
  // this one only when the primary codes agree.
  if (db != nullptr && (sqlite3_errcode(db) & 0xff) == (rc & 0xff)) {
    return Error(sqlite3_errmsg(db));
  }
  return Error("Error code " + std::to_string(rc) + ": " + sqlite3_errstr(rc));
}

Error Error::invalid_parameter_name(const std::string& name) {
  return Error("Invalid parameter name: " + name);
}

Error Error::query_returned_no_rows() { return Error("Query returned no rows"); }

}  // namespace local_content
