// Leases and collection with 100,000 objects in the index: the latency of an
// acquire and release of one clip (target p99 under 1 ms), a collection pass
// over 100,000 objects none of which may go (target under 1 s), and a
// collection that deletes 10,000 object files (target under 3 s).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "local-content/files.h"
#include "local-content/install_test_support.h"
#include "local-content/library.h"
#include "local-content/resolved.h"
#include "local-content/statement.h"
#include "local-content/stats.h"

#include "figure.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using local_content::Library;

constexpr int kIndexed = 100000;
constexpr int kDeleted = 10000;
constexpr int kLeaseRounds = 10000;

template <class T>
T must(local_content::Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().message().c_str());
    std::exit(1);
  }
  return std::move(result).value();
}

void must(const local_content::Result<void>& result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().message().c_str());
    std::exit(1);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Indexes `count` objects of 1,000 bytes used at times from `first_accessed`
// on, in one transaction. With `files`, each also gets its file and a row in
// the remote cache, which makes it collectable; without, nothing can bring
// it back, so collection must keep it.
void index_objects(Library& library, int first, int count, int64_t first_accessed, bool files) {
  namespace sql = local_content::sql;
  auto transaction = must(sql::Transaction::begin(library.db()), "begin");
  auto blob = must(sql::Statement::prepare(library.db(),
                                           "INSERT INTO blobs(hash,bytes,path,state,fingerprint,"
                                           "accessed) VALUES(?1,?2,?3,'ready','',?4)"),
                   "prepare");
  auto remote =
      must(sql::Statement::prepare(library.db(), "INSERT INTO remote_objects(hash) VALUES(?1)"),
           "prepare");
  const std::string content(1000, 'x');
  for (int i = first; i < first + count; ++i) {
    const std::string hash = local_content::files::digest("object " + std::to_string(i));
    const std::string rel = local_content::model::object_location(hash, "bin");
    blob.bind(1, hash).bind(2, int64_t{1000}).bind(3, rel).bind(4, first_accessed + i - first);
    must(blob.run(), "blob row");
    blob.reset();
    if (files) {
      local_content::testing::write_file(library.library_dir() / rel, content);
      remote.bind(1, hash);
      must(remote.run(), "remote row");
      remote.reset();
    }
  }
  must(transaction.commit(), "commit");
}

double p99(std::vector<double>& latencies) {
  std::sort(latencies.begin(), latencies.end());
  return latencies[latencies.size() * 99 / 100];
}

// The least an acquire on the fingerprint path must do, in ms at the 99th
// percentile: an lstat of the file and three indexed lookups of its row.
double acquire_floor_p99(Library& library, const std::filesystem::path& file) {
  const std::string hash = file.stem().string();
  auto lookup = must(
      local_content::sql::Statement::prepare(library.db(), "SELECT state FROM blobs WHERE hash=?1"),
      "prepare");
  std::vector<double> latencies;
  for (int i = 0; i < kLeaseRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    struct stat st {};
    ::lstat(file.c_str(), &st);
    for (int q = 0; q < 3; ++q) {
      lookup.bind(1, hash);
      must(lookup.first_row(), "lookup");
      lookup.reset();
    }
    latencies.push_back(seconds_since(start) * 1e3);
  }
  return p99(latencies);
}

// Seconds to read every object's row in the order a collection pass takes.
double index_scan_seconds(Library& library) {
  auto scan = must(local_content::sql::Statement::prepare(
                       library.db(), "SELECT hash,bytes,path FROM blobs ORDER BY accessed"),
                   "prepare");
  const auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  while (must(scan.step(), "scan")) bytes += scan.text(0).size() + scan.text(2).size();
  if (bytes == 0) std::fprintf(stderr, "empty index\n");
  return seconds_since(start);
}

// Seconds to unlink `count` files of 1,000 bytes written into `folder`.
double unlink_seconds(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(folder / std::to_string(i));
    local_content::testing::write_file(files.back(), std::string(1000, 'x'));
  }
  const auto start = std::chrono::steady_clock::now();
  for (const auto& file : files) ::unlink(file.c_str());
  return seconds_since(start);
}

}  // namespace

int main() {
  support::TempDir folder{"kelbo-lease-bench"};
  Library library = must(Library::open((folder.path() / "root").string(), "", ""), "open");
  const fs::path assets = folder.path() / "assets";
  const std::string manifest = local_content::testing::generate_catalog(assets, {.clips = 2});
  const std::string id = must(library.install(manifest, assets, false), "install");
  auto clip = must(local_content::sql::Statement::prepare(
                       library.db(), "SELECT asset FROM clips WHERE catalog=?1 AND ordinal=0"),
                   "prepare");
  clip.bind(1, id);
  must(clip.first_row(), "clip");
  const std::string clip_asset = clip.text(0);
  clip.reset();

  index_objects(library, 0, kIndexed, 0, false);
  const uint64_t objects = must(library.stats(), "stats").objects;
  std::printf("index: %llu objects\n", static_cast<unsigned long long>(objects));

  // Acquire and release of one clip, on the fingerprint path.
  std::vector<double> latencies;
  latencies.reserve(kLeaseRounds);
  std::filesystem::path video;
  for (int i = 0; i < kLeaseRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    local_content::model::Resolved leased = must(library.acquire(id, clip_asset), "acquire");
    library.release(leased.lease);
    latencies.push_back(seconds_since(start) * 1e3);
    video = leased.video_path;
  }
  const double acquire_p99 = p99(latencies);
  const double p50 = latencies[latencies.size() / 2];
  std::printf("acquire+release: p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 < 1 ms)\n", p50,
              acquire_p99, latencies.back());
  print_figure("acquire+release p99", acquire_p99, "lstat + 3 indexed lookups",
               acquire_floor_p99(library, video), "ms");

  // A pass over every object, none of which can be brought back.
  auto start = std::chrono::steady_clock::now();
  must(library.collect_to(0), "collect");
  const double pass = seconds_since(start);
  const uint64_t after_pass = must(library.stats(), "stats").objects;
  std::printf("collection pass over %d objects, %llu deleted: %.3f s (target < 1 s)\n", kIndexed,
              static_cast<unsigned long long>(objects - after_pass), pass);
  print_figure("collection pass, 100,000 objects", pass, "scan of the index",
               index_scan_seconds(library), "s");

  // 10,000 collectable objects used after all the others.
  index_objects(library, kIndexed, kDeleted, kIndexed, true);
  start = std::chrono::steady_clock::now();
  must(library.collect_to(0), "collect");
  const double deletion = seconds_since(start);
  const uint64_t after_deletion = must(library.stats(), "stats").objects;
  std::printf(
      "collection deleting %llu of %llu objects: %.3f s (target < 3 s; includes the pass over "
      "the %d that stay)\n",
      static_cast<unsigned long long>(after_pass + kDeleted - after_deletion),
      static_cast<unsigned long long>(after_pass + kDeleted), deletion, kIndexed);
  print_figure("collection deleting 10,000 objects", deletion, "unlink of 10,000 files",
               unlink_seconds(folder.path() / "unlinked", kDeleted), "s");
  return 0;
}
