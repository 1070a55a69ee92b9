// The build configuration as the program uses it: the values of the file
// "AppConfiguration.json" in the resource folder. Start-up reads, proves and
// checks the file (startup/app_configuration_loader.h); everything else only
// reads the record. A value record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app-base/raw_value.h"

namespace app_base {

struct AppConfiguration {
  // The order of cases in the four enums is tied to the RawValues specialisations below: a case's
  // number is the index of its string, so Channel::test, number 1, reads and writes as "test".
  // Adding or moving a case means changing both places alike.
  enum class Channel { development, test, production };
  enum class Authentication { browserOAuth };
  enum class ContentSource { bundledSeed };
  enum class ReleaseStage { internalOnly, publicRelease };

  struct Updates {
    bool enabled = false;
    // An absent value and an empty string are different states here, and the comparison below
    // tells them apart.
    std::optional<std::string> feedURL;
    std::optional<std::string> publicKey;
    bool localValidation = false;
    bool operator==(const Updates&) const = default;
  };

  struct Services {
    struct API {
      std::string mode;
      std::string origin;
      bool operator==(const API&) const = default;
    };
    struct Analytics {
      std::string provider;
      std::string delivery;
      std::int64_t appID = 0;
      std::string endpoint;
      bool operator==(const Analytics&) const = default;
    };
    API api;
    Analytics analytics;
    bool operator==(const Services&) const = default;
  };

  // Files larger than this are refused before they are parsed.
  static constexpr size_t kMaxBytes = 32768;
  static constexpr std::int64_t kSchemaVersion = 2;

  // Starts at 0, unlike kSchemaVersion, so a record that was never filled in does not pass for one
  // of the current schema.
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
  // The size is written out: one string too many does not compile, but one too few leaves an empty
  // string as the raw value of the last case.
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
  // Reading "publicRelease" finds index 1 and so ReleaseStage::publicRelease; "PublicRelease"
  // matches nothing.
  static constexpr std::array<std::string_view, 2> values{"internalOnly", "publicRelease"};
};

}  // namespace app_base
