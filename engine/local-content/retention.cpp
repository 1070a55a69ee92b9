// Catalog retention: which installed catalogs the index marks active and
// pinned, driven by the holds on candidate catalogs and the catalogs that
// sessions have activated, and the pruning of remote copies nobody can use
// any more.
//
// The rules the operations keep: a held catalog is pinned; a local catalog
// is pinned while it is active; a remote catalog is pinned only while it is
// held (while it plays unheld, leases protect its objects); a catalog stays
// active while a session names it.
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <optional>
#include <vector>

#include "local-content/library.h"
#include "local-content/resolved.h"
#include "local-content/snapshot.h"
#include "local-content/statement.h"

namespace local_content {
namespace {

// Holds a library takes at most, over all catalogs.
constexpr uint64_t kMaxHolds = 64;
// Session keys that may have a catalog activated at the same time.
constexpr size_t kMaxSessions = 3;


bool is_remote(std::string_view source) { return source.starts_with("remote:"); }

bool held(const Claims& claims, std::string_view id) {
  return claims.candidate_holds.contains(std::string(id));
}

// True when a session other than `except` has `id` activated.
bool named_by_session(const Claims& claims, std::string_view id,
                      std::optional<uint64_t> except = std::nullopt) {
  for (const auto& [key, claim] : claims.sessions) {
    if (key != except && claim.catalog == id) return true;
  }
  return false;
}

Result<std::vector<std::string>> query_ids(sqlite3* db, std::string_view sql,
                                           std::optional<std::string_view> first = std::nullopt,
                                           std::optional<std::string_view> second = std::nullopt) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement query, sql::Statement::prepare(db, sql));
  if (first) query.bind(1, *first);
  if (second) query.bind(2, *second);
  std::vector<std::string> ids;
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) return ids;
    ids.push_back(query.text(0));
  }
}

Result<std::vector<std::string>> active_catalogs(sqlite3* db) {
  return query_ids(db, "SELECT id FROM catalogs WHERE active=1");
}

Result<void> set_flags(sqlite3* db, std::string_view id, bool active, bool pin) {
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement update,
      sql::Statement::prepare(db, active ? "UPDATE catalogs SET active=1,pin=?2 WHERE id=?1"
                                         : "UPDATE catalogs SET active=0,pin=?2 WHERE id=?1"));
  update.bind(1, id).bind(2, int64_t{pin ? 1 : 0});
  return update.run();
}

Result<void> run_with_id(sqlite3* db, std::string_view sql, std::string_view id) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement statement, sql::Statement::prepare(db, sql));
  statement.bind(1, id);
  return statement.run();
}

// The clip a remote catalog can always fall back to: a loop at its initial
// pose.
const model::Descriptor* safe_fallback(const model::Snapshot& snapshot) {
  for (const model::Descriptor& clip : snapshot.clips) {
    if (clip.kind == "loop" && clip.start_pose == snapshot.initial_pose) return &clip;
  }
  return nullptr;
}

// Deletes the index rows of one catalog, after its catalog file. A file that
// cannot be removed keeps the catalog; that is no error.
Result<void> prune_catalog(Library& library, const std::string& id) {
  const std::filesystem::path file = library.library_dir() / "catalogs" / (id + ".json");
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return {};
  KELBO_ASSIGN_OR_RETURN(sql::Transaction transaction, sql::Transaction::begin(library.db()));
  for (const char* sql : {"DELETE FROM refs WHERE catalog=?1", "DELETE FROM clips WHERE catalog=?1",
                          "DELETE FROM catalogs WHERE id=?1"}) {
    KELBO_TRY(run_with_id(library.db(), sql, id));
  }
  return transaction.commit();
}

// Removes the inactive, unpinned copies of a remote catalog's source and
// revision, except the two catalogs of that source inserted last. Objects
// stay; collection decides about them.
Result<void> prune_source(Library& library, const std::string& source, std::string_view released) {
  KELBO_ASSIGN_OR_RETURN(
      std::vector<std::string> ids,
      query_ids(library.db(),
                "SELECT id FROM catalogs WHERE source=?1 AND revision=(SELECT revision FROM "
                "catalogs WHERE id=?2) AND active=0 AND pin=0 AND id NOT IN (SELECT id FROM "
                "catalogs WHERE source=?1 ORDER BY rowid DESC LIMIT 2)",
                source, released));
  for (const std::string& id : ids) KELBO_TRY(prune_catalog(library, id));
  return {};
}

}  // namespace

Result<void> Library::validate_candidate(std::string_view id) {
  KELBO_ASSIGN_OR_RETURN(
      int64_t broken, sql::query_integer(db(),
                                         "SELECT EXISTS(SELECT 1 FROM refs r JOIN blobs b ON "
                                         "b.hash=r.hash WHERE r.catalog=?1 AND b.state!='ready')",
                                         id));
  KELBO_ASSIGN_OR_RETURN(
      int64_t indexed,
      sql::query_integer(db(), "SELECT EXISTS(SELECT 1 FROM catalogs WHERE id=?1)", id));
  if (broken != 0 || indexed == 0) return fail_with("Candidate is not installed completely");
  return {};
}

Result<void> Library::retain_candidate(std::string_view id) {
  const uint64_t holds =
      std::accumulate(claims_.candidate_holds.begin(), claims_.candidate_holds.end(), uint64_t{0},
                      [](uint64_t sum, const auto& entry) { return sum + entry.second; });
  if (holds > kMaxHolds - 1) return fail_with("Too many pending catalog holds");
  KELBO_TRY(validate_candidate(id));
  KELBO_TRY(write_claim_flags(
      [&] { return run_with_id(db(), "UPDATE catalogs SET pin=1 WHERE id=?1", id); }));
  ++claims_.candidate_holds[std::string(id)];
  return {};
}

Result<void> Library::release_candidate(std::string_view id) {
  const auto hold = claims_.candidate_holds.find(std::string(id));
  if (hold == claims_.candidate_holds.end()) return {};
  if (hold->second >= 2) {
    --hold->second;
    return {};
  }
  KELBO_TRY(write_claim_flags([&] {
    return run_with_id(db(),
                       "UPDATE catalogs SET pin=0 WHERE id=?1 AND (active=0 OR source LIKE "
                       "'remote:%')",
                       id);
  }));
  claims_.candidate_holds.erase(hold);
  return write_claim_flags([&]() -> Result<void> {
    KELBO_ASSIGN_OR_RETURN(
        sql::Statement source_query,
        sql::Statement::prepare(db(), "SELECT source FROM catalogs WHERE id=?1"));
    source_query.bind(1, id);
    KELBO_TRY(source_query.first_row());
    const std::string source = source_query.text(0);
    source_query.reset();
    if (!is_remote(source)) return {};
    return prune_source(*this, source, id);
  });
}

Result<void> Library::activate_session_candidate(uint64_t session, std::string_view id) {
  if (!claims_.sessions.contains(session) && claims_.sessions.size() >= kMaxSessions) {
    return fail_with("Too many active companion sessions");
  }
  KELBO_TRY(validate_candidate(id));
  KELBO_ASSIGN_OR_RETURN(model::Snapshot snapshot, snapshot_for(id, ""));
  const bool remote = is_remote(snapshot.source);
  std::optional<uint64_t> fallback;
  if (remote) {
    const model::Descriptor* clip = safe_fallback(snapshot);
    if (clip == nullptr) return fail_with("No safe fallback");
    KELBO_ASSIGN_OR_RETURN(model::Resolved leased, acquire(id, clip->asset_id));
    fallback = leased.lease;
  }

  // Every way out from here on gives the new fallback lease back unless the
  // session keeps it.
  const auto switch_flags = [&]() -> Result<void> {
    std::optional<std::string> previous;
    if (const auto entry = claims_.sessions.find(session);
        entry != claims_.sessions.end() && entry->second.catalog != id &&
        !named_by_session(claims_, entry->second.catalog, session)) {
      previous = entry->second.catalog;
    }
    KELBO_ASSIGN_OR_RETURN(std::vector<std::string> active, active_catalogs(db()));
    std::erase_if(active, [&](const std::string& other) {
      return other == id || named_by_session(claims_, other);
    });

    KELBO_ASSIGN_OR_RETURN(sql::Transaction transaction, sql::Transaction::begin(db()));
    KELBO_TRY(set_flags(db(), id, true, !remote || held(claims_, id)));
    if (previous) KELBO_TRY(set_flags(db(), *previous, false, held(claims_, *previous)));
    for (const std::string& stray : active) {
      KELBO_TRY(set_flags(db(), stray, false, held(claims_, stray)));
    }
    return transaction.commit();
  };
  Result<void> switched = write_claim_flags(switch_flags);
  if (!switched.ok()) {
    if (fallback) release(*fallback);
    return switched;
  }

  std::optional<uint64_t> replaced;
  if (const auto entry = claims_.sessions.find(session); entry != claims_.sessions.end()) {
    replaced = entry->second.lease;
  }
  claims_.sessions.insert_or_assign(session, SessionClaim{std::string(id), fallback});
  if (replaced) release(*replaced);
  return {};
}

Result<void> Library::activate_candidate(std::string_view id) {
  KELBO_ASSIGN_OR_RETURN(std::vector<std::string> active, active_catalogs(db()));
  KELBO_TRY(activate_session_candidate(0, id));
  for (const std::string& other : active) KELBO_TRY(release_active_catalog(other));
  return {};
}

Result<void> Library::release_session(uint64_t session) {
  const auto entry = claims_.sessions.find(session);
  if (entry == claims_.sessions.end()) return {};
  SessionClaim claim = std::move(entry->second);
  claims_.sessions.erase(entry);
  if (claim.lease) release(*claim.lease);
  return release_active_catalog(claim.catalog);
}

Result<void> Library::release_active_catalog(std::string_view id) {
  if (named_by_session(claims_, id)) return {};
  return write_claim_flags([&] { return set_flags(db(), id, false, held(claims_, id)); });
}

Result<void> Library::write_claim_flags(const std::function<Result<void>()>& write) {
  if (refusal_) return {};
  Result<void> written = write();
  if (written.ok()) return written;
  std::optional<Error> refusal = storage_refusal(root_);
  if (!refusal) return written;
  refusal_ = std::move(refusal);
  return {};
}

Result<void> Library::restore_claim_flags() {
  std::unordered_set<std::string> claimed;
  for (const auto& [id, count] : claims_.candidate_holds) claimed.insert(id);
  for (const auto& [key, claim] : claims_.sessions) claimed.insert(claim.catalog);
  for (const std::string& id : claimed) {
    KELBO_ASSIGN_OR_RETURN(model::Snapshot snapshot, snapshot_for(id, ""));
    const bool active = named_by_session(claims_, id);
    KELBO_TRY(
        set_flags(db(), id, active, held(claims_, id) || (active && !is_remote(snapshot.source))));
  }
  return {};
}

}  // namespace local_content
