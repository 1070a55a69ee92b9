// Installing a catalog of 1,500 objects (about 512 MiB) into a new library,
// against copying and hashing the same files with cp and sha256sum in the
// same run; then installing the same catalog again, which must find every
// object in place by its fingerprint.
//
// Targets: first install at most 1.5 times the baseline; the second install
// under 5% of the first.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "figure.h"
#include "local-content/install_test_support.h"
#include "local-content/library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kClips = 500;  // a manifest, a video and a poster each
constexpr size_t kVideoBytes = 1024 * 1024;
constexpr size_t kPosterBytes = 24 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint64_t folder_bytes(const fs::path& folder, size_t& files) {
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    bytes += entry.file_size();
    ++files;
  }
  return bytes;
}

// Removes the scratch folder however the run ends.
struct Scratch {
  fs::path path;
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

int run(const fs::path& folder) {
  const fs::path assets = folder / "assets";
  const std::string manifest =
      local_content::testing::generate_catalog(assets, {.catalog_id = "bench",
                                                        .clips = kClips,
                                                        .video_bytes = kVideoBytes,
                                                        .poster_bytes = kPosterBytes,
                                                        .seed = 1});
  size_t files = 0;
  const uint64_t bytes = folder_bytes(assets, files);
  std::printf("catalog: %zu objects, %.1f MiB\n", files, bytes / 1048576.0);

  const std::string baseline_command =
      "cp -r '" + assets.string() + "' '" + (folder / "copy").string() + "' && find '" +
      (folder / "copy").string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
  // Each phase starts with no dirty pages of an earlier one still to write.
  ::sync();
  Clock::time_point start = Clock::now();
  if (std::system(baseline_command.c_str()) != 0) {
    std::fprintf(stderr, "baseline command failed\n");
    return 1;
  }
  const double baseline = seconds_since(start);
  std::printf("cp + sha256sum:  %8.3f s\n", baseline);

  local_content::Result<local_content::Library> library =
      local_content::Library::open((folder / "root").string(), "", "");
  if (!library.ok()) {
    std::fprintf(stderr, "open: %s\n", library.error().message().c_str());
    return 1;
  }
  ::sync();
  start = Clock::now();
  local_content::Result<std::string> first = library->install(manifest, assets, true);
  const double install = seconds_since(start);
  if (!first.ok()) {
    std::fprintf(stderr, "install: %s\n", first.error().message().c_str());
    return 1;
  }
  std::printf("first install:   %8.3f s  (%.0f MiB/s, %.2fx baseline; target <= 1.5x)\n", install,
              bytes / 1048576.0 / install, install / baseline);
  print_figure("first install, 1500 objects", install, "cp + sha256sum", baseline, "s");

  start = Clock::now();
  local_content::Result<std::string> again = library->install(manifest, assets, true);
  const double reinstall = seconds_since(start);
  if (!again.ok()) {
    std::fprintf(stderr, "re-install: %s\n", again.error().message().c_str());
    return 1;
  }
  std::printf("re-install:      %8.3f s  (%.1f%% of the first; target < 5%%)\n", reinstall,
              100 * reinstall / install);
  print_figure("re-install, 1500 objects", reinstall, "first install", install, "s");
  return 0;
}

}  // namespace

int main() {
  std::string name = (fs::temp_directory_path() / "kelbo-install-bench-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  Scratch scratch{name};
  return run(scratch.path);
}
