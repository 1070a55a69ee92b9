#include "local-content/install.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "local-content/catalog.h"
#include "local-content/descriptor.h"
#include "local-content/files.h"
#include "local-content/library.h"
#include "local-content/model.h"
#include "local-content/packed_manifest.h"
#include "local-content/snapshot.h"
#include "local-content/space.h"
#include "local-content/statement.h"
#include "local-content/stats.h"
#include "support/thread.h"

namespace local_content {

namespace install {
namespace {
std::atomic<StepHook> step_hook{nullptr};
}  // namespace

void set_step_hook(StepHook hook) { step_hook.store(hook, std::memory_order_release); }

void step_boundary(std::string_view step) {
  if (StepHook hook = step_hook.load(std::memory_order_acquire)) hook(step);
}
}  // namespace install

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using install::step_boundary;

constexpr uint64_t kDescriptorsLimit = 8388608;


// Where an object of the install comes from, and its declared size.
struct Source {
  fs::path path;
  uint64_t bytes = 0;
};
// By object hash, iterated in ascending order of the hash text.
using ObjectMap = std::map<std::string, Source>;

// A clip of the base catalog of an extension, with its stored descriptor.
struct BaseClip {
  model::Clip clip;
  model::Descriptor descriptor;
};
// By videoId.
using BaseMap = std::unordered_map<std::string, BaseClip>;

fs::path catalog_file(const Library& library, std::string_view id) {
  return library.library_dir() / "catalogs" / (std::string(id) + ".json");
}

// The clips of the held remote catalog `base` that an extension of it may
// take over unchanged, after checking that the extension continues it.
Result<BaseMap> prepare_base(Library& library, std::string_view base,
                             const model::Catalog& extension) {
  if (!library.claims().candidate_holds.contains(std::string(base))) {
    return fail_with("Missing base catalog hold");
  }
  KELBO_ASSIGN_OR_RETURN(model::Snapshot snapshot, library.snapshot_for(base, ""));
  if (!snapshot.source.starts_with("remote:") || snapshot.source != extension.catalog_id ||
      snapshot.revision != extension.revision) {
    return fail_with("Catalog extension identity mismatch");
  }
  KELBO_ASSIGN_OR_RETURN(std::string bytes,
                         files::read(catalog_file(library, base), model::kCatalogLimit));
  KELBO_ASSIGN_OR_RETURN(model::Catalog catalog, model::parse_catalog(bytes));
  KELBO_ASSIGN_OR_RETURN(
      int64_t broken,
      sql::query_integer(library.db(),
                         "SELECT EXISTS(SELECT 1 FROM refs r JOIN blobs b ON b.hash=r.hash WHERE "
                         "r.catalog=?1 AND b.state!='ready')",
                         base));
  if (broken != 0) return fail_with("Base catalog no longer installed");

  BaseMap clips;
  const size_t paired = std::min(catalog.clips.size(), snapshot.clips.size());
  for (size_t i = 0; i < paired; ++i) {
    std::string video_id = catalog.clips[i].video_id;
    clips.insert_or_assign(std::move(video_id),
                           BaseClip{std::move(catalog.clips[i]), std::move(snapshot.clips[i])});
  }
  return clips;
}

// The descriptor of `clip` taken over from the base, when the clip differs
// from its base clip at most in weight, repeat limit and sound.
std::optional<model::Descriptor> reused_descriptor(const BaseMap& base, const model::Clip& clip) {
  const auto found = base.find(clip.video_id);
  if (found == base.end()) return std::nullopt;
  model::Clip same = found->second.clip;
  same.base_weight = clip.base_weight;
  same.max_consecutive_plays = clip.max_consecutive_plays;
  same.sound = clip.sound;
  if (!(same == clip)) return std::nullopt;
  model::Descriptor descriptor = found->second.descriptor;
  descriptor.base_weight = clip.base_weight;
  descriptor.max_consecutive_plays = clip.max_consecutive_plays;
  descriptor.sound = clip.sound;
  return descriptor;
}

// Reads and checks the clip's manifest, appends its descriptor and puts the
// clip's objects into `objects`. File contents are not read here.
Result<void> describe_clip(const model::Clip& clip, const fs::path& assets,
                           std::vector<model::Descriptor>& descriptors, ObjectMap& objects) {
  KELBO_ASSIGN_OR_RETURN(fs::path manifest_path, model::contained(assets, clip.manifest));
  KELBO_ASSIGN_OR_RETURN(std::string manifest, files::read(manifest_path, model::kManifestLimit));
  if (files::digest(manifest) != clip.manifest_sha256) return fail_with("Manifest hash mismatch");
  KELBO_ASSIGN_OR_RETURN(model::Descriptor descriptor, model::descriptor(clip, manifest));
  descriptors.push_back(std::move(descriptor));
  objects.insert_or_assign(clip.manifest_sha256, Source{manifest_path, manifest.size()});
  for (const model::FileRecord& file : clip.files) {
    KELBO_ASSIGN_OR_RETURN(fs::path path, model::contained(assets, file.path));
    const auto [entry, added] = objects.try_emplace(file.sha256, Source{path, file.bytes});
    if (!added) {
      if (entry->second.bytes != file.bytes) return fail_with("Conflicting hash size");
      entry->second = Source{std::move(path), file.bytes};
    }
  }
  return {};
}

// A catalog's descriptors travel together in every snapshot of it, so their
// JSON is bounded as a whole.
Result<void> check_descriptor_size(const std::vector<model::Descriptor>& descriptors) {
  uint64_t total = 0;
  for (const model::Descriptor& descriptor : descriptors) {
    total += model::write_descriptor(descriptor).size();
  }
  if (total > kDescriptorsLimit) return fail_with("Active descriptor snapshot exceeds 8 MiB");
  return {};
}

bool same_member(const json::Value& a, const json::Value& b, std::string_view key) {
  static const json::Value null;
  const json::Value* x = model::member(&a, key);
  const json::Value* y = model::member(&b, key);
  return (x != nullptr ? *x : null) == (y != nullptr ? *y : null);
}

// A runtime places every clip of a catalog on one canvas at one anchor.
Result<void> check_uniform_layout(const std::vector<model::Descriptor>& descriptors) {
  const json::Value& first = descriptors.front().manifest;
  for (const model::Descriptor& descriptor : descriptors) {
    if (!same_member(first, descriptor.manifest, "canvas") ||
        !same_member(first, descriptor.manifest, "anchor")) {
      return fail_with("Catalog requires uniform canvas and anchor");
    }
  }
  return {};
}

constexpr const char* kSelectObject =
    "SELECT path,state,fingerprint,bytes FROM blobs WHERE hash=?1";

// Library::valid_object with its query prepared by the caller, which checks
// many objects.
Result<bool> check_object(Library& library, sql::Statement& select, std::string_view hash,
                          uint64_t size) {
  select.reset();
  select.bind(1, hash);
  KELBO_ASSIGN_OR_RETURN(bool found, select.step());
  if (!found) return false;
  const std::string stored_path = select.text(0);
  const bool ready = select.text(1) == "ready";
  const std::string stored_fingerprint = select.text(2);
  const int64_t bytes = select.integer(3);
  // Done reading: a refresh below commits at once.
  select.reset();
  KELBO_ASSIGN_OR_RETURN(std::string path, model::relative(stored_path));
  if (!ready || bytes < 0 || static_cast<uint64_t>(bytes) != size) return false;
  const fs::path file = library.library_dir() / path;
  Result<std::string> fingerprint = files::fingerprint(file);
  if (!fingerprint.ok()) return false;
  if (*fingerprint == stored_fingerprint) return true;
  if (!files::verify(file, hash, size).ok()) return false;
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement refresh,
      sql::Statement::prepare(library.db(), "UPDATE blobs SET fingerprint=?2 WHERE hash=?1"));
  refresh.bind(1, hash).bind(2, *fingerprint);
  KELBO_TRY(refresh.run());
  return true;
}

// The statements an install runs once per object, prepared once.
struct ObjectStatements {
  sql::Statement select;
  sql::Statement staging;
  sql::Statement ready;

  static Result<ObjectStatements> prepare(sqlite3* db) {
    KELBO_ASSIGN_OR_RETURN(sql::Statement select, sql::Statement::prepare(db, kSelectObject));
    // The row must describe the file about to be placed, whatever an older
    // row of the same hash said about its size or place.
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement staging,
        sql::Statement::prepare(
            db,
            "INSERT INTO blobs(hash,bytes,path,state,accessed) VALUES(?1,?2,?3,'staging',?4) ON "
            "CONFLICT(hash) DO UPDATE SET state='staging',bytes=excluded.bytes,"
            "path=excluded.path"));
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement ready,
        sql::Statement::prepare(db, "UPDATE blobs SET state='ready',fingerprint=?2 WHERE hash=?1"));
    return ObjectStatements{std::move(select), std::move(staging), std::move(ready)};
  }
};

// An object that step 8 found missing and that the install copies.
struct CopyJob {
  const std::string* hash;
  const Source* source;
};

// What an install needs: the manifest's bytes plus every object that is not
// already present and intact, and those objects in placement order.
struct Needs {
  uint64_t bytes = 0;
  std::vector<CopyJob> copies;
};

Result<Needs> needed_bytes(Library& library, sql::Statement& select, uint64_t manifest_bytes,
                           const ObjectMap& objects) {
  Needs needs{manifest_bytes, {}};
  for (const auto& [hash, source] : objects) {
    KELBO_ASSIGN_OR_RETURN(bool present, check_object(library, select, hash, source.bytes));
    if (present) continue;
    if (source.bytes > std::numeric_limits<uint64_t>::max() - needs.bytes) {
      return fail_with("Size overflow");
    }
    needs.bytes += source.bytes;
    needs.copies.push_back({&hash, &source});
  }
  return needs;
}

bool over_budget(const model::Stats& stats, uint64_t needed) {
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  const uint64_t total = stats.used_bytes > most - needed ? most : stats.used_bytes + needed;
  return total > stats.budget_bytes;
}

// Makes room within the budget, collecting down to three quarters of it when
// the install would not fit.
Result<void> ensure_budget(Library& library, uint64_t needed) {
  KELBO_ASSIGN_OR_RETURN(model::Stats stats, library.stats());
  if (!over_budget(stats, needed)) return {};
  KELBO_TRY(library.collect_to(library.config().budget_bytes * 3 / 4));
  KELBO_ASSIGN_OR_RETURN(stats, library.stats());
  if (over_budget(stats, needed)) return fail_with(space::kInsufficientSpace);
  return {};
}

Result<void> run_with_id(sqlite3* db, std::string_view sql, std::string_view id) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement statement, sql::Statement::prepare(db, sql));
  statement.bind(1, id);
  return statement.run();
}

// Copies an install's missing objects into its staging folder on helper
// threads, a few objects ahead of their placement, so that the data syncs of
// the copies overlap with each other and with the index commits of the
// placement. A staged copy is invisible until placement renames it into the
// store, after the object's row says 'staging'; a crash before that leaves
// only the staging folder, which recovery removes. Placement takes the
// outcomes in order, so an install reports the same failure as one that
// copies each object just before placing it.
class CopyAhead {
 public:
  CopyAhead(fs::path staging, std::vector<CopyJob> jobs)
      : staging_(std::move(staging)), jobs_(std::move(jobs)), outcomes_(jobs_.size()) {
    const size_t helpers = std::min(kHelpers, jobs_.size());
    for (size_t i = 0; i < helpers; ++i) {
      try {
        helpers_.emplace_back("kelbo-copy", [this] { run(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; take() copies what no helper started
      }
    }
  }
  ~CopyAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    helpers_.clear();  // joins
  }
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;

  // The outcome of job `index`, copied on this thread when no helper has
  // started it yet. Placement calls it with rising indexes.
  Result<void> take(size_t index) {
    std::unique_lock lock(mutex_);
    reached_ = index + 1;
    changed_.notify_all();
    if (next_ <= index) {
      next_ = index + 1;
      lock.unlock();
      return copy(index);
    }
    changed_.wait(lock, [&] { return outcomes_[index].has_value(); });
    return std::move(*outcomes_[index]);
  }

 private:
  static constexpr size_t kHelpers = 3;
  static constexpr size_t kAhead = 8;

  Result<void> copy(size_t index) const {
    const CopyJob& job = jobs_[index];
    try {
      return files::copy_verified(job.source->path, staging_ / *job.hash, *job.hash,
                                  job.source->bytes);
    } catch (const std::exception& e) {
      return support::fail(Error(e.what()));
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(
          lock, [&] { return stopping_ || next_ >= jobs_.size() || next_ < reached_ + kAhead; });
      if (stopping_ || next_ >= jobs_.size()) return;
      const size_t index = next_++;
      lock.unlock();
      Result<void> outcome = copy(index);
      lock.lock();
      outcomes_[index] = std::move(outcome);
      changed_.notify_all();
    }
  }

  const fs::path staging_;
  const std::vector<CopyJob> jobs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;     // the first job no thread has started
  size_t reached_ = 0;  // jobs placement has asked for
  bool stopping_ = false;
  std::vector<std::optional<Result<void>>> outcomes_;
  std::vector<support::NamedThread> helpers_;
};

// Copies one object into the store through the install's staging folder,
// unless it is already there and intact. The row is 'staging' while the file
// is being replaced, so that recovery settles it after a crash.
Result<void> place_object(Library& library, ObjectStatements& statements, const fs::path& staging,
                          const std::string& hash, const Source& source, CopyAhead& copies,
                          std::optional<size_t> job) {
  step_boundary("object-check");
  KELBO_ASSIGN_OR_RETURN(bool present,
                         check_object(library, statements.select, hash, source.bytes));
  if (present) return {};
  const std::string rel =
      model::object_location(hash, model::object_extension(source.path.native()));

  step_boundary("object-row");
  statements.staging.reset();
  statements.staging.bind(1, hash)
      .bind_unsigned(2, source.bytes)
      .bind(3, rel)
      .bind_unsigned(4, files::now());
  KELBO_TRY(statements.staging.run());

  step_boundary("object-copy");
  const fs::path staged = staging / hash;
  KELBO_TRY(job ? copies.take(*job)
                : files::copy_verified(source.path, staged, hash, source.bytes));
  const fs::path destination = library.library_dir() / rel;
  step_boundary("object-folder");
  KELBO_TRY(files::create_folder(destination.parent_path()));
  step_boundary("object-rename");
  if (std::rename(staged.c_str(), destination.c_str()) != 0) {
    return support::fail(Error::os(errno));
  }
  step_boundary("object-sync");
  KELBO_TRY(files::sync_dir(destination.parent_path()));
  step_boundary("object-ready");
  KELBO_ASSIGN_OR_RETURN(std::string fingerprint, files::fingerprint(destination));
  statements.ready.reset();
  statements.ready.bind(1, hash).bind(2, fingerprint);
  return statements.ready.run();
}

}  // namespace

Result<void> Library::install_seed() {
  KELBO_ASSIGN_OR_RETURN(std::string bytes, files::read(seed_catalog(), model::kCatalogLimit));
  const std::string id = files::digest(bytes);
  KELBO_ASSIGN_OR_RETURN(
      int64_t indexed,
      sql::query_integer(db(), "SELECT EXISTS(SELECT 1 FROM catalogs WHERE id=?1)", id));
  if (indexed == 0) {
    KELBO_TRY(install_reusing(bytes, seed_assets(), true, std::nullopt));
    return {};
  }
  // Already installed: only a lost or altered catalog file is put back.
  const fs::path file = catalog_file(*this, id);
  Result<std::string> kept = files::read(file, model::kCatalogLimit);
  if (kept.ok() && files::digest(*kept) == id) return {};
  return files::persist(file, bytes);
}

Result<std::string> Library::install(std::string_view manifest, const fs::path& assets,
                                     bool activate) {
  return install_reusing(manifest, assets, activate, std::nullopt);
}

Result<std::string> Library::install_reusing(std::string_view manifest, const fs::path& assets,
                                             bool activate, std::optional<std::string_view> base) {
  KELBO_TRY(require_writable());
  KELBO_ASSIGN_OR_RETURN(model::Catalog catalog, model::parse_catalog(manifest));
  BaseMap base_clips;
  if (base) {
    KELBO_ASSIGN_OR_RETURN(base_clips, prepare_base(*this, *base, catalog));
  }
  const std::string id = files::digest(manifest);

  // Nothing below writes until the reservation, except what valid_object
  // refreshes and what the collection removes.
  std::vector<model::Descriptor> descriptors;
  ObjectMap objects;
  for (const model::Clip& clip : catalog.clips) {
    if (std::optional<model::Descriptor> reused = reused_descriptor(base_clips, clip)) {
      descriptors.push_back(std::move(*reused));
      continue;
    }
    KELBO_TRY(describe_clip(clip, assets, descriptors, objects));
  }
  KELBO_TRY(check_descriptor_size(descriptors));
  KELBO_TRY(check_uniform_layout(descriptors));
  KELBO_ASSIGN_OR_RETURN(ObjectStatements statements, ObjectStatements::prepare(db()));
  KELBO_ASSIGN_OR_RETURN(Needs needs,
                         needed_bytes(*this, statements.select, manifest.size(), objects));
  const uint64_t needed = needs.bytes;
  KELBO_TRY(ensure_budget(*this, needed));
  KELBO_ASSIGN_OR_RETURN(bool room, space::leaves_floor(root(), needed));
  if (!room) return fail_with(space::kInsufficientSpace);

  const fs::path staging = library_dir() / "staging" / id;
  step_boundary("staging-folder");
  KELBO_TRY(files::create_folder(staging));
  step_boundary("reserve");
  {
    KELBO_ASSIGN_OR_RETURN(sql::Statement reserve,
                           sql::Statement::prepare(
                               db(), "INSERT OR REPLACE INTO installs(id,reserved) VALUES(?1,?2)"));
    reserve.bind(1, id).bind_unsigned(2, needed);
    KELBO_TRY(reserve.run());
  }
  CopyAhead copies(staging, needs.copies);
  size_t job = 0;
  for (const auto& [hash, source] : objects) {
    // Objects that were present at the count are checked again but not
    // copied ahead.
    const bool planned = job < needs.copies.size() && needs.copies[job].hash == &hash;
    KELBO_TRY(place_object(*this, statements, staging, hash, source, copies,
                           planned ? std::optional<size_t>(job++) : std::nullopt));
  }

  step_boundary("catalog-file");
  KELBO_TRY(files::persist(catalog_file(*this, id), manifest));
  step_boundary("register");
  KELBO_TRY(register_catalog(id, catalog, descriptors, manifest.size(), activate));
  step_boundary("remove-staging");
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec) return support::fail(Error::os(ec.value()));
  step_boundary("release-reservation");
  KELBO_TRY(run_with_id(db(), "DELETE FROM installs WHERE id=?1", id));
  step_boundary("installed");
  return id;
}

Result<void> Library::register_catalog(std::string_view id, const model::Catalog& manifest,
                                       const std::vector<model::Descriptor>& descriptors,
                                       uint64_t manifest_bytes, bool activate) {
  KELBO_ASSIGN_OR_RETURN(sql::Transaction transaction, sql::Transaction::begin(db()));
  {
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement catalog,
        sql::Statement::prepare(db(),
                                "INSERT OR IGNORE INTO catalogs(id,source,figure,revision,bytes) "
                                "VALUES(?1,?2,?3,?4,?5)"));
    catalog.bind(1, id)
        .bind(2, manifest.catalog_id)
        .bind_unsigned(3, manifest.figure_id)
        .bind(4, manifest.revision)
        .bind_unsigned(5, manifest_bytes);
    KELBO_TRY(catalog.run());
  }
  step_boundary("register-clips");
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement clip,
      sql::Statement::prepare(db(),
                              "INSERT OR REPLACE INTO "
                              "clips(catalog,asset,video,pose,kind,descriptor,ordinal) "
                              "VALUES(?1,?2,?3,?4,?5,?6,?7)"));
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement ref,
      sql::Statement::prepare(db(),
                              "INSERT OR IGNORE INTO refs(catalog,asset,hash) VALUES(?1,?2,?3)"));
  for (size_t ordinal = 0; ordinal < descriptors.size(); ++ordinal) {
    const model::Descriptor& descriptor = descriptors[ordinal];
    clip.bind(1, id)
        .bind(2, descriptor.asset_id)
        .bind(3, descriptor.video_id)
        .bind(4, descriptor.start_pose)
        .bind(5, descriptor.kind)
        .bind(6, model::write_descriptor(descriptor))
        .bind(7, static_cast<int64_t>(ordinal));
    KELBO_TRY(clip.run());
    clip.reset();
    for (const std::string& hash : descriptor.file_hashes) {
      ref.bind(1, id).bind(2, descriptor.asset_id).bind(3, hash);
      KELBO_TRY(ref.run());
      ref.reset();
    }
  }
  if (activate) {
    KELBO_TRY(sql::exec(db(), "UPDATE catalogs SET active=0,pin=0 WHERE active=1"));
    KELBO_TRY(run_with_id(db(), "UPDATE catalogs SET active=1,pin=1 WHERE id=?1", id));
  }
  step_boundary("register-commit");
  return transaction.commit();
}

Result<bool> Library::valid_object(std::string_view hash, uint64_t size) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement select, sql::Statement::prepare(db(), kSelectObject));
  return check_object(*this, select, hash, size);
}

}  // namespace local_content
