/*
 * Checks the decoding and the loading of the build configuration against the configuration file
 * the build really made. A case takes a fresh copy of that JSON, changes it, and compares what the
 * call came to, folded into one string by outcome(), with the string it expects. The decode tests
 * pass text straight to decodeAppConfiguration(). The load tests first write the text and an
 * Info.plist into a temporary folder and hand over the digest to prove, so that a case can get
 * past the digest and reach the later checks. The last test uses the build tree and the compiled
 * stamp instead.
 */
#include "startup/app_configuration_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "app-base/desktop_error.h"
#include "build_paths.h"
#include "platform/browser-channel/callback_channel.h"
#include "platform/json/decoding.h"

namespace startup {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A file that cannot be opened reads as empty text, so builtConfigurationJson() then fails in the
// JSON parser rather than here.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the loader
// can read the file at once. Earlier contents are replaced, which lets a test write the same file
// several times.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// toHex() gives 64 lowercase digits, the form in which the loader compares digests.
std::string sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The build's own configuration, which holds the build's fixed values.
Json builtConfigurationJson() {
  // Parsed anew on each call, so a change made by one case does not reach the next.
  return Json::parse(readFile(fs::path(KELBO_RESOURCE_DIR) / "AppConfiguration.json"));
}

// What a call came to: "ok", the message of a DesktopError, "decoding
// error" or "file error".
std::string outcome(const std::function<void()>& call) {
  // Folding exceptions into text lets one table hold successes and failures alike. Both JSON
  // errors give the same string, so a case does not tell malformed text from a wrong member. An
  // exception of another type passes through and fails the test.
  try {
    call();
    return "ok";
  } catch (const app_base::DesktopError& error) {
    return error.message();
  } catch (const platform::json::DecodingError&) {
    return "decoding error";
  } catch (const platform::json::ParseError&) {
    return "decoding error";
  } catch (const fs::filesystem_error&) {
    return "file error";
  }
}

// `change` edits the parsed configuration in place, and `expected` is one of the strings outcome()
// returns.
struct DecodeCase {
  const char* name;
  std::function<void(Json&)> change;
  std::string expected;
};

TEST(AppConfigurationDecode, ChecksTypesThenFixedValuesInOrder) {
  const DecodeCase cases[] = {
      {"the build's file", [](Json&) {}, "ok"},
      {"unknown keys",
       [](Json& c) {
         // The brace list becomes the JSON array [1,2]. Unknown members are passed over whatever
         // their type, as long as they do not nest too deep, which the next case shows.
         c["extra"] = {1, 2};
       },
       "ok"},
      {"an unknown key nested too deep",
       [](Json& c) { c["extra"] = Json::parse(std::string(20, '[') + std::string(20, ']')); },
       "decoding error"},
      {"schema 3", [](Json& c) { c["schemaVersion"] = 3; }, "Unsupported app configuration"},
      {"empty bundle id", [](Json& c) { c["bundleIdentifier"] = ""; },
       "Unsupported app configuration"},
      {"production with diagnostics", [](Json& c) { c["diagnosticsEnabled"] = true; },
       "Unsupported app configuration"},
      {"test with diagnostics",
       [](Json& c) {
         // The channel has to change together with the flag, because diagnostics on the production
         // channel are refused by the case above.
         c["channel"] = "test";
         c["diagnosticsEnabled"] = true;
       },
       "ok"},
      {"api mode", [](Json& c) { c["services"]["api"]["mode"] = "web"; },
       "Unsupported app configuration"},
      {"origin with a trailing slash",
       [](Json& c) {
         // The origin is compared as text, so a slash that would not change the server still makes
         // it a different value.
         c["services"]["api"]["origin"] = std::string(app_base::BuildStamp::apiOrigin) + "/";
       },
       "Unsupported app configuration"},
      {"origin in capitals",
       [](Json& c) {
         std::string origin(app_base::BuildStamp::apiOrigin);
         // Changes the spelling of the scheme only. The comparison heeds case, although URL
         // schemes do not.
         origin.replace(0, 5, "HTTPS");
         c["services"]["api"]["origin"] = origin;
       },
       "Unsupported app configuration"},
      {"provider", [](Json& c) { c["services"]["analytics"]["provider"] = "DataFinder"; },
       "Unsupported app configuration"},
      {"delivery", [](Json& c) { c["services"]["analytics"]["delivery"] = "batched"; },
       "Unsupported app configuration"},
      {"app id",
       [](Json& c) {
         // One more than the stamped number is still of the right type, so the decoder accepts it
         // and the comparison of values refuses it.
         c["services"]["analytics"]["appID"] = app_base::BuildStamp::analyticsAppID + 1;
       },
       "Unsupported app configuration"},
      {"endpoint",
       [](Json& c) {
         // A well-formed address does not suffice; it has to be the expected one.
         c["services"]["analytics"]["endpoint"] = "https://collector.kelbo.app/v2/event";
       },
       "Unsupported app configuration"},
      {"unknown channel", [](Json& c) { c["channel"] = "staging"; }, "decoding error"},
      {"channel in another case", [](Json& c) { c["channel"] = "Production"; }, "decoding error"},
      {"unknown release stage", [](Json& c) { c["releaseStage"] = "beta"; }, "decoding error"},
      {"no authentication", [](Json& c) { c.erase("authentication"); }, "decoding error"},
      {"schema as text", [](Json& c) { c["schemaVersion"] = "2"; }, "decoding error"},
      {"null version", [](Json& c) { c["version"] = nullptr; }, "decoding error"},
      {"no analytics", [](Json& c) { c["services"].erase("analytics"); }, "decoding error"},
      {"decoding comes before the fixed values",
       [](Json& c) {
         // Two errors at once: the schema number alone would give "Unsupported app configuration",
         // and the unknown content source gives a decoding error. The second wins, which proves
         // the order.
         c["schemaVersion"] = 3;
         c["contentSource"] = "remote";
       },
       "decoding error"},
  };
  for (const auto& test : cases) {
    Json config = builtConfigurationJson();
    test.change(config);
    // The case's name is printed on failure, since the line number is the same for the whole
    // table.
    EXPECT_EQ(outcome([&] { decodeAppConfiguration(config.dump(2)); }), test.expected) << test.name;
  }
}

TEST(AppConfigurationDecode, ReadsEveryMemberAndLeavesAbsentOptionalsEmpty) {
  Json config = builtConfigurationJson();
  // The public key is null rather than absent; the expected value below has it empty, so null
  // counts as absent for an optional member. For a required one, such as the version in the table
  // above, null is an error.
  config["updates"] = {{"enabled", true},
                       {"feedURL", "https://updates.kelbo.app/feed.json"},
                       {"publicKey", nullptr},
                       {"localValidation", true}};
  const app_base::AppConfiguration decoded = decodeAppConfiguration(config.dump());
  EXPECT_EQ(decoded.schemaVersion, 2);
  EXPECT_EQ(decoded.channel, app_base::AppConfiguration::Channel::production);
  EXPECT_EQ(decoded.bundleIdentifier, "app.kelbo.desktop");
  EXPECT_EQ(decoded.authentication, app_base::AppConfiguration::Authentication::browserOAuth);
  EXPECT_EQ(decoded.contentSource, app_base::AppConfiguration::ContentSource::bundledSeed);
  EXPECT_EQ(decoded.updates, (app_base::AppConfiguration::Updates{
                                 true, "https://updates.kelbo.app/feed.json", {}, true}));
  EXPECT_EQ(decoded.services.api.origin, app_base::BuildStamp::apiOrigin);
  EXPECT_EQ(decoded.services.analytics.appID, app_base::BuildStamp::analyticsAppID);

  // Here both optional members are left out altogether, with the same empty result.
  config["updates"] = {{"enabled", false}, {"localValidation", false}};
  EXPECT_EQ(decodeAppConfiguration(config.dump()).updates,
            (app_base::AppConfiguration::Updates{false, std::nullopt, std::nullopt, false}));
}

TEST(AppConfigurationDecode, RefusesMoreThanTheLimitWithoutParsing) {
  std::string text = builtConfigurationJson().dump();
  // Trailing white space is valid JSON, so the text grows to exactly kMaxBytes without changing
  // its meaning. The built file must be smaller than the limit, or the subtraction would wrap
  // around.
  text.append(app_base::AppConfiguration::kMaxBytes - text.size(), ' ');
  EXPECT_EQ(outcome([&] { decodeAppConfiguration(text); }), "ok");
  text.push_back(' ');
  // One byte over the limit is refused, so the limit itself is the largest size allowed.
  EXPECT_EQ(outcome([&] { decodeAppConfiguration(text); }), "App configuration exceeds limit");
  // Not even JSON, but refused for its size.
  EXPECT_EQ(outcome([&] { decodeAppConfiguration(std::string(40000, '[')); }),
            "App configuration exceeds limit");
}

// A resource folder with a configuration and an Info.plist.
class AppConfigurationLoad : public ::testing::Test {
 protected:
  fs::path resources() const { return fs::path(dir_.path().toStdString()); }

  void writeConfiguration(const std::string& text) {
    writeFile(resources() / "AppConfiguration.json", text);
  }
  // The values are complete plist elements, not bare text, so a case can choose the element's
  // type, such as an integer in place of a string. Nothing is escaped.
  void writeInfo(const std::map<std::string, std::string>& values) {
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto& [key, value] : values) plist += "<key>" + key + "</key>" + value;
    writeFile(resources() / "Info.plist", plist + "</dict></plist>\n");
  }
  // The entries that agree with the unchanged configuration. Cases remove or replace one of them.
  static std::map<std::string, std::string> buildInfo() {
    return {{"CFBundleIdentifier", "<string>app.kelbo.desktop</string>"},
            {"CFBundleShortVersionString", "<string>1.0.0</string>"},
            {"CFBundleVersion", "<string>100</string>"}};
  }
  std::string load(const std::string& stamped) {
    return outcome([&] {
      loadAppConfiguration(platform::resources::ResourceFolder::withResources(resources()),
                           stamped);
    });
  }

  // Each test has its own fixture and so its own folder, which is deleted with it.
  QTemporaryDir dir_;
};

TEST_F(AppConfigurationLoad, ProvesChecksAndComparesWithTheResourceFolder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::function<void(std::map<std::string, std::string>&)> changeInfo;
    std::string expected;
  };
  // Generic, so that it fits both the change of the JSON and the change of the plist entries.
  const auto same = [](auto&) {};
  const Case cases[] = {
      {"the build's bundle", same, same, "ok"},
      {"test channel", [](Json& c) { c["channel"] = "test"; }, same,
       "Bundle and compiled configuration disagree"},
      {"development with diagnostics",
       [](Json& c) {
         // The answer is the comparison's message and not the decoder's: diagnostics are accepted
         // outside production, and the channel is refused only afterwards.
         c["channel"] = "development";
         c["diagnosticsEnabled"] = true;
       },
       same, "Bundle and compiled configuration disagree"},
      {"production with diagnostics", [](Json& c) { c["diagnosticsEnabled"] = true; }, same,
       "Unsupported app configuration"},
      {"another bundle identifier", [](Json& c) { c["bundleIdentifier"] = "app.kelbo.other"; },
       same, "Bundle and compiled configuration disagree"},
      {"bundle without identifier", same, [](auto& i) { i.erase("CFBundleIdentifier"); },
       "Bundle and compiled configuration disagree"},
      {"another version", same,
       [](auto& i) { i["CFBundleShortVersionString"] = "<string>1.0.1</string>"; },
       "Bundle and compiled configuration disagree"},
      {"no build number", same, [](auto& i) { i.erase("CFBundleVersion"); },
       "Bundle and compiled configuration disagree"},
      {"build number stored as a number", same,
       [](auto& i) { i["CFBundleVersion"] = "<integer>100</integer>"; },
       "Bundle and compiled configuration disagree"},
      {"build number with white space", same,
       [](auto& i) { i["CFBundleVersion"] = "<string>100 </string>"; },
       "Bundle and compiled configuration disagree"},
  };
  for (const auto& test : cases) {
    Json config = builtConfigurationJson();
    test.change(config);
    auto info = buildInfo();
    test.changeInfo(info);
    const std::string text = config.dump(2);
    writeConfiguration(text);
    writeInfo(info);
    // The digest is that of the changed text, so the proof succeeds and the later checks decide
    // the result.
    EXPECT_EQ(load(sha256(text)), test.expected) << test.name;
  }
}

TEST_F(AppConfigurationLoad, RefusesAFileThatIsNotTheStampedOne) {
  const std::string text = builtConfigurationJson().dump(2);
  writeInfo(buildInfo());
  // No configuration has been written yet, only the Info.plist. A folder without resources gives
  // the same message below.
  EXPECT_EQ(load(sha256(text)), "Missing app build configuration");
  EXPECT_EQ(outcome([&] {
              loadAppConfiguration(platform::resources::ResourceFolder::withResources(std::nullopt),
                                   sha256(text));
            }),
            "Missing app build configuration");

  // White space only: refused by its digest before it is decoded.
  writeConfiguration(text + "\n");
  // The digest is of the text without the added line break.
  EXPECT_EQ(load(sha256(text)), "Build configuration identity mismatch");
  // The digest is compared as lowercase hexadecimal.
  writeConfiguration(text);
  EXPECT_EQ(load(QByteArray::fromStdString(sha256(text)).toUpper().toStdString()),
            "Build configuration identity mismatch");
  // A stamped file that does not decode.
  writeConfiguration("{\"schemaVersion\":2}");
  // The digest matches this time, so the decoder gets its turn and finds the other members
  // missing.
  EXPECT_EQ(load(sha256("{\"schemaVersion\":2}")), "decoding error");
  // An oversized stamped file is hashed whole and refused for its size.
  const std::string large = text + std::string(app_base::AppConfiguration::kMaxBytes, ' ');
  writeConfiguration(large);
  EXPECT_EQ(load(sha256(large)), "App configuration exceeds limit");
}

TEST_F(AppConfigurationLoad, PassesOnTheFileErrorOfAnUnreadableConfiguration) {
  writeInfo(buildInfo());
  // A directory under the file's name exists but cannot be read as a file, so the result differs
  // from that of a missing configuration.
  fs::create_directory(resources() / "AppConfiguration.json");
  EXPECT_EQ(load(sha256("")), "file error");
  // mkfifo() fails if the name is taken, so the directory has to go first.
  fs::remove(resources() / "AppConfiguration.json");
  // A pipe in its place is refused rather than waited on.
  ASSERT_EQ(mkfifo((resources() / "AppConfiguration.json").c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until someone writes, so a loader that did so would
  // hang this test instead of failing it.
  EXPECT_EQ(load(sha256("")), "file error");
}

TEST(AppConfigurationBuild, TheBuildTreeResourcesLoadWithTheCompiledStamp) {
  const platform::resources::ResourceFolder resourceFolder =
      platform::resources::ResourceFolder::withResources(fs::path(KELBO_RESOURCE_DIR));
  // No digest is passed, so the default, the one compiled into the program, is proved against the
  // built file.
  const app_base::AppConfiguration loaded = loadAppConfiguration(resourceFolder);
  EXPECT_EQ(loaded,
            decodeAppConfiguration(readFile(*resourceFolder.resource("AppConfiguration.json"))));
  EXPECT_EQ(app_base::rawValue(loaded.channel), app_base::BuildStamp::channel);
  EXPECT_FALSE(loaded.diagnosticsEnabled);
  // A SHA-256 digest has 32 bytes, each written as two hexadecimal digits.
  EXPECT_EQ(app_base::BuildStamp::configurationSHA256.size(), 64u);
  EXPECT_EQ(platform::browser::kCallbackScheme, "kelbo-desktop");
}

}  // namespace
}  // namespace startup
