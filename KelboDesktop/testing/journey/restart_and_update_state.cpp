/*
 * Checks from outside that the program left its stored state whole once it has quit. The entry
 * point derives the data folder from the journey's home, looks first for a leftover write-ahead
 * log, then opens the databases, parses the JSON files and reads the settings. Results are
 * reported as test expectations, and an assertion that fails inside one helper ends that helper
 * alone, so the later checks still run. It needs the program to have exited, since a running one
 * may hold the log open.
 */
#include "testing/journey/restart_and_update_state.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>

#include <string>
#include <vector>

#include "testing/journey/journey.h"

namespace journey {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBundleIdentifier = "app.kelbo.desktop";
// The content library's index; it runs with a write-ahead log.
constexpr const char* kLibraryIndex = "library/index.sqlite";
// Content-addressed pet files: not state, and many.
constexpr const char* kObjectFolder = "objects";

// Compares the whole extension, dot included: "index.sqlite" matches ".sqlite", while
// "index.sqlite-wal" does not. A missing folder gives an empty list, which the callers report as a
// failure.
std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder, error);
       entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (error) break;
    if (entry->is_directory() && entry->path().filename() == kObjectFolder) {
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_regular_file() && entry->path().extension() == extension) {
      found.push_back(entry->path());
    }
  }
  return found;
}

// "ok", or what the integrity check or the open reported.
std::string integrityOf(const fs::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message is copied before the
    // close because its memory belongs to the connection.
    const std::string message = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return message;
  }
  std::string result;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
    result = sqlite3_errmsg(db);
  }
  // Each problem found is a row, joined as "first; second". A step that fails before any row
  // leaves the result empty, which still differs from "ok".
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    if (!result.empty()) result += "; ";
    result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

void expectDatabasesWhole(const fs::path& data) {
  const auto databases = filesEndingIn(data, ".sqlite");
  EXPECT_FALSE(databases.empty()) << "no SQLite file in " << data;
  for (const auto& file : databases) EXPECT_EQ(integrityOf(file), "ok") << file;
}

void expectJsonWhole(const fs::path& data) {
  const auto files = filesEndingIn(data, ".json");
  EXPECT_FALSE(files.empty()) << "no JSON state file in " << data;
  for (const auto& path : files) {
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QJsonParseError error;
    QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << path << ": " << error.errorString().toStdString();
  }
}

// The settings file, and the JSON values the pets' layout and preferences
// are kept as inside it.
void expectSettingsWhole(const Journey& journey) {
  const fs::path file = journey.home() / ".config" / (std::string(kBundleIdentifier) + ".ini");
  // QSettings reads a missing file as empty settings without an error, so existence is checked
  // first.
  ASSERT_TRUE(fs::exists(file)) << file;
  QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
  EXPECT_EQ(settings.status(), QSettings::NoError) << file;
  int layouts = 0;
  for (const QString& key : settings.allKeys()) {
    if (!key.startsWith("companion.")) continue;
    const QByteArray value = settings.value(key).toByteArray();
    // Plain values such as numbers are not JSON objects and are passed over, so a layout counts
    // only if its value starts as an object.
    if (!value.startsWith('{')) continue;
    QJsonParseError error;
    QJsonDocument::fromJson(value, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << key.toStdString();
    if (key.startsWith("companion.layout.v1.")) ++layouts;
  }
  EXPECT_GT(layouts, 0) << "no pet layout was saved in " << file;
}

void expectLibraryClosed(const fs::path& data) {
  const fs::path index = data / kLibraryIndex;
  EXPECT_TRUE(fs::exists(index)) << index;
  // SQLite removes the log when the last connection closes cleanly.
  EXPECT_FALSE(fs::exists(index.string() + "-wal"))
      << "the content library was not closed: a runtime or a lease still held it at exit";
}

}  // namespace

fs::path dataFolder(const Journey& journey) {
  return journey.home() / ".local" / "share" / kBundleIdentifier;
}

void expectStateWholeAfterQuit(const Journey& journey) {
  const fs::path data = dataFolder(journey);
  // Must come before the integrity checks: opening a write-ahead database, even read-only, can
  // create a "-wal" file itself.
  expectLibraryClosed(data);
  expectDatabasesWhole(data);
  expectJsonWhole(data);
  expectSettingsWhole(journey);
}

}  // namespace journey
