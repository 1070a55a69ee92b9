/*
 * Turns a decoded manifest into the list of files to fetch, each with its address, size and
 * digest, or refuses the manifest as a whole. Decoding only reads the fields; their values are
 * checked when the list is built, so a decoded manifest is not yet a valid one. The caller
 * supplies the video and poster addresses, while other files are looked for beside the manifest
 * under their percent-encoded names. The address helpers cut off the scheme without checking it,
 * so the HTTPS check has to come first.
 */
#include "content/companion_resource_manifest.h"

#include <algorithm>

#include "engine-bridge-core/api_error.h"

namespace content {

using engine_bridge::APIError;
using platform::json::Decoder;

namespace resource_url {

namespace {

constexpr std::string_view kPrefix = "https://";

// The authority: what lies between "https://" and the path, query or
// fragment.
std::string_view authorityOf(std::string_view url) {
  const std::string_view rest = url.substr(kPrefix.size());
  // Without a delimiter the whole rest is the authority. From "host:8443/x?y" this keeps
  // "host:8443".
  return rest.substr(0, rest.find_first_of("/?#"));
}

// Splits host and port: "[::1]:8443" gives "::1" and "8443". An empty host is refused, an empty
// port passes. A second colon outside brackets ends up in the port and fails the digit test.
bool hasUsableHost(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view port;
  std::string_view host;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    port = after.empty() ? after : after.substr(1);
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  return !host.empty() &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// '/' and '%' are absent on purpose of the encoding: a name stays one component, and "%41" in a
// name becomes "%2541" instead of being read as an escape.
bool isPathAllowed(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool isPlainHTTPS(std::string_view url) {
  if (!url.starts_with(kPrefix)) return false;
  const bool printable =
      std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  return printable && hasUsableHost(authorityOf(url));
}

std::string encodePathComponent(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(name.size());
  for (const char c : name) {
    // Unsigned, so that bytes from 0x80 up index the hex table correctly: the UTF-8 bytes C3 A9
    // become "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    if (isPathAllowed(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xf];
    }
  }
  return encoded;
}

// Drops the query, the fragment and the last component: "/x/y/m.json?v=1" gives "/x/y/", and so
// does "/x/y/z/". An empty path gives "/".
std::string folderOf(std::string_view url) {
  const size_t pathStart = kPrefix.size() + authorityOf(url).size();
  std::string_view path = url.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  // A trailing slash belongs to the last component.
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  return std::string(url.substr(0, pathStart)) + std::string(path) + "/";
}

}  // namespace resource_url

namespace {

[[noreturn]] void refuse() { throw APIError(APIError::Kind::invalidResponse); }

// Accepts only a name that stays a single component, so it cannot lead out of the folder it is
// joined to.
bool isSafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A NUL would cut a path short in the file calls; control characters have
  // no place in a file name either.
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

CompanionResourceManifest::Audio CompanionResourceManifest::Audio::decode(const Decoder& in) {
  return {in.required<std::string>("file")};
}

CompanionResourceManifest::File CompanionResourceManifest::File::decode(const Decoder& in) {
  return {in.required<int64_t>("bytes"), in.required<std::string>("sha256")};
}

bool CompanionResourceManifest::File::isDigest(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

CompanionResourceManifest CompanionResourceManifest::decode(const Decoder& in) {
  return {in.required<std::string>("schema"), in.required<std::string>("video"),
          in.required<std::string>("poster"), in.optional<Audio>("audio"),
          in.required<std::map<std::string, File>>("files")};
}

std::vector<CompanionResourceManifest::Download> CompanionResourceManifest::downloads(
    std::string_view manifestURL, std::string_view videoURL, std::string_view posterURL) const {
  if (schema != kSchema) refuse();
  // One entry cannot have two addresses; the loop below would take the video's and never use the
  // poster's.
  if (video == poster) refuse();
  if (!files.contains(video) || !files.contains(poster)) refuse();
  for (const std::string_view url : {manifestURL, videoURL, posterURL}) {
    if (!resource_url::isPlainHTTPS(url)) refuse();
  }
  if (audio && (audio->file == video || audio->file == poster || !files.contains(audio->file))) {
    refuse();
  }
  const std::string folder = resource_url::folderOf(manifestURL);
  std::vector<Download> list;
  list.reserve(files.size());
  for (const auto& [name, file] : files) {
    // A bad entry discards the entries already listed, so the caller gets a complete list or an
    // exception.
    if (!isSafeName(name) || file.bytes < 1 || !File::isDigest(file.sha256)) refuse();
    std::string url = name == video    ? std::string(videoURL)
                      : name == poster ? std::string(posterURL)
                                       : folder + resource_url::encodePathComponent(name);
    list.push_back({name, std::move(url), file});
  }
  return list;
}

// Adds underscores until the name is free: if "manifest.json" is listed, the result is
// "_manifest.json". The listed files are finite, so the loop ends.
std::string CompanionResourceManifest::localManifestName() const {
  std::string name = "manifest.json";
  while (files.contains(name)) name.insert(name.begin(), '_');
  return name;
}

}  // namespace content
