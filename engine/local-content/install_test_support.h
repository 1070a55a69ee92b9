// Catalogs made up on the spot for the installation tests, the crash test and
// the install benchmark: every clip a loop with its own video, poster and
// packed-alpha manifest, written below an assets folder, with contents drawn
// from a seed so that two seeds share no object. Free of any test framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "local-content/catalog.h"
#include "local-content/files.h"

namespace local_content::testing {

// Where the library keeps an object, relative to its root.
inline std::string object_path(const std::string& hash, const std::string& extension) {
  return "objects/" + hash.substr(0, 2) + "/" + hash + "." + extension;
}

struct CatalogSpec {
  std::string catalog_id = "home-generated";
  std::string revision = "1";
  size_t clips = 3;
  size_t video_bytes = 4096;
  size_t poster_bytes = 512;
  uint64_t seed = 1;
};

// `size` bytes from a xorshift generator started at `seed`.
inline std::string pseudo_random_bytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; i += sizeof state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + i, &state, std::min(sizeof state, size - i));
  }
  return bytes;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A packed-alpha manifest of the one media contract, naming a video and a
// poster by their sizes and digests.
inline std::string packed_manifest(std::string_view video, std::string_view poster) {
  return std::string(
             R"({"timing":{"fpsNumerator":24,"fpsDenominator":1,"frameCount":48,)"
             R"("startTimeSeconds":0.0},"schema":"wendu.packed-alpha.v1",)"
             R"("canvas":{"width":512,"height":512},"encoded":{"codec":"h264","width":1024,)"
             R"("height":512,"pixelFormat":"yuv420p","colorMatrix":"bt709",)"
             R"("colorRange":"limited"},"alpha":{"mode":"straight",)"
             R"("shaderOutput":"premultiplied"},"regions":{"unit":"pixels",)"
             R"("coordinateOrigin":"top-left","rgb":{"x":0,"y":0,"width":512,"height":512},)"
             R"("alpha":{"x":512,"y":0,"width":512,"height":512}},)"
             R"("contentBounds":{"x":16,"y":8,"width":480,"height":500},)"
             R"("anchor":{"x":0.5,"y":1},"video":"video.mp4","poster":"poster.png",)"
             R"("files":{"video.mp4":{"bytes":)") +
         std::to_string(video.size()) + R"(,"sha256":")" + files::digest(video) +
         R"("},"poster.png":{"bytes":)" + std::to_string(poster.size()) + R"(,"sha256":")" +
         files::digest(poster) + R"("}}})";
}

// Writes the files of a catalog below `assets` and returns its manifest
// bytes.
inline std::string generate_catalog(const std::filesystem::path& assets, const CatalogSpec& shape) {
  model::Catalog catalog;
  catalog.schema = "kelbo.desktop.catalog.v1";
  catalog.catalog_id = shape.catalog_id;
  catalog.revision = shape.revision;
  catalog.figure_id = 7;
  catalog.initial_pose = "sit";
  for (size_t i = 0; i < shape.clips; ++i) {
    const std::string name = "clip-" + std::to_string(shape.seed) + "-" + std::to_string(i);
    const uint64_t seed = shape.seed * 1000003 + i * 2;
    const std::string video = pseudo_random_bytes(shape.video_bytes, seed);
    const std::string poster = pseudo_random_bytes(shape.poster_bytes, seed + 1);
    const std::string manifest = packed_manifest(video, poster);
    const std::string folder = "clips/" + name + "/";
    write_file(assets / (folder + "video.mp4"), video);
    write_file(assets / (folder + "poster.png"), poster);
    write_file(assets / (folder + "manifest.json"), manifest);

    model::Clip clip;
    clip.video_id = name;
    clip.cutout_variant_id = "left";
    clip.start_pose = "sit";
    clip.end_pose = "sit";
    clip.kind = "loop";
    clip.manifest = folder + "manifest.json";
    clip.manifest_sha256 = files::digest(manifest);
    clip.files = {{folder + "video.mp4", video.size(), files::digest(video)},
                  {folder + "poster.png", poster.size(), files::digest(poster)}};
    catalog.clips.push_back(std::move(clip));
  }
  return model::write_catalog(catalog);
}

}  // namespace local_content::testing
