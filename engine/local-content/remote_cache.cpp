// The remote catalog cache: grants stored one per scope in the index, looked
// up, forgotten, and the install of a catalog manifest that a grant
// authorises, with the granted values written into it.
#include <limits>

#include "local-content/catalog.h"
#include "local-content/files.h"
#include "local-content/library.h"
#include "local-content/remote.h"
#include "local-content/statement.h"
#include "local-content/stats.h"
#include "support/saturating.h"

namespace local_content {
namespace {

// Bytes stored now under `scope`; 0 when there is no grant.
Result<uint64_t> stored_bytes(sqlite3* db, std::string_view scope) {
  // The cast to BLOB makes length() count bytes instead of characters, so the figure compares with
  // text.size() in the budget check. SUM over no rows is NULL, which COALESCE turns into 0.
  KELBO_ASSIGN_OR_RETURN(
      int64_t bytes,
      sql::query_integer(
          db,
          "SELECT COALESCE(SUM(length(CAST(descriptor AS BLOB))),0) FROM remote_catalogs "
          "WHERE scope=?1",
          scope));
  return bytes < 0 ? 0 : static_cast<uint64_t>(bytes);
}

Result<void> upsert_grant(sqlite3* db, const remote::RemoteCatalog& grant, std::string_view scope,
                          std::string_view text) {
  // A conflict leaves account, character, environment, figure and scene as they are: the scope is
  // their digest, so an existing row already holds the same values.
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement insert,
      sql::Statement::prepare(
          db,
          "INSERT INTO "
          "remote_catalogs(scope,account,character,environment,figure,scene,revision,descriptor,"
          "accessed) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) ON CONFLICT(scope) DO UPDATE SET "
          "revision=excluded.revision,descriptor=excluded.descriptor,accessed=excluded.accessed"));
  insert.bind(1, scope)
      .bind(2, grant.account_id)
      .bind(3, grant.character_id)
      .bind(4, grant.content_environment)
      .bind(5, grant.figure_id)
      .bind(6, grant.scene_key)
      .bind(7, grant.revision)
      .bind(8, text)
      .bind_unsigned(9, files::now());
  return insert.run();
}

// Deletes the least recently stored grants beyond the limit, sparing the one
// just stored and every grant whose catalogs are active or pinned.
Result<void> trim_grants(sqlite3* db, std::string_view scope) {
  // The subquery counts all rows, protected ones and the new one included: with 129 stored, the
  // limit is 1. MAX(0,...) matters because SQLite reads a negative LIMIT as no limit. Grants
  // stored at the same time go in scope order. The 128 must stay equal to remote::kMaxGrants,
  // which save_remote_catalog checks afterwards.
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement trim,
      sql::Statement::prepare(
          db,
          "DELETE FROM remote_catalogs WHERE scope IN (SELECT scope FROM remote_catalogs WHERE "
          "scope!=?1 AND 'remote:'||scope NOT IN (SELECT source FROM catalogs WHERE active=1 OR "
          "pin>0) ORDER BY accessed,scope LIMIT (SELECT MAX(0,COUNT(*)-128) FROM "
          "remote_catalogs))"));
  trim.bind(1, scope);
  return trim.run();
}

Result<void> run_with_account(sqlite3* db, std::string_view sql, int64_t account,
                              std::optional<int64_t> character) {
  KELBO_ASSIGN_OR_RETURN(sql::Statement statement, sql::Statement::prepare(db, sql));
  statement.bind(1, account);
  // The SQL must use ?2 exactly when a character is given, as both pairs of statements in forget()
  // do.
  if (character) statement.bind(2, *character);
  return statement.run();
}

Result<void> forget(sqlite3* db, int64_t account, std::optional<int64_t> character) {
  const char* release =
      character ? "UPDATE catalogs SET pin=0,active=0 WHERE source IN (SELECT 'remote:'||scope "
                  "FROM remote_catalogs WHERE account=?1 AND character=?2)"
                : "UPDATE catalogs SET pin=0,active=0 WHERE source IN (SELECT 'remote:'||scope "
                  "FROM remote_catalogs WHERE account=?1)";
  const char* remove = character ? "DELETE FROM remote_catalogs WHERE account=?1 AND character=?2"
                                 : "DELETE FROM remote_catalogs WHERE account=?1";
  // The release has to run first: it finds the catalogs through the scopes in remote_catalogs, and
  // after the delete it would match none and leave them pinned or active.
  KELBO_TRY(run_with_account(db, release, account, character));
  return run_with_account(db, remove, account, character);
}

// Checks the manifest against its grant and writes the granted policy and
// clip values into it.
Result<void> authorise(model::Catalog& manifest, const remote::RemoteCatalog& grant,
                       std::string_view revision) {
  // The sign is tested before the cast, since a figure of -1 would otherwise turn into a huge
  // unsigned number.
  const bool same_figure =
      grant.figure_id >= 0 && manifest.figure_id == static_cast<uint64_t>(grant.figure_id);
  if (!same_figure || manifest.revision != revision || manifest.catalog_id != grant.source()) {
    return fail_with("Working set identity mismatch");
  }
  // The policy is replaced even when the grant has none, so one sent in the manifest does not
  // survive. The manifest is changed before the clips are checked; after a failure the caller must
  // discard it.
  manifest.home_audio_policy = grant.audio_policy;
  const auto granted = remote::clips_by_video(grant);
  for (model::Clip& clip : manifest.clips) {
    const auto found = granted.find(clip.video_id);
    // The manifest may hold fewer clips than the grant but none beyond it. Differing weights,
    // repeat limits or sounds are no reason to refuse, because the granted ones overwrite them
    // below.
    if (found == granted.end() || !remote::allows(*found->second, clip)) {
      return fail_with("Unauthorized working set");
    }
    clip.base_weight = found->second->base_weight;
    clip.max_consecutive_plays = found->second->max_consecutive_plays;
    clip.sound = found->second->sound;
  }
  // Playback needs a loop at the initial pose to begin with. A manifest without clips passes the
  // loop above and is refused here.
  for (const model::Clip& clip : manifest.clips) {
    if (clip.kind == "loop" && clip.start_pose == manifest.initial_pose) return {};
  }
  return fail_with("Working set has no safe initial loop");
}

}  // namespace

Result<void> Library::save_remote_catalog(const remote::RemoteCatalog& grant) {
  KELBO_TRY(remote::validate(grant));
  const std::string text = remote::write_remote_catalog(grant);
  if (text.size() > remote::kStoredLimit) return fail_with("Remote catalog exceeds limit");
  const std::string scope = grant.scope();

  // The text being replaced is taken out of the used bytes: with 1000 used, 300 of them by the old
  // text, a new text of 400 needs a budget of 1100. The guarded subtraction and the saturating sum
  // keep the unsigned arithmetic from wrapping.
  KELBO_ASSIGN_OR_RETURN(uint64_t existing, stored_bytes(db(), scope));
  KELBO_ASSIGN_OR_RETURN(model::Stats figures, stats());
  const uint64_t others = figures.used_bytes > existing ? figures.used_bytes - existing : 0;
  if (support::saturating_add(others, text.size()) > figures.budget_bytes) {
    return fail_with("Insufficient metadata budget");
  }

  // The grant goes in before the trim so that the trim counts it. Any return before commit()
  // leaves the stored grants as they were.
  KELBO_ASSIGN_OR_RETURN(sql::Transaction transaction, sql::Transaction::begin(db()));
  KELBO_TRY(upsert_grant(db(), grant, scope, text));
  KELBO_TRY(trim_grants(db(), scope));
  KELBO_ASSIGN_OR_RETURN(int64_t count,
                         sql::query_integer(db(), "SELECT COUNT(*) FROM remote_catalogs"));
  // Reached when too few grants could be trimmed because the others are protected; the new grant
  // is then given up.
  if (count > remote::kMaxGrants) return fail_with("Protected metadata capacity exceeded");
  return transaction.commit();
}

Result<std::optional<remote::RemoteCatalog>> Library::remote_catalog(std::string_view scope,
                                                                     int64_t account) {
  // The account must match as well as the scope, so knowing a scope is not enough to read another
  // account's grant. Looking up does not touch "accessed"; the trim order follows storing, not
  // use.
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement lookup,
      sql::Statement::prepare(db(),
                              "SELECT descriptor FROM remote_catalogs WHERE scope=?1 AND "
                              "account=?2"));
  lookup.bind(1, scope).bind(2, account);
  KELBO_ASSIGN_OR_RETURN(bool found, lookup.step());
  if (!found) return std::optional<remote::RemoteCatalog>();
  KELBO_ASSIGN_OR_RETURN(remote::RemoteCatalog grant, remote::parse_remote_catalog(lookup.text(0)));
  return std::optional<remote::RemoteCatalog>(std::move(grant));
}

Result<void> Library::forget_remote_account(int64_t account) {
  return forget(db(), account, std::nullopt);
}

Result<void> Library::forget_remote_character(int64_t account, int64_t character) {
  return forget(db(), account, character);
}

Result<std::string> Library::install_remote_extension(std::string_view scope, int64_t account,
                                                      std::string_view revision,
                                                      std::string_view manifest,
                                                      const std::filesystem::path& assets,
                                                      std::optional<std::string_view> base) {
  // The stored grant decides, not the caller: scope and account find it, and its revision must be
  // the one asked for before the manifest is parsed.
  KELBO_ASSIGN_OR_RETURN(std::optional<remote::RemoteCatalog> grant,
                         remote_catalog(scope, account));
  if (!grant) return fail_with("Remote authorization missing");
  if (grant->revision != revision) return fail_with("Remote authorization changed");
  KELBO_ASSIGN_OR_RETURN(model::Catalog catalog, model::parse_catalog(manifest));
  KELBO_TRY(authorise(catalog, *grant, revision));

  // The catalog is installed from the rewritten text, so its id generally differs from the digest
  // of the manifest as sent.
  const std::string rewritten = model::write_catalog(catalog);
  KELBO_ASSIGN_OR_RETURN(std::string id, install_reusing(rewritten, assets, false, base));
  // The objects came from the server and can be fetched again, which lets
  // collection evict them.
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement downloadable,
      sql::Statement::prepare(
          db(),
          "INSERT OR IGNORE INTO remote_objects(hash) SELECT hash FROM refs WHERE catalog=?1"));
  // The refs rows of this id are the source of the hashes, so this must follow the install. OR
  // IGNORE passes over objects an earlier install has already listed.
  downloadable.bind(1, id);
  KELBO_TRY(downloadable.run());
  return id;
}

Result<std::string> Library::install_remote_working_set(std::string_view scope, int64_t account,
                                                        std::string_view revision,
                                                        std::string_view manifest,
                                                        const std::filesystem::path& assets) {
  return install_remote_extension(scope, account, revision, manifest, assets, std::nullopt);
}

}  // namespace local_content
