/*
 * Keeps settings in memory and mirrors them to an INI file. Getters and setters touch only the
 * values in State, under its mutex; a change queues a write on one serial queue, where
 * writeValues() copies the values and replaces the whole file. Changes made before that write runs
 * share it, and flush() waits for it. Queued work refers to State, not to the SettingsFile: a
 * write holds it by shared pointer, a retry by weak pointer. After a failure the values stay in
 * memory and the write is tried again.
 */
#include "platform/settings/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/async-core/serial_queue.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/write_probe.h"

Q_LOGGING_CATEGORY(lcDefaults, "kelbo.defaults")

namespace platform::settings {
namespace fs = std::filesystem;

using Values = QMap<QString, QVariant>;

struct SettingsFile::State {
  explicit State(const fs::path& path) : file(fs::absolute(path)) {}

  // Made absolute once, so a later change of the working directory does not move the store.
  const fs::path file;
  std::mutex mutex;
  // Guarded by mutex.
  Values values;
  // True from the queueing of a write until that write has copied the values.
  bool writeQueued = false;
  // Starts true, so flush() on a store that has written nothing yet reports success.
  bool lastWriteSucceeded = true;
  files::WriteRefusal refusal = files::WriteRefusal::none;
  std::function<void(files::WriteRefusal)> onRefusalChange;
  // Touched on the write queue only: whether the current run of failed
  // writes was logged, and whether a retry is scheduled.
  bool failureLogged = false;
  bool retryScheduled = false;
};

namespace {

// Names the folder a write prepares its file in, beside the store's file.
constexpr std::string_view kWriteFolderMark = ".writing-";

// One queue serves all stores, so their writes run one after another, and the fields used only on
// it need no lock.
platform::async::SerialQueue& writeQueue() {
  static platform::async::SerialQueue queue("kelbo.defaults");
  return queue;
}

// QSettings treats a slash in a key as a group separator, so such keys are refused. Callers
// convert the key before they lock, so a throw leaves the store untouched.
QString settingsKey(std::string_view key) {
  if (key.empty() || key.find_first_of("/\\") != std::string_view::npos) {
    throw std::invalid_argument("invalid settings key: \"" + std::string(key) + "\"");
  }
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString toQString(const fs::path& path) { return QString::fromStdString(path.string()); }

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
  // from_chars ignores the locale and skips neither a leading space nor a plus sign. "1e3" gives
  // 1000; " 1", "+1" and "1x" give none, and "inf" parses but is dropped as not finite.
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

// For "kelbo.ini" this gives ".kelbo.ini.writing-"; mkdtemp() then fills in six more characters.
std::string writeFolderPrefix(const fs::path& file) {
  return "." + file.filename().string() + std::string(kWriteFolderMark);
}

// Removes the write folders a killed writer left beside `file`, once they
// are old enough that no live writer can still be using them.
void removeLeftovers(const fs::path& file) {
  const std::string prefix = writeFolderPrefix(file);
  const auto oldest = fs::file_time_type::clock::now() - SettingsFile::kLeftoverAge;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(file.parent_path(), error)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    if (!entry.is_directory(error) || entry.last_write_time(error) > oldest) continue;
    fs::remove_all(entry.path(), error);
  }
}

Values readFile(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  // QSettings reports a failure only as a status; opening the file directly first gives the
  // system's reason for the log.
  QFile probe(toQString(file));
  if (!probe.open(QIODevice::ReadOnly)) {
    qCWarning(lcDefaults) << "the settings file" << probe.fileName()
                          << "cannot be read; starting empty:" << probe.errorString();
    return {};
  }
  probe.close();
  const QSettings settings(toQString(file), QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) {
    qCWarning(lcDefaults) << "the settings file" << probe.fileName()
                          << "cannot be read; starting empty";
    return {};
  }
  Values values;
  for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
  return values;
}

// Why a step of a write failed: the step, the system's text and the
// error's name, with the error.
struct Failure {
  std::string text;
  int error;
};

// The default argument reads errno at the point of the call, so the call must directly follow the
// failing step. A refused rename gives "rename: Permission denied (EACCES)"; an error without a
// known name shows "?".
Failure systemError(std::string_view what, int error = errno) {
  const char* name = ::strerrorname_np(error);
  return {std::string(what) + ": " + std::strerror(error) + " (" + (name ? name : "?") + ")",
          error};
}

// Writes `values` to `fresh` in the settings format and makes it durable.
std::optional<Failure> writeFresh(const fs::path& fresh, const Values& values) {
  // An empty store is an empty file, which QSettings would not write.
  files::FileDescriptor created(
      ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (created.get() < 0 || created.close() != 0) return systemError("create");
  {
    QSettings settings(toQString(fresh), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
      settings.setValue(it.key(), it.value());
    // Writes now, so that status() below tells the result. Left to the destructor, a failure would
    // go unseen.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
      // QSettings keeps the system's reason to itself; a small write beside
      // the file finds it when the disk refuses.
      if (const int error = files::probeWrite(fresh.parent_path())) {
        return systemError("write", error);
      }
      return Failure{"the values could not be written", EIO};
    }
  }
  // Opened again by name because QSettings writes through a handle of its own. The sync must come
  // before the rename, or a crash could leave the store's name on a file whose data never reached
  // the disk.
  files::FileDescriptor written(::open(fresh.c_str(), O_RDONLY | O_CLOEXEC));
  if (written.get() < 0 || ::fsync(written.get()) != 0) return systemError("fsync");
  return std::nullopt;
}

// Replaces `file` with one holding `values`: written and synced in a fresh
// folder of its own, then renamed over it. None on success, else why not.
std::optional<Failure> replaceFile(const fs::path& file, const Values& values) {
  const fs::path parent = file.parent_path();
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return systemError("create the folder", error.value());
  // The folder lies beside the store's file because rename() cannot cross file systems. Anything
  // else left in it goes with the folder at the end.
  std::string pattern = (parent / (writeFolderPrefix(file) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return systemError("create a write folder");
  const fs::path folder = pattern;
  const fs::path fresh = folder / file.filename();
  std::optional<Failure> failure = writeFresh(fresh, values);
  // rename() replaces the file in one step, so a reader finds either the old content or the new,
  // not a half-written file.
  if (!failure && ::rename(fresh.c_str(), file.c_str()) != 0) failure = systemError("rename");
  if (!failure) {
    // Syncing the parent folder makes the rename itself durable. The new file is already in place
    // by then, so a failure here does not count as a failed write.
    const files::FileDescriptor directory(
        ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
  }
  fs::remove_all(folder, error);
  return failure;
}

}  // namespace

void SettingsFile::writeValues(const std::shared_ptr<State>& state) {
  Values values;
  {
    // Copying the values and clearing writeQueued under one lock loses no change: a setter that
    // comes earlier is in the copy, a later one queues a new write. The disk work then runs
    // without the lock, so getters need not wait for it.
    std::lock_guard lock(state->mutex);
    values = state->values;
    state->writeQueued = false;
  }
  const std::optional<Failure> failure = replaceFile(state->file, values);
  const auto refusal = failure ? files::refusalOf(failure->error) : files::WriteRefusal::none;
  std::function<void(files::WriteRefusal)> observer;
  {
    std::lock_guard lock(state->mutex);
    state->lastWriteSucceeded = !failure;
    // The observer is told only of a change: success, two failures with the same refusal, then
    // success again make two calls. It is copied here and called after the lock is released, since
    // an observer that asks for refusal() would otherwise deadlock.
    if (std::exchange(state->refusal, refusal) != refusal) observer = state->onRefusalChange;
  }
  if (failure && !state->failureLogged) {
    qCWarning(lcDefaults).noquote()
        << "the settings file" << toQString(state->file)
        << "could not be written:" << QString::fromStdString(failure->text);
  }
  // One warning covers a whole run of failures; the first success arms it again.
  state->failureLogged = failure.has_value();
  if (observer) observer(refusal);
  if (failure) scheduleRetry(state);
}

// No event says that a disk has room again or was remounted: a failed
// write is tried again a little later, for as long as the store lives.
void SettingsFile::scheduleRetry(const std::shared_ptr<State>& state) {
  if (std::exchange(state->retryScheduled, true)) return;
  // The weak pointer keeps a waiting retry from holding a discarded store alive.
  writeQueue().asyncAfter(kRetry, [weak = std::weak_ptr(state)] {
    const auto state = weak.lock();
    if (!state) return;
    // Cleared before the write, so that another failure can schedule the next retry.
    state->retryScheduled = false;
    {
      std::lock_guard lock(state->mutex);
      // A change since has queued its own write.
      if (state->lastWriteSucceeded || state->writeQueued) return;
    }
    writeValues(state);
  });
}

SettingsFile::SettingsFile(fs::path file) : state_(std::make_shared<State>(file)) {
  // Loading on the write queue sees every write queued before it.
  writeQueue().sync([this] {
    removeLeftovers(state_->file);
    Values values = readFile(state_->file);
    std::lock_guard lock(state_->mutex);
    state_->values = std::move(values);
  });
}

// Waits for the write still queued. If that write fails, its retry does nothing once the State is
// gone.
SettingsFile::~SettingsFile() { flush(); }

// With the usual configuration folder, "kelbo" gives ~/.config/kelbo.ini.
fs::path SettingsFile::standardFile(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    throw std::invalid_argument("invalid settings file name: \"" + std::string(name) + "\"");
  }
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return fs::path(folder.toStdString()) / (std::string(name) + ".ini");
}

const fs::path& SettingsFile::file() const { return state_->file; }

QVariant SettingsFile::value(std::string_view key) const {
  const QString name = settingsKey(key);
  std::lock_guard lock(state_->mutex);
  return state_->values.value(name);
}

void SettingsFile::write(std::string_view key, const QVariant& value) {
  const QString name = settingsKey(key);
  std::lock_guard lock(state_->mutex);
  // An invalid QVariant stands for removal. Removing an absent key changes nothing and queues no
  // write, whereas setting a key to the value it already has does queue one.
  if (value.isValid()) {
    state_->values.insert(name, value);
  } else if (state_->values.remove(name) == 0) {
    return;
  }
  // A write already queued will copy this change too: ten setters in a row before it runs cost one
  // write.
  if (state_->writeQueued) return;
  state_->writeQueued = true;
  writeQueue().async([state = state_] { writeValues(state); });
}

bool SettingsFile::flush() {
  // The empty job runs after everything queued before it. The result is that of the last write; a
  // retry still waiting for its time is not awaited.
  writeQueue().sync([] {});
  std::lock_guard lock(state_->mutex);
  return state_->lastWriteSucceeded;
}

files::WriteRefusal SettingsFile::refusal() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusal;
}

void SettingsFile::setOnRefusalChange(std::function<void(files::WriteRefusal)> observer) {
  std::lock_guard lock(state_->mutex);
  state_->onRefusalChange = std::move(observer);
}

bool SettingsFile::contains(std::string_view key) const { return value(key).isValid(); }

// Numbers and booleans are given as text too, so a stored true reads as "true". Byte arrays give
// none.
std::optional<std::string> SettingsFile::text(std::string_view key) const {
  const QVariant stored = value(key);
  if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::Bool ||
      isNumber(stored)) {
    return stored.toString().toStdString();
  }
  return std::nullopt;
}

std::optional<std::string> SettingsFile::data(std::string_view key) const {
  const QVariant stored = value(key);
  if (stored.typeId() != QMetaType::QByteArray) return std::nullopt;
  return stored.toByteArray().toStdString();
}

// A value set in this process keeps its type, but numbers and booleans read back from the INI file
// arrive as strings, so the text is parsed as well. "false" and "0" give false, "2.5" gives true;
// "True" and "yes" give none.
std::optional<bool> SettingsFile::boolean(std::string_view key) const {
  const QVariant stored = value(key);
  if (stored.typeId() == QMetaType::Bool) return stored.toBool();
  if (isNumber(stored)) return stored.toDouble() != 0;
  if (stored.typeId() == QMetaType::QString) {
    const QString text = stored.toString();
    if (text == QLatin1String("true")) return true;
    if (text == QLatin1String("false")) return false;
    if (const auto number = parseNumber(text.toStdString())) return *number != 0;
  }
  return std::nullopt;
}

// A boolean is not taken as a number, whether stored as such or read back as "true".
std::optional<double> SettingsFile::number(std::string_view key) const {
  const QVariant stored = value(key);
  if (isNumber(stored)) return stored.toDouble();
  if (stored.typeId() == QMetaType::QString) return parseNumber(stored.toString().toStdString());
  return std::nullopt;
}

// fromUtf8() replaces invalid sequences, so bytes that are not UTF-8 would not come back
// unchanged; setData() keeps them as they are.
void SettingsFile::setText(std::string_view key, std::string_view value) {
  write(key, QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

void SettingsFile::setData(std::string_view key, std::string_view bytes) {
  write(key, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void SettingsFile::setBoolean(std::string_view key, bool value) { write(key, value); }

void SettingsFile::setNumber(std::string_view key, double value) { write(key, value); }

void SettingsFile::remove(std::string_view key) { write(key, QVariant()); }

}  // namespace platform::settings
