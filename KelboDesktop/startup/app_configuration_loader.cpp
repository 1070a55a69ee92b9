/*
 * Loads the build configuration through the JSON layer's Decoder and returns it only when every
 * check has passed. The Decoding specialisations teach that layer to read the nested records,
 * which decodeRecord() requests like plain values. loadAppConfiguration() reads the file once,
 * compares its digest, passes the retained head to decodeAppConfiguration() and then compares the
 * result with the build stamp and the resource folder. decodeAppConfiguration() needs no folder
 * and applies the size, depth and fixed-value checks itself. Each failure is thrown, so callers
 * never receive a partly checked record.
 */
#include "startup/app_configuration_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app-base/desktop_error.h"
#include "platform/json/decoding.h"

// The configuration's nested records are read with the JSON layer's own
// reader, so that their errors name the path as every other record's do.
namespace platform::json::detail {

using app_base::AppConfiguration;

// An explicit specialisation must be declared before the first use that would instantiate the
// template for its type, so this block stays above decodeRecord().
template <>
struct Decoding<app_base::AppConfiguration::Updates> {
  static app_base::AppConfiguration::Updates from(const Json& value, const std::string& path) {
    // The path received from the enclosing record is passed on, so the Decoder knows where in the
    // document this record lies.
    const Decoder record(value, path);
    return {
        .enabled = record.required<bool>("enabled"),
        .feedURL = record.optional<std::string>("feedURL"),
        .publicKey = record.optional<std::string>("publicKey"),
        .localValidation = record.required<bool>("localValidation"),
    };
  }
};

// Stands before the specialisation for Services, whose from() asks for this type.
template <>
struct Decoding<app_base::AppConfiguration::Services::API> {
  static app_base::AppConfiguration::Services::API from(const Json& value,
                                                        const std::string& path) {
    const Decoder record(value, path);
    return {.mode = record.required<std::string>("mode"),
            .origin = record.required<std::string>("origin")};
  }
};

// Also needed by the specialisation for Services below. The appID is read as a 64-bit integer, the
// type that the fixed-value check compares.
template <>
struct Decoding<app_base::AppConfiguration::Services::Analytics> {
  static app_base::AppConfiguration::Services::Analytics from(const Json& value,
                                                              const std::string& path) {
    const Decoder record(value, path);
    return {
        .provider = record.required<std::string>("provider"),
        .delivery = record.required<std::string>("delivery"),
        .appID = record.required<std::int64_t>("appID"),
        .endpoint = record.required<std::string>("endpoint"),
    };
  }
};

// Each nested record is requested by type, which leads to the specialisations above. "api" is read
// first, so its errors come before those of "analytics".
template <>
struct Decoding<app_base::AppConfiguration::Services> {
  static app_base::AppConfiguration::Services from(const Json& value, const std::string& path) {
    const Decoder record(value, path);
    return {
        .api = record.required<app_base::AppConfiguration::Services::API>("api"),
        .analytics = record.required<app_base::AppConfiguration::Services::Analytics>("analytics")};
  }
};

}  // namespace platform::json::detail

namespace startup {
namespace {

namespace fs = std::filesystem;
using platform::json::Decoder;

// The configuration nests three levels; anything much deeper is not one.
constexpr size_t kMaxDepth = 16;

// The file as far as decode() can use it (at most one byte over the limit,
// so that an oversized file is still refused as such) and the digest of
// all of it.
struct ConfigurationFile {
  // Holds the whole file when it is within the limit, otherwise its first kMaxBytes + 1 bytes.
  std::string head;
  std::string digest;
};

// Takes the error number as an argument because some refusals, such as that of a directory, follow
// a successful system call and have no errno of their own.
[[noreturn]] void throwFileError(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot read the app build configuration", path,
                             std::error_code(error, std::generic_category()));
}

// Reads the whole file through the hash but keeps only its head in memory.
// Only a regular file is read: a pipe in its place would block forever.
ConfigurationFile readConfiguration(const fs::path& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before its type could
  // be checked. O_CLOEXEC keeps the descriptor out of programs this process starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throwFileError(path, errno);
  // Its destructor closes the descriptor whether the function returns or throws.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat status {};
  // Asks about the opened file and not the path, so the answer cannot refer to a different file
  // put there since.
  if (::fstat(fd, &status) != 0) throwFileError(path, errno);
  // A directory can be opened for reading, so it has to be refused explicitly; it gets its own
  // error code, apart from other special files.
  if (S_ISDIR(status.st_mode)) throwFileError(path, EISDIR);
  if (!S_ISREG(status.st_mode)) throwFileError(path, EINVAL);

  QCryptographicHash hash(QCryptographicHash::Sha256);
  ConfigurationFile file;
  char buffer[65536];
  for (;;) {
    // A read may return fewer bytes than asked for, so the loop goes on until a count of 0 marks
    // the end of the file.
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throwFileError(path, errno);
    if (count == 0) break;
    hash.addData(QByteArrayView(buffer, count));
    // Room shrinks to 0 once the head holds kMaxBytes + 1 bytes and never goes below. A file 500
    // bytes over the limit thus loses its last 499 bytes in the head, but all of its bytes enter
    // the digest.
    const size_t room = app_base::AppConfiguration::kMaxBytes + 1 - file.head.size();
    file.head.append(buffer, std::min(room, static_cast<size_t>(count)));
  }
  // toHex() writes lower-case digits, and the digest is later compared as plain text.
  file.digest = hash.result().toHex().toStdString();
  return file;
}

// A string naming one of the enum's cases; any other string is a decoding
// error like a value of the wrong type.
template <typename Enum>
Enum enumeration(const Decoder& record, std::string_view key) {
  // A missing member or one that is not a string already fails here, so the error below concerns
  // only strings that name no case.
  const auto raw = record.required<std::string>(key);
  if (const auto value = app_base::fromRawValue<Enum>(raw)) return *value;
  throw platform::json::DecodingError("Unknown value \"" + raw + "\" for \"" + record.pathOf(key) +
                                      "\"");
}

// Members are read in declaration order, so the first bad one is reported.
app_base::AppConfiguration decodeRecord(const Decoder& top) {
  using Config = app_base::AppConfiguration;
  // The initialisers run from left to right, so a bad "channel" is reported before a bad
  // "version". A new member must be placed where the struct declares it, or the designated
  // initialisers do not compile.
  return {
      .schemaVersion = top.required<std::int64_t>("schemaVersion"),
      .channel = enumeration<Config::Channel>(top, "channel"),
      .bundleIdentifier = top.required<std::string>("bundleIdentifier"),
      .displayName = top.required<std::string>("displayName"),
      .badge = top.required<std::string>("badge"),
      .version = top.required<std::string>("version"),
      .buildNumber = top.required<std::string>("buildNumber"),
      .minimumMacOS = top.required<std::string>("minimumMacOS"),
      .architecture = top.required<std::string>("architecture"),
      .diagnosticsEnabled = top.required<bool>("diagnosticsEnabled"),
      .authentication = enumeration<Config::Authentication>(top, "authentication"),
      .contentSource = enumeration<Config::ContentSource>(top, "contentSource"),
      .releaseStage = enumeration<Config::ReleaseStage>(top, "releaseStage"),
      .updates = top.required<Config::Updates>("updates"),
      .services = top.required<Config::Services>("services"),
  };
}

// Covers what can be judged from the record and the build's constants alone. Diagnostics together
// with the production channel are refused; on other channels they pass this check.
bool holdsFixedValues(const app_base::AppConfiguration& config) {
  const auto& api = config.services.api;
  const auto& analytics = config.services.analytics;
  return config.schemaVersion == app_base::AppConfiguration::kSchemaVersion &&
         !config.bundleIdentifier.empty() &&
         !(config.channel == app_base::AppConfiguration::Channel::production &&
           config.diagnosticsEnabled) &&
         api.mode == "desktop" && api.origin == app_base::BuildStamp::apiOrigin &&
         analytics.provider == "dataFinder" && analytics.delivery == "direct" &&
         analytics.appID == app_base::BuildStamp::analyticsAppID &&
         analytics.endpoint == app_base::BuildStamp::analyticsEndpoint;
}

// Stricter than holdsFixedValues(): diagnostics must be off whatever the channel. The version and
// build number must equal the folder's entries character for character.
bool agreesWithBuildAndResources(const app_base::AppConfiguration& config,
                                 const platform::resources::ResourceFolder& resourceFolder) {
  return app_base::rawValue(config.channel) == app_base::BuildStamp::channel &&
         !config.diagnosticsEnabled && resourceFolder.identifier() == config.bundleIdentifier &&
         resourceFolder.infoString("CFBundleShortVersionString") == config.version &&
         resourceFolder.infoString("CFBundleVersion") == config.buildNumber;
}

}  // namespace

app_base::AppConfiguration loadAppConfiguration(
    const platform::resources::ResourceFolder& resourceFolder, std::string_view stamped) {
  const auto path = resourceFolder.resource("AppConfiguration.json");
  if (!path) throw app_base::DesktopError::invalid("Missing app build configuration");
  const ConfigurationFile file = readConfiguration(*path);
  // Precedes decoding, so a file with a different digest is reported as a mismatch even when it is
  // also malformed or too large.
  if (file.digest != stamped)
    throw app_base::DesktopError::invalid("Build configuration identity mismatch");
  // Uses the head from the same read that produced the digest, so what was compared is what gets
  // decoded.
  app_base::AppConfiguration config = decodeAppConfiguration(file.head);
  if (!agreesWithBuildAndResources(config, resourceFolder)) {
    throw app_base::DesktopError::invalid("Bundle and compiled configuration disagree");
  }
  return config;
}

app_base::AppConfiguration decodeAppConfiguration(std::string_view bytes) {
  // The limit itself is accepted. The one extra byte that the head may hold is what makes an
  // oversized file fail here instead of being parsed as a truncated document.
  if (bytes.size() > app_base::AppConfiguration::kMaxBytes)
    throw app_base::DesktopError::invalid("App configuration exceeds limit");
  const platform::json::Json document = platform::json::parse(bytes, kMaxDepth);
  app_base::AppConfiguration config = decodeRecord(Decoder(document));
  // Runs after the whole record has been decoded, so a missing or mistyped member gives the
  // decoder's own error and not this message.
  if (!holdsFixedValues(config))
    throw app_base::DesktopError::invalid("Unsupported app configuration");
  return config;
}

}  // namespace startup
