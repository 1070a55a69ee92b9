// Throughput of our streamed file digest (the `verify` path: 64 KiB reads into
// the SHA-256 hasher) against `openssl dgst -sha256` of the same 256 MiB file,
// both from the page cache, best of three each. Target: at least 90% of it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "figure.h"
#include "local-content/files.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

// POSIX leaves the declaration of environ to the program. posix_spawnp gets it below, so openssl
// runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 268,435,456 bytes, a whole number of the 1 MiB blocks written below, so the loop ends after
// exactly 256 blocks and the file has this size.
constexpr uint64_t kFileBytes = 256ull << 20;
constexpr int kRuns = 3;

// Writes incompressible bytes and returns their hash text.
std::string write_test_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  // The hash is taken from the same blocks as they are written, so the expected value is ready
  // without reading the file back.
  support::sha256::Hasher hasher;
  std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
  // The start value must not be zero: the shifts and XORs below would then yield zero for every
  // word. Being fixed, it gives the same file each time.
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (uint64_t written = 0; written < kFileBytes; written += block.size() * sizeof(uint64_t)) {
    for (uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto* bytes = reinterpret_cast<const char*>(block.data());
    const size_t size = block.size() * sizeof(uint64_t);
    out.write(bytes, static_cast<std::streamsize>(size));
    hasher.update(bytes, size);
  }
  // Closing flushes what is still buffered, and the stream keeps an earlier failure, so the one
  // check below covers every write as well as the close.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return hasher.finish_hex();
}

// Keeps the shortest of the runs, starting from a value no real run reaches. The shortest run is
// the one least disturbed by other work on the machine.
double best_seconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Runs `openssl dgst -sha256 <path>` and returns what it printed.
std::string openssl_dgst(const fs::path& path) {
  int out[2];
  if (::pipe(out) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the write end of the pipe, and the read end, which only
  // the parent uses, is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string file = path.string();
  char* argv[] = {const_cast<char*>("openssl"), const_cast<char*>("dgst"),
                  const_cast<char*>("-sha256"), file.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawnp returns the error number instead of setting errno, so that value goes to
  // strerror.
  if (spawned != 0) {
    std::fprintf(stderr, "cannot run openssl: %s\n", std::strerror(spawned));
    std::exit(1);
  }
  std::string printed;
  char buffer[256];
  // read reports the end only once no write end is open, which is why the parent closed its own
  // copy right after the spawn. Otherwise this loop would wait forever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
  ::close(out[0]);
  // The child is reaped after its output is drained, so it can't block on a full pipe while the
  // parent waits for it.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "openssl dgst failed\n");
    std::exit(1);
  }
  return printed;
}

}  // namespace

int main() {
  support::TempDir folder{"kelbo-digest-bench"};
  const fs::path file = folder.path() / "blob";
  const std::string hash = write_test_file(file);

  bool all_verified = true;
  const double ours = best_seconds([&] {
    // After a failure && skips the remaining calls, which would make the time meaningless, but
    // main then exits before printing it.
    all_verified = all_verified && local_content::files::verify(file, hash, kFileBytes).ok();
  });
  bool openssl_agrees = true;
  const double theirs = best_seconds([&] {
    // openssl prints the file name along with the digest, so the hash is searched for within the
    // line. This time also includes starting the process.
    openssl_agrees = openssl_agrees && openssl_dgst(file).find(hash) != std::string::npos;
  });
  if (!all_verified || !openssl_agrees) {
    std::fprintf(stderr, "the digests disagree\n");
    return 1;
  }

  const double mb = static_cast<double>(kFileBytes) / 1e6;
  std::printf("file digest of 256 MiB, best of %d (MB = 10^6 bytes)\n", kRuns);
  std::printf("  ours (verify, 64 KiB chunks): %8.1f MB/s\n", mb / ours);
  std::printf("  openssl dgst -sha256:         %8.1f MB/s\n", mb / theirs);
  // Both values are seconds, so their ratio is inverted to compare throughput: 0.20 s for ours and
  // 0.19 s for openssl gives 95%.
  std::printf("  ratio: %.1f%% (target >= 90%%)\n", 100.0 * theirs / ours);
  print_figure("file digest, 256 MiB", ours, "openssl dgst -sha256", theirs, "s");
  return 0;
}
