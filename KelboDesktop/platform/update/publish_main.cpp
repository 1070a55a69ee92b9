// kelbo-update-publish: the publisher's side of updates, for the
// development build and the local service's world.
//
//   keygen <folder>            makes update-ed25519.key (private, mode 0600)
//                              and update-ed25519.pub, both base64, unless
//                              they exist
//   stamp-info <Info.plist> <feed URL> <public key file> [<build>]
//                              sets the feed URL, the public key and
//                              optionally the build of a bundle
//   manifest <install folder>  writes the install's manifest
//   pack <install folder> <archive> <private key file> <URL> <version> <display version>
//                              packs the install (tar.xz) and prints its
//                              feed item
//   feed <private key file> <document> <feed file>
//                              signs a feed document
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "platform/update/feed.h"
#include "platform/update/feed_updater.h"
#include "platform/update/self_contained_install.h"
#include "platform/update/signing.h"
#include "platform/update/test_archives.h"

namespace {

namespace fs = std::filesystem;
namespace update = platform::update;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `content` unless the file already holds it, so builds stay still.
void writeIfChanged(const fs::path& file, const std::string& content, fs::perms mode) {
  std::error_code error;
  if (fs::exists(file, error) && read(file) == content) return;
  const fs::path temporary = file.string() + ".tmp";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(temporary, mode);
  fs::rename(temporary, file);
}

std::string privateKey(const fs::path& file) {
  const auto key = update::base64Decode(read(file));
  if (!key || key->size() != update::kPublicKeyBytes)
    throw std::runtime_error("bad key in " + file.string());
  return *key;
}

// Replaces the string value of `key` in a property list's text.
std::string withValue(const std::string& plist, const std::string& key, const std::string& value) {
  const std::regex entry("<key>" + key + "</key>\\s*<string>([^<]*)</string>");
  std::smatch match;
  if (!std::regex_search(plist, match, entry)) throw std::runtime_error("Info.plist has no " + key);
  return plist.substr(0, match.position(1)) + value +
         plist.substr(match.position(1) + match.length(1));
}

int keygen(const fs::path& folder) {
  const fs::path secret = folder / "update-ed25519.key";
  if (fs::exists(secret)) return 0;
  fs::create_directories(folder);
  const auto keys = update::generateKeyPair();
  writeIfChanged(secret, update::base64Encode(keys.privateKey),
                 fs::perms::owner_read | fs::perms::owner_write);
  writeIfChanged(folder / "update-ed25519.pub", update::base64Encode(keys.publicKey),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read);
  return 0;
}

int stampInfo(const std::vector<std::string>& arguments) {
  std::string plist = read(arguments[0]);
  plist = withValue(plist, update::kFeedURLKey, arguments[1]);
  plist = withValue(plist, update::kPublicKeyKey, read(arguments[2]));
  if (arguments.size() == 4) plist = withValue(plist, "CFBundleVersion", arguments[3]);
  writeIfChanged(arguments[0], plist,
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read);
  return 0;
}

int pack(const std::vector<std::string>& arguments) {
  const fs::path archive = arguments[1];
  update::testing::writeArchive(archive, update::testing::entriesOf(arguments[0]));
  const std::string bytes = read(archive);
  std::cout << R"({"version":")" << arguments[4] << R"(","displayVersion":")" << arguments[5]
            << R"(","url":")" << arguments[3] << R"(","length":)" << bytes.size()
            << R"(,"signature":")"
            << update::base64Encode(update::sign(bytes, privateKey(arguments[2]))) << "\"}\n";
  return 0;
}

int feed(const std::vector<std::string>& arguments) {
  writeIfChanged(arguments[2], update::signedFeed(read(arguments[1]), privateKey(arguments[0])),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::others_read);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty()) {
    std::cerr << "usage: kelbo-update-publish keygen|stamp-info|manifest|pack|feed ...\n";
    return 64;
  }
  const std::string command = all[0];
  const std::vector<std::string> arguments(all.begin() + 1, all.end());
  try {
    if (command == "keygen" && arguments.size() == 1) return keygen(arguments[0]);
    if (command == "stamp-info" && (arguments.size() == 3 || arguments.size() == 4))
      return stampInfo(arguments);
    if (command == "manifest" && arguments.size() == 1) {
      update::writeManifest(arguments[0]);
      return 0;
    }
    if (command == "pack" && arguments.size() == 6) return pack(arguments);
    if (command == "feed" && arguments.size() == 3) return feed(arguments);
  } catch (const std::exception& error) {
    std::cerr << "kelbo-update-publish: " << error.what() << '\n';
    return 1;
  }
  std::cerr << "kelbo-update-publish: bad arguments for " << command << '\n';
  return 64;
}
