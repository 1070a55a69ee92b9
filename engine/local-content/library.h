// One open content library: the root folder it has taken possession of (under
// an exclusive lock on "library.lock"), its configuration, the connection to
// its index and the claims its users hold in memory. A Library is created by
// open and then lives on its storage thread (worker.h), which is the only
// thread that may touch it or its connection; it needs no locks of its own.
// Destroying it closes the index and then releases the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "local-content/config.h"
#include "local-content/error.h"
#include "local-content/schema.h"

namespace local_content {

// Records of the library's operations, defined in their own headers.
namespace model {
struct Catalog;
struct Descriptor;
struct Resolved;
struct Snapshot;
struct Stats;
}  // namespace model

// Grants of the remote catalog cache (remote.h).
namespace remote {
struct RemoteCatalog;
}  // namespace remote

// A catalog a companion session plays, with the lease that keeps a fallback
// clip of it available.
struct SessionClaim {
  std::string catalog;
  std::optional<uint64_t> lease;
};

// What the library's users hold on it. Lives only in memory: every open
// starts with no claims.
struct Claims {
  // Open resource leases: lease id to the object hashes it protects.
  std::unordered_map<uint64_t, std::vector<std::string>> leases;
  // Pending holds on candidate catalogs: catalog id to hold count.
  std::unordered_map<std::string, uint64_t> candidate_holds;
  // Active companion sessions by session key.
  std::unordered_map<uint64_t, SessionClaim> sessions;
  // Objects whose access time awaits the next flush.
  std::unordered_set<std::string> touched;
  std::chrono::steady_clock::time_point last_flush = std::chrono::steady_clock::now();
  uint64_t next_lease_id = 1;
};

// An owned file descriptor, closed on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

class Library {
 public:
  // Takes possession of the library root `root` (UTF-8, created when
  // missing): its lock, "config.json", its folders and its index, migrated or
  // rebuilt as needed; then clears the flags that must not survive an open,
  // recovers interrupted installs and installs the offline seed when
  // `seed_catalog` is not empty. A failure releases everything taken so far.
  // When the volume is read-only or short of the free-space floor and the
  // index cannot be opened for writing, the library opens for reading only
  // (see refusal()).
  static Result<Library> open(const std::string& root, const std::string& seed_catalog,
                              const std::string& seed_assets);

  // Why the library is open for reading only ("Read-only file system (os
  // error 30)" or "Insufficient space; current content remains
  // available"); none while it can write. Installed content plays and the
  // claims live in memory only; whatever must write calls
  // require_writable() first.
  const std::optional<Error>& refusal() const { return refusal_; }
  // Reopens the index for writing once the volume takes writes again and
  // writes the flags of the claims held; fails with the refusal while it
  // does not.
  Result<void> require_writable();

  Library(Library&&) noexcept = default;
  // Assigning would release the old lock before closing the old index.
  Library& operator=(Library&&) = delete;

  // Sets the byte budget and marks it as chosen by the user, in
  // "config.json" first and then in memory. "Unsupported settings" when it
  // is out of range; on any failure the configuration is unchanged.
  Result<void> set_budget(uint64_t bytes);

  sqlite3* db() const { return index_.get(); }
  // The root exactly as given to open.
  const std::filesystem::path& root() const { return root_; }
  // The folder "library" below the root, which holds everything but the lock
  // and the configuration.
  std::filesystem::path library_dir() const { return root_ / "library"; }
  const model::Config& config() const { return config_; }
  // Paths of the offline seed's catalog manifest and assets; empty for none.
  const std::filesystem::path& seed_catalog() const { return seed_catalog_; }
  const std::filesystem::path& seed_assets() const { return seed_assets_; }
  Claims& claims() { return claims_; }
  const Claims& claims() const { return claims_; }

  // Fills a fresh index from the catalog files and objects on disk, after a
  // corrupt index was set aside.
  Result<void> rebuild();
  // Settles what an interrupted install, staged download or repair left.
  Result<void> recover_installs();
  // Installs the offline seed catalog unless it is already indexed.
  Result<void> install_seed();
  // Writes the access times of touched objects; without `force`, only when
  // the last flush is old enough.
  Result<void> flush(bool force);

  // Installation (install.cpp). The catalog id of an install is the SHA-256
  // text of the manifest bytes. An install either registers the catalog with
  // all its objects in place or leaves the index without it; a failure after
  // the space reservation leaves the reservation for the next open's
  // recovery.
  Result<std::string> install(std::string_view manifest, const std::filesystem::path& assets,
                              bool activate);
  // As install, reusing unchanged clips of the held remote catalog `base`.
  Result<std::string> install_reusing(std::string_view manifest,
                                      const std::filesystem::path& assets, bool activate,
                                      std::optional<std::string_view> base);
  // Records a catalog, its clips and their object references in one
  // transaction, and with `activate` makes it the only active, pinned
  // catalog. ("register" is a C++ keyword.)
  Result<void> register_catalog(std::string_view id, const model::Catalog& manifest,
                                const std::vector<model::Descriptor>& descriptors,
                                uint64_t manifest_bytes, bool activate);
  // True when the object is indexed as ready with `size` bytes and its file
  // is intact (by fingerprint, or by content, which refreshes the stored
  // fingerprint).
  Result<bool> valid_object(std::string_view hash, uint64_t size);

  // Catalog snapshots (snapshot.cpp): of an active catalog, and of the
  // catalog `id`, reported under `revision` unless it is empty.
  Result<model::Snapshot> snapshot();
  Result<model::Snapshot> snapshot_for(std::string_view id, std::string_view revision);

  // Storage figures and collection within the budget.
  Result<model::Stats> stats();
  // Deletes collectable objects, least recently used first, until the used
  // bytes are at or below `target` (0: every collectable object).
  Result<void> collect_to(uint64_t target);
  // Collects every collectable object and returns the figures afterwards.
  Result<model::Stats> collect();

  // Resource leases (maintenance.cpp). A lease keeps a clip's objects out of
  // collection until it is released; at most 64 are held at a time, numbered
  // from 1 in each open library.
  // Checks the clip's objects, repairing a damaged or missing one from the
  // offline seed, records their use and leases them.
  Result<model::Resolved> acquire(std::string_view catalog, std::string_view asset);
  // Gives a lease back; an unknown id is ignored.
  void release(uint64_t lease);
  // Makes the next acquire of the clip's objects read them in full.
  Result<void> invalidate(std::string_view catalog, std::string_view asset);
  // Writes pending access times and truncates the index's log.
  Result<void> close();

  // Catalog retention (retention.cpp): holds on candidate catalogs (at most
  // 64 in all), which pin them, and the catalogs that sessions have activated
  // (at most 3 session keys; key 0 is the library's own activation).
  // "Candidate is not installed completely" unless the catalog is indexed
  // with every object ready.
  Result<void> validate_candidate(std::string_view id);
  Result<void> retain_candidate(std::string_view id);
  // Gives one hold back; the last one unpins the catalog unless it is an
  // active local catalog, and prunes older copies of a remote catalog.
  Result<void> release_candidate(std::string_view id);
  // Makes `id` the catalog of `session`, deactivating what no session names
  // any more. A remote catalog keeps its safe fallback clip leased.
  Result<void> activate_session_candidate(uint64_t session, std::string_view id);
  // Activates `id` as the library's own (session key 0) and deactivates every
  // other catalog that no session names.
  Result<void> activate_candidate(std::string_view id);
  Result<void> release_session(uint64_t session);
  // Deactivates `id` unless a session names it; it stays pinned while held.
  Result<void> release_active_catalog(std::string_view id);

  // Remote catalog cache (remote_cache.cpp, ready_remote.cpp) and the
  // library commands (remote_commands.cpp). Grants are kept one per scope,
  // at most 128; catalogs installed under a grant have "remote:" and its
  // scope as their source.
  // Checks and stores a grant, replacing the one of the same scope and
  // trimming the least recently stored unprotected grants beyond 128.
  Result<void> save_remote_catalog(const remote::RemoteCatalog& grant);
  // The grant stored under `scope` for `account`, or none.
  Result<std::optional<remote::RemoteCatalog>> remote_catalog(std::string_view scope,
                                                              int64_t account);
  // Releases the catalogs of the account's (or character's) grants and
  // deletes the grants; catalogs and objects are left to retention.
  Result<void> forget_remote_account(int64_t account);
  Result<void> forget_remote_character(int64_t account, int64_t character);
  // Installs a catalog manifest authorised by the grant of (scope, account)
  // at `revision`, with the granted policy, weights, repeat limits and sound
  // written into it; not activated. Returns the new catalog id.
  Result<std::string> install_remote_extension(std::string_view scope, int64_t account,
                                               std::string_view revision, std::string_view manifest,
                                               const std::filesystem::path& assets,
                                               std::optional<std::string_view> base);
  Result<std::string> install_remote_working_set(std::string_view scope, int64_t account,
                                                 std::string_view revision,
                                                 std::string_view manifest,
                                                 const std::filesystem::path& assets);
  // An installed catalog of the grant that can play now, narrowed to its
  // granted clips whose objects are all ready and registered under an id of
  // its own when narrowing changed it: (catalog id, catalog), or none.
  Result<std::optional<std::pair<std::string, model::Catalog>>> ready_remote(
      const remote::RemoteCatalog& grant);
  // The "restore_stage" command: holds the ready catalog of the grant as the
  // base of the reserved stage and answers {"base","clips"}, or {"clips":[]}.
  Result<support::json::Value> restore_remote_stage(std::string_view scope, int64_t account,
                                                    std::string_view revision,
                                                    std::string_view stage);
  // The "cached" command: the most recently stored grant of the pet with a
  // ready catalog, which is held; {} when there is none.
  Result<support::json::Value> cached_remote(int64_t account, int64_t character,
                                             std::string_view environment);
  // Runs one library command (a JSON object naming its "operation") and
  // returns its result.
  Result<support::json::Value> remote_command(const support::json::Value& request);

 private:
  Library(FileHandle lock, schema::Connection index, std::filesystem::path root,
          model::Config config, std::filesystem::path seed_catalog,
          std::filesystem::path seed_assets);

  static Result<Library> open_writable(const std::string& root, const std::string& seed_catalog,
                                       const std::string& seed_assets);
  static Result<Library> open_for_reading(const std::string& root, const std::string& seed_catalog,
                                          const std::string& seed_assets);
  // The reason the volume of `root` takes no writes now, if it is read-only
  // or short of the free-space floor.
  static std::optional<Error> storage_refusal(const std::filesystem::path& root);
  // The reason a small write in `root` fails now: read-only, full or over
  // quota, whatever the volume's flags say.
  static std::optional<Error> write_refusal(const std::filesystem::path& root);

  Result<void> reset_claim_flags();
  // Marks the catalogs the claims in memory hold, after a reset.
  Result<void> restore_claim_flags();
  // Runs a write of claim flags. The flags only keep collection away, which
  // cannot run where nothing can be written: without writes, or when the
  // volume refuses this one, they stay in memory and the library goes on
  // for reading only.
  Result<void> write_claim_flags(const std::function<Result<void>()>& write);

  // Members are destroyed in reverse order: the lock is declared first so
  // that it outlives the index connection.
  FileHandle lock_;
  schema::Connection index_;
  std::filesystem::path root_;
  Claims claims_;
  std::filesystem::path seed_catalog_;
  std::filesystem::path seed_assets_;
  model::Config config_;
  std::optional<Error> refusal_;
  // Whether this open settled what the last run left.
  bool recovered_ = false;
};

}  // namespace local_content
