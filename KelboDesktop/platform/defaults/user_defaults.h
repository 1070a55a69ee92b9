// The application's user-defaults store: a file of named preference values
// (INI under the user's XDG configuration folder) read and written through
// QSettings. A value is text, data, a Boolean or a number. The INI file keeps
// data apart from text but writes Booleans and numbers as their text, so
// readers convert as a preferences store is expected to: text() gives the
// text of a Boolean or number, boolean() and number() read a text that spells
// one. A key that holds a value of another kind reads as none, as an absent
// key does; contains() tells the two apart.
//
// Every write is flushed to the file at once (QSettings writes a temporary
// file and renames it), so a crash loses nothing written before it. Keys are
// plain names without "/" or "\" (QSettings reads those as groups); any
// other key throws std::invalid_argument.
//
// Thread-safe: one lock guards the settings object. Services share one store
// through a shared pointer.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QSettings;
class QVariant;

namespace platform::defaults {

class UserDefaults {
 public:
  // The store kept in `file`, created on the first write.
  explicit UserDefaults(std::filesystem::path file);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The file of the store named `name` (the application's standard store
  // is named by its bundle identifier): <XDG config folder>/<name>.ini.
  // Throws std::invalid_argument for an empty name or one holding "/".
  static std::filesystem::path standardFile(std::string_view name);

  const std::filesystem::path& file() const { return file_; }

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

  // Each write replaces the key's value and returns whether the file was
  // written; false when it could not be (an unwritable folder), in which
  // case the value is still kept for this process.
  bool setText(std::string_view key, std::string_view value);
  bool setData(std::string_view key, std::string_view bytes);
  bool setBoolean(std::string_view key, bool value);
  bool setNumber(std::string_view key, double value);
  // Removes the key (nothing to do when absent); false when the file could
  // not be written.
  bool remove(std::string_view key);

 private:
  // The stored value; an invalid QVariant when absent.
  QVariant value(std::string_view key) const;
  // Stores `value` (removes the key for an invalid one) and flushes.
  bool write(std::string_view key, const QVariant& value);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace platform::defaults
