// The narrow view of a clip's packed-alpha manifest that is needed to fetch
// the clip: its schema, the names of its video, poster and optional audio
// file, and the size and SHA-256 of every file. downloads() checks that view
// against the addresses the server gave and turns it into the list of files
// to fetch; localManifestName() picks the name the manifest itself is kept
// under beside them.
//
// Plain C++ without Qt or coroutines (the fuzz build compiles it with
// coverage). Values; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/decoding.h"

namespace content {

struct CompanionResourceManifest {
  static constexpr std::string_view kSchema = "wendu.packed-alpha.v1";

  struct Audio {
    std::string file;

    static Audio decode(const platform::json::Decoder& in);
    bool operator==(const Audio&) const = default;
  };

  struct File {
    // The exact size in bytes.
    int64_t bytes = 0;
    // Lower-case hexadecimal SHA-256 of the content.
    std::string sha256;

    static File decode(const platform::json::Decoder& in);
    bool operator==(const File&) const = default;

    // True for a digest written as `sha256` must be: 64 lower-case
    // hexadecimal characters.
    static bool isDigest(std::string_view digest);
  };

  // One file to fetch.
  struct Download {
    std::string name;
    std::string url;
    File file;

    bool operator==(const Download&) const = default;
  };

  std::string schema;
  std::string video;
  std::string poster;
  std::optional<Audio> audio;
  // Every file of the clip, by name; the map keeps names in byte order.
  std::map<std::string, File> files;

  // Every key but the five above is ignored; nothing is defaulted. Throws
  // DecodingError.
  static CompanionResourceManifest decode(const platform::json::Decoder& in);

  // The files to fetch, sorted by name in byte order: the video and the
  // poster from the addresses given for them, every other file (the audio
  // included) from the manifest's own folder. Throws APIError
  // invalidResponse, without saying which rule failed, when the schema is
  // not ours, the video and poster are one file or not listed, an address
  // is not plain HTTPS with a host and without user information, the audio
  // file is not listed or is the video or poster, or a listed file has an
  // unsafe name, a size below 1 or a digest that is not 64 lower-case hex
  // characters.
  std::vector<Download> downloads(std::string_view manifestURL, std::string_view videoURL,
                                  std::string_view posterURL) const;

  // "manifest.json" with as few leading underscores as make it a name that
  // is not one of the files.
  std::string localManifestName() const;
};

namespace resource_url {

// True for an address that is plain HTTPS: the scheme written exactly
// "https", a host, no user name or password, printable ASCII only.
bool isPlainHTTPS(std::string_view url);

// `name` percent-encoded as one path component: unreserved characters,
// sub-delimiters, ":" and "@" stay as they are, every other byte becomes
// %XX.
std::string encodePathComponent(std::string_view name);

// The manifest address without its last path component, query and
// fragment, ending in "/". `url` must be plain HTTPS.
std::string folderOf(std::string_view url);

}  // namespace resource_url

}  // namespace content
