// Ready remote catalogs: finds among the installed catalogs of a grant one
// that can play now, narrowed to its granted clips whose objects are all
// present, and registers the narrowed catalog under an id of its own when
// narrowing changed it, so that the next search finds it unchanged.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "local-content/catalog.h"
#include "local-content/descriptor.h"
#include "local-content/files.h"
#include "local-content/library.h"
#include "local-content/model.h"
#include "local-content/remote.h"
#include "local-content/remote_commands.h"
#include "local-content/snapshot.h"
#include "local-content/staging.h"
#include "local-content/statement.h"
#include "local-content/stats.h"

namespace local_content {
namespace {

namespace json = support::json;
using Ready = std::optional<std::pair<std::string, model::Catalog>>;

// Candidates examined per search, newest first.
constexpr int64_t kMaxCandidates = 16;


// Steps the query to its end and collects column 0 of each row, so parameters have to be bound
// before the call. A failing step returns the error and drops the texts gathered so far; no rows
// gives an empty list.
Result<std::vector<std::string>> query_texts(sql::Statement& query) {
  std::vector<std::string> texts;
  for (;;) {
    KELBO_ASSIGN_OR_RETURN(bool row, query.step());
    if (!row) return texts;
    texts.push_back(query.text(0));
  }
}

// Source and revision must both match, so a catalog installed for an earlier revision of the same
// grant is not a candidate. A higher rowid is taken as newer.
Result<std::vector<std::string>> candidate_ids(sqlite3* db, const remote::RemoteCatalog& grant) {
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement query,
      sql::Statement::prepare(db,
                              "SELECT id FROM catalogs WHERE source=?1 AND revision=?2 ORDER BY "
                              "rowid DESC LIMIT ?3"));
  query.bind(1, grant.source()).bind(2, grant.revision).bind(3, kMaxCandidates);
  return query_texts(query);
}

// Assets of the catalog with at least one object that is not ready.
Result<std::unordered_set<std::string>> not_ready_assets(sqlite3* db, std::string_view id) {
  // An asset can have several refs, hence DISTINCT. One object in a state other than 'ready' is
  // enough to list its asset.
  KELBO_ASSIGN_OR_RETURN(
      sql::Statement query,
      sql::Statement::prepare(db,
                              "SELECT DISTINCT r.asset FROM refs r JOIN blobs b ON b.hash=r.hash "
                              "WHERE r.catalog=?1 AND b.state!='ready'"));
  query.bind(1, id);
  KELBO_ASSIGN_OR_RETURN(std::vector<std::string> assets, query_texts(query));
  return std::unordered_set<std::string>(assets.begin(), assets.end());
}

bool is_loop(const model::Clip& clip) { return clip.kind == "loop"; }

// The clips of the catalog (paired by position with the snapshot's
// descriptors) that the grant allows and whose objects are ready, carrying
// the granted weights, repeat limits and sound.
struct Narrowed {
  // Index i of both lists is the same clip, because narrow appends to them together;
  // register_catalog receives them side by side.
  std::vector<model::Clip> clips;
  std::vector<model::Descriptor> descriptors;
};

// Kept entries are moved out, not copied: afterwards catalog.clips and snapshot.clips hold
// moved-from elements, and the caller must put the kept clips back before it uses the catalog.
Narrowed narrow(model::Catalog& catalog, model::Snapshot& snapshot,
                const remote::RemoteCatalog& grant,
                const std::unordered_set<std::string>& not_ready) {
  const auto granted = remote::clips_by_video(grant);
  Narrowed kept;
  // Pairs by position stop at the shorter list: 5 clips with 4 descriptors give 4 pairs, and the
  // fifth clip is dropped.
  const size_t paired = std::min(catalog.clips.size(), snapshot.clips.size());
  for (size_t i = 0; i < paired; ++i) {
    model::Clip& clip = catalog.clips[i];
    model::Descriptor& descriptor = snapshot.clips[i];
    const auto found = granted.find(clip.video_id);
    // The end test has to come first, since the second test dereferences the iterator. A clip with
    // a granted video but other poses or another kind is dropped too.
    if (found == granted.end() || !remote::allows(*found->second, clip) ||
        not_ready.contains(descriptor.asset_id)) {
      continue;
    }
    const remote::RemoteClip& values = *found->second;
    // The granted values go into the clip and its descriptor alike, so that the written catalog
    // and the registered descriptors agree.
    clip.base_weight = descriptor.base_weight = values.base_weight;
    clip.max_consecutive_plays = descriptor.max_consecutive_plays = values.max_consecutive_plays;
    clip.sound = descriptor.sound = values.sound;
    kept.clips.push_back(std::move(clip));
    kept.descriptors.push_back(std::move(descriptor));
  }
  return kept;
}

}  // namespace

// Returns the first candidate that still has a loop after narrowing, or an empty optional when
// none has. A snapshot that fails to load only skips its candidate, while an error in reading,
// querying or parsing ends the whole search.
Result<Ready> Library::ready_remote(const remote::RemoteCatalog& grant) {
  KELBO_ASSIGN_OR_RETURN(std::vector<std::string> candidates, candidate_ids(db(), grant));
  for (const std::string& id : candidates) {
    // A candidate that cannot be loaded cannot play; the next one may.
    Result<model::Snapshot> snapshot = snapshot_for(id, "");
    if (!snapshot.ok()) continue;
    const std::filesystem::path file = library_dir() / "catalogs" / (id + ".json");
    KELBO_ASSIGN_OR_RETURN(std::string bytes, files::read(file, model::kCatalogLimit));
    KELBO_ASSIGN_OR_RETURN(std::unordered_set<std::string> not_ready, not_ready_assets(db(), id));
    KELBO_ASSIGN_OR_RETURN(model::Catalog catalog, model::parse_catalog(bytes));
    catalog.home_audio_policy = grant.audio_policy;

    Narrowed kept = narrow(catalog, *snapshot, grant, not_ready);
    const auto first_loop = std::find_if(kept.clips.begin(), kept.clips.end(), is_loop);
    // Transitions alone are not enough to play, so a candidate left without a loop is passed over.
    if (first_loop == kept.clips.end()) continue;
    const bool starts_at_loop =
        std::any_of(kept.clips.begin(), kept.clips.end(), [&](const model::Clip& clip) {
          return is_loop(clip) && clip.start_pose == catalog.initial_pose;
        });
    // The initial pose stays if some kept loop starts there. Otherwise, with "sit" as initial pose
    // and kept loops at "stand" and "lie", in that order, it becomes "stand".
    if (!starts_at_loop) catalog.initial_pose = first_loop->start_pose;
    catalog.clips = std::move(kept.clips);

    const std::string written = model::write_catalog(catalog);
    // The id is the digest of the written text, so the same narrowing gives the same id each time,
    // and an equal id means that nothing has to be stored.
    std::string narrowed_id = files::digest(written);
    if (narrowed_id == id) return Ready(std::pair(id, std::move(catalog)));
    // Without writes, only a narrowing made before can play.
    if (refusal_) {
      if (!validate_candidate(narrowed_id).ok()) continue;
      return Ready(std::pair(std::move(narrowed_id), std::move(catalog)));
    }

    if (written.size() > model::kCatalogLimit) return fail_with("Insufficient metadata budget");
    KELBO_ASSIGN_OR_RETURN(model::Stats figures, stats());
    // Testing against the remaining range first keeps the sum below from wrapping. With a budget
    // of 1000 and 950 used, 60 more bytes make 1010 and are refused.
    const uint64_t room = std::numeric_limits<uint64_t>::max() - figures.used_bytes;
    if (written.size() > room || figures.used_bytes + written.size() > figures.budget_bytes) {
      return fail_with("Insufficient metadata budget");
    }
    // The file goes first, so that a failed write leaves no row naming a file that is not there.
    KELBO_TRY(files::persist(library_dir() / "catalogs" / (narrowed_id + ".json"), written));
    KELBO_TRY(register_catalog(narrowed_id, catalog, kept.descriptors, written.size(), false));
    return Ready(std::pair(std::move(narrowed_id), std::move(catalog)));
  }
  return Ready();
}

// Answers with the clips that can already play and, if there are some, the id of their catalog as
// "base". The stage must be a hash and hold a reservation, and the grant must still be current,
// before the search may write anything.
Result<json::Value> Library::restore_remote_stage(std::string_view scope, int64_t account,
                                                  std::string_view revision,
                                                  std::string_view stage) {
  KELBO_TRY(model::hash(stage));
  KELBO_ASSIGN_OR_RETURN(std::optional<remote::RemoteCatalog> grant,
                         remote_catalog(scope, account));
  // The caller names the revision it worked with; a grant replaced in the meantime is refused, not
  // silently used.
  if (!grant || grant->revision != revision) return fail_with("Remote authorization changed");
  KELBO_ASSIGN_OR_RETURN(bool is_reserved, staging::reserved(*this, stage));
  if (!is_reserved) return fail_with("Missing staging reservation");

  KELBO_ASSIGN_OR_RETURN(Ready ready, ready_remote(*grant));
  std::vector<json::Member> answer;
  json::Writer clips;
  clips.begin_array();
  // Finding no ready catalog is not an error: "clips" is then an empty array and "base" is absent.
  if (ready) {
    // Retaining comes before the id enters the answer, so a failure here returns an error and no
    // base.
    KELBO_TRY(retain_candidate(ready->first));
    for (const model::Clip& clip : ready->second.clips) model::write_clip(clips, clip);
    answer.emplace_back("base", json::Value::string(ready->first));
  }
  clips.end_array();
  KELBO_ASSIGN_OR_RETURN(json::Value clip_values, remote_commands::held(clips.str()));
  answer.emplace_back("clips", std::move(clip_values));
  return json::Value::object(std::move(answer));
}

}  // namespace local_content
