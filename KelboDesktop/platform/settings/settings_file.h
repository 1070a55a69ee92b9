// The application's settings file: a file of named preference values
// (INI under the user's XDG configuration folder, in QSettings' format). A
// value is text, data, a Boolean or a number. The INI file keeps data apart
// from text but writes Booleans and numbers as their text, so readers
// convert as a preferences store is expected to: text() gives the text of a
// Boolean or number, boolean() and number() read a text that spells one. A
// key that holds a value of another kind reads as none, as an absent key
// does; contains() tells the two apart.
//
// The store loads the whole file once, when it is made, and keeps the values
// in memory: reads answer at once and writes return at once. The file is
// written on the process-wide background queue "kelbo.defaults"; writes made
// while one is queued are coalesced into it. Each write serialises every
// value into a fresh file in a folder of its own beside the store's file,
// fsyncs it and renames it over the store's file, so a crash at any moment
// leaves the old file or the new one, and no lock file is shared between
// writers (a stale one would make the next writer wait). A store made after
// another store of this process wrote the same file sees those writes.
// flush() waits until the file holds every value written; the destructor
// flushes, so nothing written is lost at shutdown.
//
// Keys are plain names without "/" or "\" (QSettings reads those as groups);
// any other key throws std::invalid_argument. A file that cannot be read
// loads as empty, and a file that cannot be written keeps the values for
// this process; each logs one line with the system's reason. A failed write
// is tried again at the next change and every kRetry until one succeeds;
// refusal() says when the disk is full or read-only, and the observer set
// with setOnRefusalChange() hears when that changes.
//
// Thread-safe. Services share one store through a shared pointer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/write_probe.h"

class QVariant;

namespace platform::settings {

class SettingsFile {
 public:
  // The store kept in `file`, created on the first write. Loads the file.
  explicit SettingsFile(std::filesystem::path file);
  // Flushes.
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  // The file of the store named `name` (the application's standard store
  // is named by its bundle identifier): <XDG config folder>/<name>.ini.
  // Throws std::invalid_argument for an empty name or one holding "/".
  static std::filesystem::path standardFile(std::string_view name);

  const std::filesystem::path& file() const;

  // Whether the key holds any value.
  bool contains(std::string_view key) const;
  // The value as text: a text, or the text of a Boolean or number; none
  // when absent or data.
  std::optional<std::string> text(std::string_view key) const;
  // The value as bytes; none when absent or not data.
  std::optional<std::string> data(std::string_view key) const;
  // A Boolean, or a text "true" or "false", or a number (true unless zero);
  // none otherwise.
  std::optional<bool> boolean(std::string_view key) const;
  // A number, or a text that is wholly a decimal number; none otherwise.
  std::optional<double> number(std::string_view key) const;

  // Each write replaces the key's value at once and queues the file write.
  void setText(std::string_view key, std::string_view value);
  void setData(std::string_view key, std::string_view bytes);
  void setBoolean(std::string_view key, bool value);
  void setNumber(std::string_view key, double value);
  // Removes the key (nothing to do when absent).
  void remove(std::string_view key);

  // Waits until every write made before the call has reached the file;
  // returns whether the last file write succeeded (true when there was
  // none). Must not be called on the store's background queue.
  bool flush();

  // Why the last file write failed when the disk refused it; none after a
  // write that succeeded, or one that failed otherwise.
  files::WriteRefusal refusal() const;
  // Called on the store's background queue whenever refusal() changes.
  // Replaces the previous observer.
  void setOnRefusalChange(std::function<void(files::WriteRefusal)> observer);
  static constexpr std::chrono::seconds kRetry{5};

  // Leftover write folders of a writer killed mid-write at least this long
  // ago are removed when a store loads the file.
  static constexpr std::chrono::seconds kLeftoverAge{60};

 private:
  struct State;

  // Runs on the write queue: writes the values as they are now.
  static void writeValues(const std::shared_ptr<State>& state);
  static void scheduleRetry(const std::shared_ptr<State>& state);
  QVariant value(std::string_view key) const;
  // Stores `value` (removes the key for an invalid one) and queues a write.
  void write(std::string_view key, const QVariant& value);

  const std::shared_ptr<State> state_;
};

}  // namespace platform::settings
