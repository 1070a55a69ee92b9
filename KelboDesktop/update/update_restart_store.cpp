/*
 * Carries a small JSON record from one run of the program to the next. Saving encodes the record
 * in full before the target file is opened, then swaps the new content in through QSaveFile.
 * Taking runs the other way: a bounded read, removal of the file, decoding, then the checks on
 * build and age. The removal comes before the content is judged, so a refused record is gone as
 * well. Encoding problems surface as std::invalid_argument, which saving turns into its own error
 * type, while taking turns each failure it meets into an empty result.
 */
#include "update/update_restart_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSaveFile>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/files/file_descriptor.h"

namespace update {

// Negative for times before 2001. A clock at Unix second 978307260 gives 60.
double referenceSeconds(std::chrono::system_clock::time_point when) {
  const std::chrono::duration<double> sinceEpoch = when.time_since_epoch();
  return sinceEpoch.count() - kReferenceDateOffset;
}

UpdateRestartIntent UpdateRestartIntent::decode(const platform::json::Decoder& json) {
  return {
      .targetBuild = json.required<std::string>("targetBuild"),
      .accountID = json.required<std::string>("accountID"),
      .sessionKey = json.required<std::string>("sessionKey"),
      .characterID = json.optional<int64_t>("characterID"),
      .hidden = json.required<bool>("hidden"),
      .mainWindowVisible = json.required<bool>("mainWindowVisible"),
      .createdAt = json.required<double>("createdAt"),
  };
}

namespace {

// Returns the text with its surrounding quotes and with escapes applied, so a"b becomes "a\"b".
std::string quoted(const std::string& text) {
  try {
    return platform::json::Json(text).dump();
  } catch (const platform::json::Json::type_error&) {
    throw std::invalid_argument("the intent holds a text that is not UTF-8");
  }
}

// The shortest text that reads back as the very same double.
std::string shortest(double value) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(value)) throw std::invalid_argument("the intent's time is not a number");
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  // to_chars writes no terminating null, so the end comes from result.ptr.
  return std::string(buffer.data(), result.ptr);
}

// Up to `limit` bytes of the regular file at `path`, not following a
// symbolic link; none when it cannot be opened or read, or is no regular
// file.
std::optional<std::string> readAtMost(const std::filesystem::path& path, size_t limit) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the fstat
  // check then turns away.
  const platform::files::FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat status {};
  // Checked on the open descriptor, so the file examined is the one read below, even if the path
  // is replaced meanwhile.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string data(limit, '\0');
  size_t filled = 0;
  while (filled < limit) {
    // A read may deliver fewer bytes than asked for, so the loop goes on until the limit or the
    // end of the file.
    const ssize_t count = ::read(fd.get(), data.data() + filled, limit - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  data.resize(filled);
  return data;
}

}  // namespace

std::string UpdateRestartIntent::encode() const {
  std::string json = "{\"targetBuild\":" + quoted(targetBuild);
  json += ",\"accountID\":" + quoted(accountID);
  json += ",\"sessionKey\":" + quoted(sessionKey);
  if (characterID) json += ",\"characterID\":" + std::to_string(*characterID);
  json += std::string(",\"hidden\":") + (hidden ? "true" : "false");
  json += std::string(",\"mainWindowVisible\":") + (mainWindowVisible ? "true" : "false");
  json += ",\"createdAt\":" + shortest(createdAt) + "}";
  return json;
}

void UpdateRestartStore::save(const UpdateRestartIntent& intent) const {
  std::error_code error;
  std::filesystem::create_directories(url_.parent_path(), error);
  if (error) throw SaveError("cannot create the folder of the restart intent: " + error.message());
  std::string json;
  try {
    json = intent.encode();
  } catch (const std::invalid_argument& invalid) {
    throw SaveError(std::string("cannot encode the restart intent: ") + invalid.what());
  }
  QSaveFile file(QString::fromStdString(url_.string()));
  // The permissions are narrowed before any byte is written. If a step fails, commit is not
  // reached and an earlier file at the path stays as it was.
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(json.data(), static_cast<qint64>(json.size())) ==
                           static_cast<qint64>(json.size()) &&
                       file.commit();
  if (!written) {
    throw SaveError("cannot write the restart intent: " + file.errorString().toStdString());
  }
}

std::optional<UpdateRestartIntent> UpdateRestartStore::take(
    std::string_view build, std::chrono::system_clock::time_point now) const {
  // One byte over the limit is enough to know the file is too large.
  const std::optional<std::string> data = readAtMost(url_, kMaxBytes + 1);
  if (!data) return std::nullopt;
  // If the file cannot be removed, its intent is not used, since a later launch could take it
  // again.
  if (::unlink(url_.c_str()) != 0) return std::nullopt;
  if (data->size() > kMaxBytes) return std::nullopt;
  UpdateRestartIntent intent;
  try {
    intent = platform::json::decodeText<UpdateRestartIntent>(*data);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (intent.targetBuild != build) return std::nullopt;
  const double age = referenceSeconds(now) - intent.createdAt;
  // An age of 0 passes and 86400 does not. The negated form also refuses NaN, for which both
  // comparisons are false.
  if (!(age >= 0 && age < kMaxAgeSeconds)) return std::nullopt;
  return intent;
}

}  // namespace update
