#include "local-content/library.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "local-content/files.h"
#include "local-content/space.h"

namespace local_content {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIndexName = "index.sqlite";

// Takes the root's exclusive lock. flock locks belong to the open file
// description, so a second open in this process is refused like one in
// another process; close-on-exec keeps child programs from inheriting it.
// A read-only volume keeps an existing lock file, which is locked as well
// opened for reading.
Result<FileHandle> lock_root(const fs::path& root) {
  const fs::path file = root / "library.lock";
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EROFS) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::fail(Error::os(errno));
  FileHandle lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return support::fail(Error("Resource library is already open in another process"));
  return lock;
}

Result<void> write_config(const fs::path& file, const model::Config& config) {
  return files::persist(file, config.write_pretty());
}

// Reads "config.json", writing the default when there is none and carrying a
// version-1 file over to the current version; without `may_write` both stay
// in memory.
Result<model::Config> load_config(const fs::path& file, bool may_write) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    int error = errno;
    // Any other failure may hide a customised file, which must not be reset.
    if (error != ENOENT) return support::fail(Error::os(error));
    model::Config config;
    if (may_write) KELBO_TRY(write_config(file, config));
    return config;
  }
  KELBO_ASSIGN_OR_RETURN(std::string text, files::read(file, model::Config::kFileLimit));
  KELBO_ASSIGN_OR_RETURN(model::Config config, model::Config::read(text));
  if (config.version == 1) {
    config.carry_over();
    KELBO_TRY(config.validate());
    if (may_write) KELBO_TRY(write_config(file, config));
  }
  KELBO_TRY(config.validate());
  return config;
}

Result<void> create_folders(const fs::path& library) {
  KELBO_TRY(files::create_folder(library));
  for (const char* name : {"catalogs", "objects", "staging", "diagnostics"}) {
    KELBO_TRY(files::create_folder(library / name));
  }
  return {};
}

uint64_t nanoseconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

// Moves a corrupt index with its log and shared-memory files into a new
// folder of "diagnostics", where it stays for inspection.
Result<void> set_aside_index(const fs::path& library) {
  fs::path folder =
      library / "diagnostics" / ("corrupt-" + std::to_string(nanoseconds_since_epoch()));
  KELBO_TRY(files::create_folder(folder));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string name = std::string(kIndexName) + suffix;
    if (::rename((library / name).c_str(), (folder / name).c_str()) != 0 && errno != ENOENT)
      return support::fail(Error::os(errno));
  }
  return {};
}

// Opens the index; a corrupt one is set aside and replaced by a new, empty
// index, which `set_aside` reports so that it can be rebuilt.
Result<schema::Connection> open_index(const fs::path& library, bool& set_aside) {
  fs::path path = library / kIndexName;
  auto first = schema::open_database(path);
  if (first.ok()) return std::move(first).value();
  if (!first.error().corrupt()) return support::fail(first.error().error);
  KELBO_TRY(set_aside_index(library));
  set_aside = true;
  auto second = schema::open_database(path);
  if (!second.ok()) return support::fail(second.error().error);
  return std::move(second).value();
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Library::Library(FileHandle lock, schema::Connection index, fs::path root, model::Config config,
                 fs::path seed_catalog, fs::path seed_assets)
    : lock_(std::move(lock)),
      index_(std::move(index)),
      root_(std::move(root)),
      seed_catalog_(std::move(seed_catalog)),
      seed_assets_(std::move(seed_assets)),
      config_(config) {}

Result<Library> Library::open(const std::string& root, const std::string& seed_catalog,
                              const std::string& seed_assets) {
  Result<Library> writable = open_writable(root, seed_catalog, seed_assets);
  if (writable.ok()) return writable;
  std::optional<Error> refusal = storage_refusal(root);
  if (!refusal) return writable;
  Result<Library> reading = open_for_reading(root, seed_catalog, seed_assets);
  if (!reading.ok()) return writable;
  reading->refusal_ = std::move(refusal);
  return reading;
}

Result<Library> Library::open_writable(const std::string& root, const std::string& seed_catalog,
                                       const std::string& seed_assets) {
  fs::path root_path(root);
  KELBO_TRY(files::create_folder(root_path));
  KELBO_ASSIGN_OR_RETURN(FileHandle lock, lock_root(root_path));
  KELBO_ASSIGN_OR_RETURN(model::Config config, load_config(root_path / "config.json", true));
  fs::path library = root_path / "library";
  KELBO_TRY(create_folders(library));
  bool set_aside = false;
  KELBO_ASSIGN_OR_RETURN(schema::Connection index, open_index(library, set_aside));

  Library opened(std::move(lock), std::move(index), root_path, config, seed_catalog, seed_assets);
  if (set_aside) KELBO_TRY(opened.rebuild());
  KELBO_TRY(opened.reset_claim_flags());
  KELBO_TRY(opened.recover_installs());
  opened.recovered_ = true;
  if (!opened.seed_catalog_.empty()) KELBO_TRY(opened.install_seed());
  return opened;
}

// What was installed stays readable on a volume that takes no writes. The
// flags of the last open stay as they are: nothing can be collected, and
// the next writable open resets them.
Result<Library> Library::open_for_reading(const std::string& root, const std::string& seed_catalog,
                                          const std::string& seed_assets) {
  fs::path root_path(root);
  KELBO_ASSIGN_OR_RETURN(FileHandle lock, lock_root(root_path));
  KELBO_ASSIGN_OR_RETURN(model::Config config, load_config(root_path / "config.json", false));
  auto index = schema::open_for_reading(root_path / "library" / kIndexName);
  if (!index.ok()) return support::fail(index.error().error);
  return Library(std::move(lock), std::move(index).value(), root_path, config, seed_catalog,
                 seed_assets);
}

std::optional<Error> Library::storage_refusal(const fs::path& root) {
  struct statvfs volume {};
  if (::statvfs(root.c_str(), &volume) != 0) return std::nullopt;
  if ((volume.f_flag & ST_RDONLY) != 0) return Error::os(EROFS);
  if (auto refused = write_refusal(root)) return refused;
  Result<bool> room = space::leaves_floor(root, 0);
  if (room.ok() && !*room) return Error(space::kInsufficientSpace);
  return std::nullopt;
}

std::optional<Error> Library::write_refusal(const fs::path& root) {
  const int error = files::probe_write(root);
  if (error == EROFS) return Error::os(EROFS);
  if (error == ENOSPC || error == EDQUOT) return Error(space::kInsufficientSpace);
  return std::nullopt;
}

Result<void> Library::require_writable() {
  if (!refusal_) return {};
  // SQLite opens a file that refuses writes for reading without a word; a
  // write tells whether the volume takes them again.
  if (auto refused = write_refusal(root_)) {
    refusal_ = std::move(refused);
    return support::fail(*refusal_);
  }
  bool set_aside = false;
  Result<schema::Connection> index = open_index(library_dir(), set_aside);
  if (!index.ok()) {
    refusal_ = storage_refusal(root_).value_or(*refusal_);
    return support::fail(*refusal_);
  }
  index_ = std::move(index).value();
  refusal_.reset();
  if (set_aside) KELBO_TRY(rebuild());
  KELBO_TRY(reset_claim_flags());
  KELBO_TRY(restore_claim_flags());
  // Stages of this open are live; only an open for reading left the last
  // run's leftovers.
  if (recovered_) return {};
  KELBO_TRY(recover_installs());
  recovered_ = true;
  return {};
}

// Activations and pins are claims of the previous open, which are gone: no
// remote catalog stays active or pinned, and no inactive catalog stays pinned.
Result<void> Library::reset_claim_flags() {
  for (const char* sql :
       {"UPDATE catalogs SET active=0,pin=0 WHERE (active=1 OR pin=1) AND source LIKE 'remote:%'",
        "UPDATE catalogs SET pin=0 WHERE active=0 AND pin=1"}) {
    int rc = sqlite3_exec(db(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return support::fail(Error::sqlite(db(), rc));
  }
  return {};
}

Result<void> Library::set_budget(uint64_t bytes) {
  model::Config next = config_;
  next.budget_bytes = bytes;
  next.budget_customized = true;
  KELBO_TRY(next.validate());
  KELBO_TRY(require_writable());
  KELBO_TRY(write_config(root_ / "config.json", next));
  config_ = next;
  return {};
}

}  // namespace local_content
