/*
 * Builds a catalog snapshot from two sources that must agree, and writes snapshots as JSON.
 * Library::snapshot looks up an active catalog and hands its id and revision to snapshot_for,
 * which checks the catalog file against its digest, reads the clip rows and joins both into one
 * value. Any disagreement ends in an error, not in a partial snapshot.
 */
#include "local-content/snapshot.h"

#include "local-content/files.h"
#include "local-content/library.h"
#include "local-content/model.h"
#include "local-content/statement.h"

namespace local_content {

namespace json = support::json;

namespace model {

// Each key is written even when its value is absent: a missing audio policy becomes null and
// missing routes an empty array.
void write_snapshot(json::Writer& out, const Snapshot& snapshot) {
  out.begin_object().key("homeAudioPolicy");
  companion_core::sound::write_optional_audio_policy(out, snapshot.home_audio_policy);
  out.key("source")
      .string(snapshot.source)
      .key("id")
      .string(snapshot.id)
      .key("revision")
      .string(snapshot.revision)
      .key("initialPose")
      .string(snapshot.initial_pose)
      .key("clips")
      .begin_array();
  for (const Descriptor& clip : snapshot.clips) write_descriptor(out, clip);
  out.end_array().key("routes").begin_array();
  for (const Route& route : snapshot.routes) write_route(out, route);
  out.end_array().end_object();
}

std::string write_snapshot(const Snapshot& snapshot) {
  json::Writer out;
  write_snapshot(out, snapshot);
  return out.take();
}

Result<Descriptor> parse_stored_descriptor(std::string_view text) {
  KELBO_ASSIGN_OR_RETURN(const json::Value value, lift(json::parse(text, kStoredDepth)));
  return lift(read_descriptor(value));
}

}  // namespace model

Result<model::Snapshot> Library::snapshot() {
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement active,
      sql::Statement::prepare(db(), "SELECT id,revision FROM catalogs WHERE active=1"));
  // Several catalogs may be active at once; the first row the index gives
  // (in practice the oldest of them) is taken.
  KELBO_TRY(active.first_row());
  return snapshot_for(active.text(0), active.text(1));
}

Result<model::Snapshot> Library::snapshot_for(std::string_view id, std::string_view revision) {
  // The id becomes a file name next, so its form is checked before any path is built.
  KELBO_TRY(model::hash(id));
  const std::string name = std::string(id) + ".json";
  KELBO_ASSIGN_OR_RETURN(std::string bytes,
                         files::read(library_dir() / "catalogs" / name, model::kCatalogLimit));
  if (files::digest(bytes) != id) return support::fail(Error("Catalog digest mismatch"));
  KELBO_ASSIGN_OR_RETURN(model::Catalog catalog, model::parse_catalog(bytes));

  // The limit is kMaxSnapshotClips plus one and must change with it: a 4097th row makes the check
  // below fail instead of being cut off unnoticed.
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement rows,
      sql::Statement::prepare(
          db(), "SELECT descriptor FROM clips WHERE catalog=?1 ORDER BY ordinal LIMIT 4097"));
  rows.bind(1, id);
  std::vector<model::Descriptor> clips;
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(bool row, rows.step());
    if (!row) break;
    KELBO_ASSIGN_OR_RETURN(model::Descriptor clip, model::parse_stored_descriptor(rows.text(0)));
    clips.push_back(std::move(clip));
  }
  // A catalog of 3 clips fails with 2 rows as well as with 4.
  if (clips.size() != catalog.clips.size() || clips.size() > model::kMaxSnapshotClips) {
    return support::fail(Error("Incomplete catalog index"));
  }

  model::Snapshot snapshot;
  snapshot.home_audio_policy = catalog.home_audio_policy;
  snapshot.source = std::move(catalog.catalog_id);
  snapshot.id = std::string(id);
  // An empty revision means the catalog's own; any other value replaces it in the snapshot.
  snapshot.revision = revision.empty() ? std::move(catalog.revision) : std::string(revision);
  snapshot.initial_pose = std::move(catalog.initial_pose);
  snapshot.clips = std::move(clips);
  snapshot.routes = std::move(catalog.test_routes);
  return snapshot;
}

}  // namespace local_content
