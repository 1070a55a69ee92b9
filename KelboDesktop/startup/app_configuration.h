// The build configuration: the file "AppConfiguration.json" in the resource folder's
// resource folder, proved to be the file the build was stamped with,
// decoded, and checked against fixed values and the resource folder's Info.plist.
// Only a configuration that passes every check is returned; the program
// never writes the file.
//
// load() and decode() are synchronous and touch no shared state; start-up
// calls them on the main thread. They throw DesktopError with the messages
// below, and pass on errors of the file system (std::filesystem::
// filesystem_error) and of the JSON decoder (platform::json::ParseError,
// platform::json::DecodingError) unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/decoding.h"
#include "startup/build_stamp.h"
#include "startup/raw_value.h"
#include "startup/resource_folder.h"

namespace startup {

struct AppConfiguration {
  enum class Channel { development, test, production };
  enum class Authentication { browserOAuth };
  enum class ContentSource { bundledSeed };
  enum class ReleaseStage { internalOnly, publicRelease };

  struct Updates {
    bool enabled = false;
    std::optional<std::string> feedURL;
    std::optional<std::string> publicKey;
    bool localValidation = false;
    static Updates decode(const platform::json::Decoder& record);
    bool operator==(const Updates&) const = default;
  };

  struct Services {
    struct API {
      std::string mode;
      std::string origin;
      static API decode(const platform::json::Decoder& record);
      bool operator==(const API&) const = default;
    };
    struct Analytics {
      std::string provider;
      std::string delivery;
      std::int64_t appID = 0;
      std::string endpoint;
      static Analytics decode(const platform::json::Decoder& record);
      bool operator==(const Analytics&) const = default;
    };
    API api;
    Analytics analytics;
    static Services decode(const platform::json::Decoder& record);
    bool operator==(const Services&) const = default;
  };

  // Files larger than this are refused before they are parsed.
  static constexpr size_t kMaxBytes = 32768;
  static constexpr std::int64_t kSchemaVersion = 2;

  // Reads, proves and checks the resource folder's configuration against the digest
  // `stamped` (the build's, unless a test supplies its own). Messages:
  // "Missing app build configuration", "Build configuration identity
  // mismatch", "Bundle and compiled configuration disagree", and those of
  // decode().
  static AppConfiguration load(const ResourceFolder& resourceFolder,
                               std::string_view stamped = BuildStamp::configurationSHA256);
  // Decodes and checks the fixed values, without any resource folder. Messages: "App
  // configuration exceeds limit", "Unsupported app configuration".
  static AppConfiguration decode(std::string_view bytes);

  std::int64_t schemaVersion = 0;
  Channel channel = Channel::production;
  std::string bundleIdentifier;
  std::string displayName;
  std::string badge;
  std::string version;
  std::string buildNumber;
  std::string minimumMacOS;
  std::string architecture;
  bool diagnosticsEnabled = false;
  Authentication authentication = Authentication::browserOAuth;
  ContentSource contentSource = ContentSource::bundledSeed;
  ReleaseStage releaseStage = ReleaseStage::internalOnly;
  Updates updates;
  Services services;

  bool operator==(const AppConfiguration&) const = default;
};

template <>
struct RawValues<AppConfiguration::Channel> {
  static constexpr std::array<std::string_view, 3> values{"development", "test", "production"};
};
template <>
struct RawValues<AppConfiguration::Authentication> {
  static constexpr std::array<std::string_view, 1> values{"browserOAuth"};
};
template <>
struct RawValues<AppConfiguration::ContentSource> {
  static constexpr std::array<std::string_view, 1> values{"bundledSeed"};
};
template <>
struct RawValues<AppConfiguration::ReleaseStage> {
  static constexpr std::array<std::string_view, 2> values{"internalOnly", "publicRelease"};
};

}  // namespace startup
