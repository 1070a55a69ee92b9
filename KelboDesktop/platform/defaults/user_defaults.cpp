/*
 * Stores typed preference values in an INI file through QSettings. The setters wrap their argument
 * in a QVariant and go through write(); the readers take a QVariant from value() and decide by its
 * type what it converts to. Both paths check the key before they take the lock, and the readers
 * convert their own copy after it is released.
 */
#include "platform/defaults/user_defaults.h"

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace platform::defaults {
namespace {

QString settingsKey(std::string_view key) {
  if (key.empty() || key.find_first_of("/\\") != std::string_view::npos) {
    throw std::invalid_argument("invalid user-defaults key: \"" + std::string(key) + "\"");
  }
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// Goes by the stored type, not the content: a text "7" is no number here, and callers give it to
// parseNumber() instead.
bool isNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

// The whole text as a finite decimal number, in the C locale.
std::optional<double> parseNumber(const std::string& text) {
  double number = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and stops at the first character it cannot use. So " 1" fails at
  // once, "2.5x" stops before the end, and "nan" parses but is dropped as not finite.
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)),
      settings_(std::make_unique<QSettings>(QString::fromStdString(file_.string()),
                                            QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

std::filesystem::path UserDefaults::standardFile(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    throw std::invalid_argument("invalid user-defaults name: \"" + std::string(name) + "\"");
  }
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // The suffix is appended to the string because replace_extension() would take ".desktop" in
  // "app.kelbo.desktop" for the extension and drop it.
  return std::filesystem::path(folder.toStdString()) / (std::string(name) + ".ini");
}

QVariant UserDefaults::value(std::string_view key) const {
  const QString name = settingsKey(key);
  // Reads lock too, since one QSettings object may not be used from several threads at once.
  std::lock_guard lock(mutex_);
  return settings_->value(name);
}

bool UserDefaults::write(std::string_view key, const QVariant& value) {
  const QString name = settingsKey(key);
  std::lock_guard lock(mutex_);
  if (value.isValid()) {
    settings_->setValue(name, value);
  } else {
    settings_->remove(name);
  }
  // sync() writes the change out and updates the status, so the status is read after it and under
  // the same lock.
  settings_->sync();
  return settings_->status() == QSettings::NoError;
}

bool UserDefaults::contains(std::string_view key) const { return value(key).isValid(); }

std::optional<std::string> UserDefaults::text(std::string_view key) const {
  const QVariant stored = value(key);
  // The type is checked first because QVariant would also turn bytes into a string, and data has
  // to read as none.
  if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::Bool ||
      isNumber(stored)) {
    return stored.toString().toStdString();
  }
  return std::nullopt;
}

std::optional<std::string> UserDefaults::data(std::string_view key) const {
  const QVariant stored = value(key);
  if (stored.typeId() != QMetaType::QByteArray) return std::nullopt;
  return stored.toByteArray().toStdString();
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  const QVariant stored = value(key);
  if (stored.typeId() == QMetaType::Bool) return stored.toBool();
  if (isNumber(stored)) return stored.toDouble() != 0;
  // The words are matched exactly, so "True" gives none. Other text counts only if it is a number:
  // "0" gives false, "-2.5" true, "words" none.
  if (stored.typeId() == QMetaType::QString) {
    const QString text = stored.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    if (const auto number = parseNumber(text.toStdString())) return *number != 0;
  }
  return std::nullopt;
}

std::optional<double> UserDefaults::number(std::string_view key) const {
  const QVariant stored = value(key);
  // A Boolean reads as none here in either form: as a stored Boolean it is not a number type, and
  // as the text "true" it does not parse.
  if (isNumber(stored)) return stored.toDouble();
  if (stored.typeId() == QMetaType::QString) return parseNumber(stored.toString().toStdString());
  return std::nullopt;
}

bool UserDefaults::setText(std::string_view key, std::string_view value) {
  // Invalid UTF-8 is replaced during this conversion, so arbitrary bytes belong in setData().
  return write(key, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

bool UserDefaults::setData(std::string_view key, std::string_view bytes) {
  // The explicit length keeps zero bytes inside the data.
  return write(key, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

bool UserDefaults::setBoolean(std::string_view key, bool value) { return write(key, value); }

bool UserDefaults::setNumber(std::string_view key, double value) { return write(key, value); }

bool UserDefaults::remove(std::string_view key) { return write(key, QVariant()); }

}  // namespace platform::defaults
