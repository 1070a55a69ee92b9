// Resource leases, the repair of leased objects from the offline seed, the
// access-time flush, the storage figures and the orderly close of the index.
#include "local-content/maintenance.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "local-content/catalog.h"
#include "local-content/files.h"
#include "local-content/install.h"
#include "local-content/library.h"
#include "local-content/model.h"
#include "local-content/packed_manifest.h"
#include "local-content/resolved.h"
#include "local-content/snapshot.h"
#include "local-content/space.h"
#include "local-content/statement.h"
#include "local-content/stats.h"
#include "support/saturating.h"

namespace local_content {

namespace maintenance {
namespace {
std::chrono::steady_clock::time_point system_now() { return std::chrono::steady_clock::now(); }
std::atomic<Clock> current_clock{&system_now};
}  // namespace

std::chrono::steady_clock::time_point now() {
  return current_clock.load(std::memory_order_acquire)();
}

Clock replace_clock(Clock clock) {
  return current_clock.exchange(clock, std::memory_order_acq_rel);
}
}  // namespace maintenance

namespace model {

void write_stats(support::json::Writer& out, const Stats& stats) {
  out.begin_object()
      .key("usedBytes")
      .unsigned_integer(stats.used_bytes)
      .key("budgetBytes")
      .unsigned_integer(stats.budget_bytes)
      .key("pinnedBytes")
      .unsigned_integer(stats.pinned_bytes)
      .key("leasedObjects")
      .unsigned_integer(stats.leased_objects)
      .key("objects")
      .unsigned_integer(stats.objects)
      .end_object();
}

std::string write_stats(const Stats& stats) {
  support::json::Writer out;
  write_stats(out, stats);
  return out.take();
}

Result<void> write_resolved(support::json::Writer& out, const Resolved& resolved) {
  const bool utf8 =
      support::json::valid_utf8(resolved.video_path.native()) &&
      support::json::valid_utf8(resolved.poster_path.native()) &&
      (!resolved.audio_path || support::json::valid_utf8(resolved.audio_path->native()));
  if (!utf8) return support::fail(Error("path contains invalid UTF-8 characters"));
  out.begin_object().key("clip");
  write_descriptor(out, resolved.clip);
  out.key("videoPath").string(resolved.video_path.native());
  out.key("posterPath").string(resolved.poster_path.native());
  out.key("audioPath");
  if (resolved.audio_path) {
    out.string(resolved.audio_path->native());
  } else {
    out.null();
  }
  out.key("lease").unsigned_integer(resolved.lease).end_object();
  return {};
}

Result<std::string> write_resolved(const Resolved& resolved) {
  support::json::Writer out;
  KELBO_TRY(write_resolved(out, resolved));
  return out.take();
}

}  // namespace model

namespace {

namespace fs = std::filesystem;
using install::step_boundary;

Result<void> run_with(sqlite3* db, std::string_view sql, std::string_view first,
                      std::string_view second) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement statement, sql::Statement::prepare(db, sql));
  statement.bind(1, first).bind(2, second);
  return statement.run();
}

Result<uint64_t> query_unsigned(sqlite3* db, const char* sql) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement statement, sql::Statement::prepare(db, sql));
  KELBO_TRY(statement.first_row());
  return statement.unsigned_integer(0);
}

Result<model::Descriptor> clip_descriptor(sqlite3* db, std::string_view catalog,
                                          std::string_view asset) {
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement clip,
      sql::Statement::prepare(db, "SELECT descriptor FROM clips WHERE catalog=?1 AND asset=?2"));
  clip.bind(1, catalog).bind(2, asset);
  KELBO_TRY(clip.first_row());
  return model::parse_stored_descriptor(clip.text(0));
}

// Video, poster and manifest first, in that order even when two are the
// same object, so that the first two paths are the video's and the poster's;
// then every other file of the clip once.
std::vector<std::string> object_list(const model::Descriptor& clip) {
  std::vector<std::string> objects{clip.video_hash, clip.poster_hash, clip.manifest_hash};
  for (const std::string& hash : clip.file_hashes) {
    if (std::find(objects.begin(), objects.end(), hash) == objects.end()) objects.push_back(hash);
  }
  return objects;
}

// Where the offline seed keeps a copy of the object `hash`, relative to its
// assets folder.
Result<std::string> seed_source(const model::Catalog& seed, std::string_view hash) {
  for (const model::Clip& clip : seed.clips) {
    if (clip.manifest_sha256 == hash) return clip.manifest;
    for (const model::FileRecord& file : clip.files) {
      if (file.sha256 == hash) return file.path;
    }
  }
  return fail_with("Missing resource is unavailable in offline seed");
}

// Puts the offline seed's copy of an object back in place. The copy goes
// through a staging folder of its own under a reservation of its size, so
// that a crash leaves only what the next open's recovery clears.
Result<void> repair(Library& library, const std::string& hash, uint64_t bytes,
                    std::string_view stored_path) {
  KELBO_ASSIGN_OR_RETURN(std::string seed_bytes,
                         files::read(library.seed_catalog(), model::kCatalogLimit));
  KELBO_ASSIGN_OR_RETURN(model::Catalog seed, model::parse_catalog(seed_bytes));
  KELBO_ASSIGN_OR_RETURN(std::string source_name, seed_source(seed, hash));
  KELBO_ASSIGN_OR_RETURN(bool room, space::leaves_floor(library.root(), bytes));
  if (!room) return fail_with("Not enough space to repair resource");
  KELBO_ASSIGN_OR_RETURN(fs::path source, model::contained(library.seed_assets(), source_name));

  const fs::path staging = library.library_dir() / "staging" / hash;
  step_boundary("repair-staging-folder");
  KELBO_TRY(files::create_folder(staging));
  step_boundary("repair-reserve");
  {
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement reserve,
        sql::Statement::prepare(library.db(),
                                "INSERT OR REPLACE INTO installs(id,reserved) VALUES(?1,?2)"));
    reserve.bind(1, hash).bind_unsigned(2, bytes);
    KELBO_TRY(reserve.run());
  }
  step_boundary("repair-copy");
  const fs::path staged = staging / "repair";
  KELBO_TRY(files::copy_verified(source, staged, hash, bytes));
  KELBO_ASSIGN_OR_RETURN(std::string rel, model::relative(stored_path));
  const fs::path destination = library.library_dir() / rel;
  step_boundary("repair-folder");
  KELBO_TRY(files::create_folder(destination.parent_path()));
  step_boundary("repair-rename");
  if (std::rename(staged.c_str(), destination.c_str()) != 0) {
    return support::fail(Error::os(errno));
  }
  step_boundary("repair-sync");
  KELBO_TRY(files::sync_dir(destination.parent_path()));
  KELBO_ASSIGN_OR_RETURN(std::string fingerprint, files::fingerprint(destination));
  step_boundary("repair-ready");
  KELBO_TRY(run_with(library.db(), "UPDATE blobs SET state='ready',fingerprint=?2 WHERE hash=?1",
                     hash, fingerprint));
  step_boundary("repair-remove-staging");
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return support::fail(Error::os(ec.value()));
  step_boundary("repair-release-reservation");
  KELBO_ASSIGN_OR_RETURN(sql::Statement release,
                         sql::Statement::prepare(library.db(), "DELETE FROM installs WHERE id=?1"));
  release.bind(1, hash);
  KELBO_TRY(release.run());
  step_boundary("repaired");
  return {};
}

// What the check of an object's file found wrong with it: "missing", its
// size against the expected one, or its digest's mismatch.
std::string damage_of(const fs::path& file, std::string_view hash, uint64_t bytes) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "missing";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (static_cast<uint64_t>(st.st_size) != bytes) {
    return "size " + std::to_string(st.st_size) + " bytes, expected " + std::to_string(bytes);
  }
  const Result<void> verified = files::verify(file, hash, bytes);
  if (!verified.ok()) return verified.error().message();
  return "set aside by an earlier check";
}

// The file of one object of a clip about to be leased, after checking it and,
// when it is damaged or gone, marking it and repairing it from the seed; what
// was damaged and repaired goes to `repairs`. A damage the seed cannot
// repair fails with the repair's error, within the file and what its check
// found.
Result<fs::path> checked_object(Library& library, const std::string& hash,
                                std::vector<std::string>& repairs) {
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement row,
      sql::Statement::prepare(library.db(), "SELECT bytes,path FROM blobs WHERE hash=?1"));
  row.bind(1, hash);
  KELBO_TRY(row.first_row());
  KELBO_ASSIGN_OR_RETURN(uint64_t bytes, row.unsigned_integer(0));
  const std::string stored_path = row.text(1);
  row.reset();
  KELBO_ASSIGN_OR_RETURN(std::string rel, model::relative(stored_path));
  const fs::path file = library.library_dir() / rel;

  KELBO_ASSIGN_OR_RETURN(bool valid, library.valid_object(hash, bytes));
  if (valid) return file;
  // Marking and repairing write; a library that cannot write says why.
  if (library.refusal()) return support::fail(*library.refusal());
  const std::string damage = damage_of(file, hash, bytes);
  KELBO_TRY(run_with(library.db(), "UPDATE blobs SET state=?2,fingerprint='' WHERE hash=?1", hash,
                     damage == "missing" ? "missing" : "quarantine"));
  const std::string found = "Clip file " + file.string() + " is damaged: " + damage;
  if (Result<void> repaired = repair(library, hash, bytes, stored_path); !repaired.ok()) {
    return support::fail(std::move(repaired).error().within(found));
  }
  repairs.push_back(found + "; restored from the offline seed");
  return file;
}

// The file of the clip's audio track: the manifest's audio file, when it is
// listed among the manifest's files with the hash of one of the clip's
// objects.
std::optional<fs::path> audio_path(const model::Descriptor& clip,
                                   const std::vector<std::string>& objects,
                                   const std::vector<fs::path>& paths) {
  const support::json::Value* file = model::member(model::member(&clip.manifest, "audio"), "file");
  if (file == nullptr || !file->is_string()) return std::nullopt;
  const support::json::Value* hash =
      model::member(model::member(model::member(&clip.manifest, "files"), file->text()), "sha256");
  if (hash == nullptr || !hash->is_string()) return std::nullopt;
  const auto found = std::find(objects.begin(), objects.end(), hash->text());
  if (found == objects.end()) return std::nullopt;
  return paths[static_cast<size_t>(found - objects.begin())];
}

}  // namespace

Result<model::Resolved> Library::acquire(std::string_view catalog, std::string_view asset) {
  if (claims_.leases.size() >= maintenance::kMaxLeases) {
    return fail_with("Too many native resource leases");
  }
  KELBO_ASSIGN_OR_RETURN(model::Descriptor clip, clip_descriptor(db(), catalog, asset));
  std::vector<std::string> objects = object_list(clip);
  std::vector<fs::path> paths;
  paths.reserve(objects.size());
  std::vector<std::string> repairs;
  for (const std::string& hash : objects) {
    KELBO_ASSIGN_OR_RETURN(fs::path path, checked_object(*this, hash, repairs));
    paths.push_back(std::move(path));
    claims_.touched.insert(hash);
  }
  std::optional<fs::path> audio = audio_path(clip, objects, paths);

  if (claims_.next_lease_id == std::numeric_limits<uint64_t>::max()) {
    return fail_with("Lease overflow");
  }
  const uint64_t lease = claims_.next_lease_id++;
  claims_.leases.emplace(lease, std::move(objects));
  Result<void> flushed = flush(claims_.touched.size() >= maintenance::kForcedFlushObjects);
  // Access times only order collection: on a volume that takes no writes now
  // they wait for a later flush rather than keep the clip from playing.
  if (!flushed.ok() && !storage_refusal(root_)) {
    // The caller never learns the id, so nobody could ever release it.
    claims_.leases.erase(lease);
    return std::move(flushed).failure();
  }
  return model::Resolved{
      std::move(clip), std::move(paths[0]), std::move(paths[1]), std::move(audio),
      lease,           std::move(repairs)};
}

void Library::release(uint64_t lease) { claims_.leases.erase(lease); }

Result<void> Library::invalidate(std::string_view catalog, std::string_view asset) {
  // An empty fingerprint matches no file, so the next acquire reads the
  // objects in full.
  return run_with(db(),
                  "UPDATE blobs SET fingerprint='' WHERE hash IN (SELECT hash FROM refs WHERE "
                  "catalog=?1 AND asset=?2)",
                  catalog, asset);
}

Result<void> Library::flush(bool force) {
  if (refusal_) return {};
  if (!force && maintenance::now() - claims_.last_flush < maintenance::kFlushInterval) return {};
  {
    KELBO_ASSIGN_OR_RETURN(sql::Transaction transaction, sql::Transaction::begin(db()));
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement stamp,
        sql::Statement::prepare(db(), "UPDATE blobs SET accessed=?2 WHERE hash=?1"));
    for (const std::string& hash : claims_.touched) {
      stamp.bind(1, hash).bind_unsigned(2, files::now());
      KELBO_TRY(stamp.run());
      stamp.reset();
    }
    KELBO_TRY(transaction.commit());
  }
  claims_.touched.clear();
  claims_.last_flush = maintenance::now();
  return {};
}

Result<model::Stats> Library::stats() {
  model::Stats stats;
  {
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement totals,
        sql::Statement::prepare(db(), "SELECT used,objects FROM totals WHERE id=1"));
    KELBO_TRY(totals.first_row());
    KELBO_ASSIGN_OR_RETURN(stats.used_bytes, totals.unsigned_integer(0));
    KELBO_ASSIGN_OR_RETURN(stats.objects, totals.unsigned_integer(1));
  }
  KELBO_ASSIGN_OR_RETURN(
      stats.pinned_bytes,
      query_unsigned(db(),
                     "SELECT COALESCE(SUM(bytes),0) FROM blobs WHERE hash IN (SELECT r.hash FROM "
                     "catalogs c JOIN refs r ON r.catalog=c.id WHERE c.pin=1)"));
  KELBO_ASSIGN_OR_RETURN(uint64_t reserved,
                         query_unsigned(db(), "SELECT COALESCE(SUM(reserved),0) FROM installs"));
  KELBO_ASSIGN_OR_RETURN(
      uint64_t remote,
      query_unsigned(
          db(), "SELECT COALESCE(SUM(length(CAST(descriptor AS BLOB))),0) FROM remote_catalogs"));
  stats.used_bytes =
      support::saturating_add(support::saturating_add(stats.used_bytes, reserved), remote);
  stats.budget_bytes = config().budget_bytes;
  std::unordered_set<std::string_view> leased;
  for (const auto& [lease, hashes] : claims_.leases) leased.insert(hashes.begin(), hashes.end());
  stats.leased_objects = leased.size();
  return stats;
}

Result<void> Library::close() {
  KELBO_TRY(flush(true));
  return schema::checkpoint(db());
}

}  // namespace local_content
