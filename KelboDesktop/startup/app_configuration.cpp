/*
 * Loads the build configuration and returns it only after several checks in a fixed order. The
 * file is read once, giving a digest of all its bytes and a bounded head; the digest is compared
 * before anything is parsed. decode() then limits size and depth, reads the members into the
 * record and checks the fixed values, and load() finally compares the record with the build stamp
 * and the bundle. A failure at any step throws, so no partly checked record reaches the caller.
 */
#include "startup/app_configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "startup/desktop_error.h"
#include "startup/json_decoding.h"

namespace startup {
namespace {

namespace fs = std::filesystem;
using json_decoding::ObjectReader;

// The configuration nests three levels; anything much deeper is not one.
constexpr size_t kMaxDepth = 16;

// The file as far as decode() can use it (at most one byte over the limit,
// so that an oversized file is still refused as such) and the digest of
// all of it.
struct ConfigurationFile {
  std::string head;
  // Lower-case hexadecimal, 64 characters for SHA-256.
  std::string digest;
};

[[noreturn]] void throwFileError(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot read the app build configuration", path,
                             std::error_code(error, std::generic_category()));
}

// Reads the whole file through the hash but keeps only its head in memory.
// Only a regular file is read: a pipe in its place would block forever.
ConfigurationFile readConfiguration(const fs::path& path) {
  // O_NONBLOCK lets the open of a pipe return without a writer, so that the type check below can
  // refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throwFileError(path, errno);
  // Closes the descriptor on every way out, including the throws below. It is set up only after
  // the open has succeeded.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat status {};
  // The type is taken from the open descriptor, not the path, so it describes the very file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) throwFileError(path, errno);
  if (S_ISDIR(status.st_mode)) throwFileError(path, EISDIR);
  if (!S_ISREG(status.st_mode)) throwFileError(path, EINVAL);

  QCryptographicHash hash(QCryptographicHash::Sha256);
  ConfigurationFile file;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data arrived; it is simply repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throwFileError(path, errno);
    if (count == 0) break;
    hash.addData(QByteArrayView(buffer, count));
    // The head stops at 32769 bytes, so the subtraction cannot wrap. For a 40000-byte file the
    // head takes the first 32769 bytes, then room is 0 and nothing more is appended, while the
    // hash covers all 40000.
    const size_t room = AppConfiguration::kMaxBytes + 1 - file.head.size();
    file.head.append(buffer, std::min(room, static_cast<size_t>(count)));
  }
  file.digest = hash.result().toHex().toStdString();
  return file;
}

// These values are decoded but not checked against each other later, so a record with `enabled`
// true and no feedURL passes.
AppConfiguration::Updates decodeUpdates(const ObjectReader& updates) {
  return {
      .enabled = updates.boolean("enabled"),
      .feedURL = updates.optionalString("feedURL"),
      .publicKey = updates.optionalString("publicKey"),
      .localValidation = updates.boolean("localValidation"),
  };
}

// "api" is read completely before "analytics" is opened, so an error in the former is the one
// reported.
AppConfiguration::Services decodeServices(const ObjectReader& services) {
  const ObjectReader api = services.object("api");
  AppConfiguration::Services::API decodedApi{
      .mode = api.string("mode"),
      .origin = api.string("origin"),
  };
  const ObjectReader analytics = services.object("analytics");
  AppConfiguration::Services::Analytics decodedAnalytics{
      .provider = analytics.string("provider"),
      .delivery = analytics.string("delivery"),
      .appID = analytics.integer("appID"),
      .endpoint = analytics.string("endpoint"),
  };
  return {.api = std::move(decodedApi), .analytics = std::move(decodedAnalytics)};
}

// Members are read in declaration order, so the first bad one is reported.
AppConfiguration decodeRecord(const ObjectReader& top) {
  using Config = AppConfiguration;
  // Braced initialisers are evaluated from left to right, which fixes the order of the reads.
  // Designated initialisers must also follow the order of the struct's members.
  return {
      .schemaVersion = top.integer("schemaVersion"),
      .channel = top.enumeration("channel", &fromRawValue<Config::Channel>),
      .bundleIdentifier = top.string("bundleIdentifier"),
      .displayName = top.string("displayName"),
      .badge = top.string("badge"),
      .version = top.string("version"),
      .buildNumber = top.string("buildNumber"),
      .minimumMacOS = top.string("minimumMacOS"),
      .architecture = top.string("architecture"),
      .diagnosticsEnabled = top.boolean("diagnosticsEnabled"),
      .authentication = top.enumeration("authentication", &fromRawValue<Config::Authentication>),
      .contentSource = top.enumeration("contentSource", &fromRawValue<Config::ContentSource>),
      .releaseStage = top.enumeration("releaseStage", &fromRawValue<Config::ReleaseStage>),
      .updates = decodeUpdates(top.object("updates")),
      .services = decodeServices(top.object("services")),
  };
}

// Needs no bundle, so decode() can apply it alone. Diagnostics are refused here only for
// production; a test configuration with diagnostics on passes decode() but fails in load().
bool holdsFixedValues(const AppConfiguration& config) {
  const auto& api = config.services.api;
  const auto& analytics = config.services.analytics;
  return config.schemaVersion == AppConfiguration::kSchemaVersion &&
         !config.bundleIdentifier.empty() &&
         !(config.channel == AppConfiguration::Channel::production && config.diagnosticsEnabled) &&
         api.mode == "desktop" && api.origin == BuildStamp::apiOrigin &&
         analytics.provider == "dataFinder" && analytics.delivery == "direct" &&
         analytics.appID == BuildStamp::analyticsAppID &&
         analytics.endpoint == BuildStamp::analyticsEndpoint;
}

// Refuses diagnostics on every channel. Versions are compared as text, so "1.2" and "1.2.0"
// disagree.
bool agreesWithBuildAndBundle(const AppConfiguration& config, const Bundle& bundle) {
  return rawValue(config.channel) == BuildStamp::channel && !config.diagnosticsEnabled &&
         bundle.identifier() == config.bundleIdentifier &&
         bundle.infoString("CFBundleShortVersionString") == config.version &&
         bundle.infoString("CFBundleVersion") == config.buildNumber;
}

}  // namespace

AppConfiguration AppConfiguration::load(const Bundle& bundle, std::string_view stamped) {
  const auto path = bundle.resource("AppConfiguration.json");
  if (!path) throw DesktopError::invalid("Missing app build configuration");
  const ConfigurationFile file = readConfiguration(*path);
  // The comparison is exact, so `stamped` must be in lower-case hexadecimal too. It comes before
  // parsing, so bytes with another digest never reach the decoder.
  if (file.digest != stamped) throw DesktopError::invalid("Build configuration identity mismatch");
  // Decodes the bytes already hashed instead of opening the file again, so a later change on disk
  // has no effect.
  AppConfiguration config = decode(file.head);
  if (!agreesWithBuildAndBundle(config, bundle)) {
    throw DesktopError::invalid("Bundle and compiled configuration disagree");
  }
  return config;
}

AppConfiguration AppConfiguration::decode(std::string_view bytes) {
  // Exactly 32768 bytes pass. An oversized file with a matching digest arrives here as a
  // 32769-byte head and is refused.
  if (bytes.size() > kMaxBytes) throw DesktopError::invalid("App configuration exceeds limit");
  const nlohmann::json document = json_decoding::parse(bytes, kMaxDepth);
  AppConfiguration config = decodeRecord(ObjectReader(document));
  if (!holdsFixedValues(config)) throw DesktopError::invalid("Unsupported app configuration");
  return config;
}

}  // namespace startup
