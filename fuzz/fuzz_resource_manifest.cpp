// The application's view of a clip manifest with any bytes and any three
// addresses: whatever downloads() accepts is a list sorted by name without
// repeats that names every listed file once, fetches the video and poster
// from their own addresses and every other file from the manifest's folder
// under one encoded path component, and the local manifest name is never a
// listed file. The input is the manifest, then optionally the manifest,
// video and poster addresses, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/companion_resource_manifest.h"
#include "engine-bridge-core/api_error.h"
#include "oracle.h"
#include "split.h"

namespace {

using content::CompanionResourceManifest;
namespace resource_url = content::resource_url;

void checkList(const CompanionResourceManifest& manifest, std::string_view manifestURL,
               std::string_view videoURL, std::string_view posterURL, const std::string& detail) {
  const auto list = manifest.downloads(manifestURL, videoURL, posterURL);
  KELBO_FUZZ_CHECK(list.size() == manifest.files.size(), detail);
  const std::string folder = resource_url::folderOf(manifestURL);
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& download = list[i];
    if (i > 0) KELBO_FUZZ_CHECK(list[i - 1].name < download.name, detail);
    KELBO_FUZZ_CHECK(manifest.files.at(download.name) == download.file, detail);
    KELBO_FUZZ_CHECK(download.file.bytes >= 1 && download.file.sha256.size() == 64, detail);
    KELBO_FUZZ_CHECK(download.name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos,
                     detail);
    KELBO_FUZZ_CHECK(resource_url::isPlainHTTPS(download.url), detail);
    if (download.name == manifest.video) {
      KELBO_FUZZ_CHECK(download.url == videoURL, detail);
    } else if (download.name == manifest.poster) {
      KELBO_FUZZ_CHECK(download.url == posterURL, detail);
    } else {
      KELBO_FUZZ_CHECK(download.url.starts_with(folder), detail);
      KELBO_FUZZ_CHECK(download.url.find_first_of("/?#", folder.size()) == std::string::npos,
                       detail);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto pieces = kelbo_fuzz::split_calls(kelbo_fuzz::as_text(data, size), 4);
  const std::string detail(pieces[0].substr(0, 4096));
  CompanionResourceManifest manifest;
  try {
    manifest = platform::json::decodeText<CompanionResourceManifest>(pieces[0]);
  } catch (const platform::json::ParseError&) {
    return 0;
  } catch (const platform::json::DecodingError&) {
    return 0;
  }
  const std::string local = manifest.localManifestName();
  KELBO_FUZZ_CHECK(!manifest.files.contains(local) && local.ends_with("manifest.json"), detail);
  auto piece = [&](size_t index, std::string_view fallback) {
    return index < pieces.size() ? pieces[index] : fallback;
  };
  const std::string_view manifestURL = piece(1, "https://cdn.test/clips/7/manifest.json?sig=1#f");
  const std::string_view videoURL = piece(2, "https://cdn.test/v/7.mp4");
  const std::string_view posterURL = piece(3, "https://cdn.test/p/7.png");
  try {
    checkList(manifest, manifestURL, videoURL, posterURL, detail);
  } catch (const engine_bridge::APIError& error) {
    KELBO_FUZZ_CHECK(
        error == engine_bridge::APIError(engine_bridge::APIError::Kind::invalidResponse), detail);
  }
  return 0;
}
