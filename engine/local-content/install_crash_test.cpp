// Kills a process that is installing a catalog, at every boundary between
// two durable steps of the install and of the recovery that follows, and at
// random instants, and checks after each kill that the next open leaves the
// library whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "local-content/install.h"
#include "local-content/install_test_fixture.h"
#include "local-content/install_test_support.h"
#include "support/temp_dir.h"

namespace local_content {
namespace {

using namespace local_content::testing;

// Hook state of a child process: the boundary at which it dies.
int boundaries_seen = 0;
int die_at = -1;
bool recovery_only = false;

void count_boundary(std::string_view step) {
  if (recovery_only && !step.starts_with("recover")) return;
  if (boundaries_seen++ == die_at) ::raise(SIGKILL);
}

// Runs `work` in a child process and returns its wait status. With a delay,
// the child is killed once the delay has passed, if it is still running.
template <class Work>
int in_child(Work work, std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

// A scratch folder in memory when the system has one: a killed process
// leaves its files to the kernel exactly as on a disk, and the hundreds of
// installs here need not wait for the disk's syncs.
class ScratchDir : public support::TempDir {
 public:
  ScratchDir() : support::TempDir("kelbo-crash", base()) {}

 private:
  static fs::path base() {
    if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return ::testing::TempDir();
  }
};

class InstallCrashStress : public ::testing::Test {
 protected:
  // A library with the seed installed and active, and a second catalog that
  // shares the seed's clips and adds clips of its own.
  void SetUp() override {
    const fs::path assets = copy_seed_assets(dir_.path());
    const std::string generated = generate_catalog(assets, {.clips = 3, .seed = 11});
    model::Catalog catalog = *model::parse_catalog(seed_bytes());
    catalog.catalog_id = "home-sit-extended";
    model::Catalog added = *model::parse_catalog(generated);
    for (model::Clip& clip : added.clips) catalog.clips.push_back(std::move(clip));
    manifest_ = model::write_catalog(catalog);
    assets_ = assets;
    { Library library = open_library(template_, seed_catalog_path(), seed_assets_path()); }
  }

  void TearDown() override { install::set_step_hook(nullptr); }

  void fresh_root() {
    fs::remove_all(root_);
    fs::copy(template_, root_, fs::copy_options::recursive);
  }

  void install_in_child() {
    Result<Library> library = Library::open(root_.string(), "", "");
    if (!library.ok() || !library->install(manifest_, assets_, true).ok()) ::_exit(1);
  }

  void open_in_child() {
    if (!Library::open(root_.string(), "", "").ok()) ::_exit(1);
  }

  // Whatever the kill interrupted, the next open leaves one whole active
  // catalog: the new one if it was registered, else the seed.
  void expect_recovered() {
    { Library library = open_library(root_); }
    expect_consistent(root_);
    Db db(index_path(root_));
    const std::string installed =
        db.value("SELECT COUNT(*) FROM catalogs WHERE id='" + files::digest(manifest_) + "'");
    EXPECT_EQ(db.rows("SELECT source FROM catalogs WHERE active=1"),
              std::vector<std::string>{installed == "1" ? "home-sit-extended" : "home-sit"});
  }

  // Boundaries the whole install passes, counted in this process.
  int count_install_boundaries() {
    fresh_root();
    boundaries_seen = 0;
    die_at = -1;
    recovery_only = false;
    install::set_step_hook(count_boundary);
    Library library = open_library(root_);
    EXPECT_TRUE(library.install(manifest_, assets_, true).ok());
    install::set_step_hook(nullptr);
    return boundaries_seen;
  }

  ScratchDir dir_;
  fs::path template_ = dir_.path() / "template";
  fs::path root_ = dir_.path() / "root";
  fs::path assets_;
  std::string manifest_;
};

TEST_F(InstallCrashStress, EveryStepBoundaryOfInstallAndRecovery) {
  const int boundaries = count_install_boundaries();
  ASSERT_GT(boundaries, 60);
  int recovery_kills = 0;
  for (int k = 0; k < boundaries && !HasFailure(); ++k) {
    SCOPED_TRACE("install killed at boundary " + std::to_string(k));
    fresh_root();
    boundaries_seen = 0;
    die_at = k;
    recovery_only = false;
    ASSERT_TRUE(killed(in_child([&] {
      install::set_step_hook(count_boundary);
      install_in_child();
    })));

    // The recovery at the next open is killed in turn, at each of its own
    // boundaries in rotation.
    boundaries_seen = 0;
    die_at = k % 5;
    recovery_only = true;
    if (killed(in_child([&] {
          install::set_step_hook(count_boundary);
          open_in_child();
        }))) {
      ++recovery_kills;
    }
    expect_recovered();
  }
  EXPECT_GT(recovery_kills, 0);
  std::cout << "killed " << boundaries << " installs at step boundaries and " << recovery_kills
            << " recoveries" << std::endl;
}

TEST_F(InstallCrashStress, RandomInstants) {
  constexpr int kKills = 200;
  // How long an undisturbed open and install take in a child.
  fresh_root();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(in_child([&] { install_in_child(); }), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int64_t> instant(0, span.count() + span.count() / 10);
  int interrupted = 0;
  for (int i = 0; i < kKills && !HasFailure(); ++i) {
    const std::chrono::microseconds delay(instant(random));
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    fresh_root();
    if (killed(in_child([&] { install_in_child(); }, delay))) ++interrupted;
    expect_recovered();
  }
  std::cout << "killed " << kKills << " installs at random instants within " << span.count()
            << " us; " << interrupted << " were still running" << std::endl;
}

}  // namespace
}  // namespace local_content
