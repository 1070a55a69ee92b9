/*
 * Steps a preparation session through its events and answers what can start and what to fetch
 * next. An event first passes the generation check in apply, then goes to the handler for its
 * kind, which ignores it unless its identity equals the current target. Pages fill the catalog
 * until the last one marks it complete and makes the plan; resume, ready, failed and presented
 * have no effect before that. The two queries only read this state, so their answers follow
 * directly from the last event applied.
 */
#include "desktop-app/companion/session.h"

#include <algorithm>
#include <limits>

#include "desktop-app/companion/planning/filters.h"
#include "desktop-app/companion/planning/working_set.h"
#include "desktop-app/fields.h"

namespace desktop_app::companion {

namespace {

using json::Record;
using json::Value;

// A key's position here is the index that read passes for it and its place in the array form, so
// reordering changes what an array means.
constexpr std::string_view kSessionKeys[] = {"generation", "target",   "active",
                                             "clips",      "complete", "next_offset",
                                             "ready",      "failed",   "planned"};
constexpr json::RecordShape kSession{"Session", kSessionKeys};

// A catalog page holds at most kMaxPage clips and advances the offset by at
// most as much; no catalog reaches past kMaxOffset.
constexpr uint32_t kMaxPage = 256;
constexpr uint32_t kMaxOffset = 4096;

void write_ids(json::Writer& out, const std::vector<std::string>& ids) {
  out.begin_array();
  for (const std::string& id : ids) out.string(id);
  out.end_array();
}

void write_identity(json::Writer& out, const std::optional<Identity>& identity) {
  if (identity)
    identity->write(out);
  else
    out.null();
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Offsets may advance by more than the clips sent, but not by less: two clips pass when moving
// from 0 to 5 and fail from 0 to 1.
bool page_in_bounds(const Event::Page& page, size_t held) {
  const size_t count = page.clips.size();
  if (count > kMaxPage || held + count > kMaxClips) return false;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge span if the
  // offset went backwards.
  if (page.next_offset < page.offset || page.next_offset > kMaxOffset) return false;
  // A page that promises more without advancing would have the same offset requested again without
  // end.
  if (page.next_offset == page.offset && page.has_more) return false;
  const uint32_t span = page.next_offset - page.offset;
  return span <= kMaxPage && count <= span;
}

}  // namespace

json::Result<Session> Session::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kSession));
  Session s;
  KELBO_ASSIGN_OR_RETURN(s.generation, fields::defaulted(r, 0, uint64_t{0}, json::read_u64));
  KELBO_ASSIGN_OR_RETURN(s.target, fields::optional(r, 1, Identity::read));
  KELBO_ASSIGN_OR_RETURN(s.active, fields::optional(r, 2, Identity::read));
  KELBO_ASSIGN_OR_RETURN(s.clips, fields::defaulted(r, 3, std::vector<Clip>(), read_clips));
  KELBO_ASSIGN_OR_RETURN(s.complete, fields::defaulted(r, 4, false, json::read_bool));
  KELBO_ASSIGN_OR_RETURN(s.next_offset, fields::defaulted(r, 5, uint32_t{0}, json::read_u32));
  KELBO_ASSIGN_OR_RETURN(s.ready,
                         fields::defaulted(r, 6, std::vector<std::string>(), read_video_ids));
  KELBO_ASSIGN_OR_RETURN(s.failed,
                         fields::defaulted(r, 7, std::vector<std::string>(), read_video_ids));
  KELBO_ASSIGN_OR_RETURN(s.planned,
                         fields::defaulted(r, 8, std::vector<std::string>(), read_video_ids));
  return s;
}

void Session::write(json::Writer& out) const {
  // Keys are sorted by hand here and not in kSessionKeys order, so a new field must be added at
  // its sorted place.
  out.begin_object().key("active");
  write_identity(out, active);
  out.key("clips").begin_array();
  for (const Clip& clip : clips) clip.write(out);
  out.end_array().key("complete").boolean(complete).key("failed");
  write_ids(out, failed);
  out.key("generation")
      .unsigned_integer(generation)
      .key("next_offset")
      .unsigned_integer(next_offset);
  out.key("planned");
  write_ids(out, planned);
  out.key("ready");
  write_ids(out, ready);
  out.key("target");
  write_identity(out, target);
  out.end_object();
}

Result<void> Session::apply(uint64_t generation, Event event) {
  if (generation < this->generation) return {};
  // The event is still applied after the reset. A "ready" arriving at generation 9 for a session
  // at 4 empties it, then finds no target and does nothing.
  if (generation > this->generation) reset(generation);
  return std::visit([this](auto&& e) { return on(std::move(e)); }, std::move(event.kind));
}

// Takes the generation by value, so a caller can pass the session's own member although the
// assignment clears it.
void Session::reset(uint64_t generation) {
  *this = Session{};
  this->generation = generation;
}

Result<void> Session::on(Event::Target event) {
  KELBO_TRY(event.identity.validate());
  // Repeating the current target keeps all progress instead of starting over.
  if (matches(event.identity)) return {};
  const Identity& next = event.identity;
  const bool keep_active = active && active->account_id == next.account_id &&
                           active->content_environment == next.content_environment;
  // Lifted out before the reset, which would clear it.
  std::optional<Identity> kept = keep_active ? std::move(active) : std::nullopt;
  reset(generation);
  active = std::move(kept);
  target = std::move(event.identity);
  return {};
}

Result<void> Session::on(Event::Page event) {
  // Requiring the exact next offset makes a page that is delivered twice, or too early, a no-op.
  if (!matches(event.identity) || complete || event.offset != next_offset) return {};
  if (!page_in_bounds(event, clips.size())) return support::fail(Error::InvalidCatalogPage);
  planning::IdSet seen;
  seen.reserve(clips.size() + event.clips.size());
  // Ids already held are entered first, so the check also catches a clip repeated from an earlier
  // page.
  for (const Clip& clip : clips) seen.insert(clip.video_id);
  if (planning::page_clip(event.clips, seen)) return support::fail(Error::InvalidCatalogClip);
  clips.insert(clips.end(), std::make_move_iterator(event.clips.begin()),
               std::make_move_iterator(event.clips.end()));
  next_offset = event.next_offset;
  complete = !event.has_more;
  // Planning waits for the last page, since a transition still to come could link poses that look
  // unconnected now.
  if (complete) planned = planning::working_set(clips, kPlanLimit);
  return {};
}

Result<void> Session::on(Event::Resume event) {
  if (!matches(event.identity) || !complete) return {};
  if (event.ready.size() > kMaxClips || planning::stray_id(event.ready, clips))
    return support::fail(Error::InvalidCachedGraph);
  // Replaces the ready list rather than adding to it, and the new plan is built around those ids.
  ready = std::move(event.ready);
  planned = planning::working_set_after(clips, ready, kPlanLimit);
  return {};
}

Result<void> Session::on(Event::Ready event) {
  if (!matches(event.identity) || !complete || !planning::catalog_clip(clips, event.video_id))
    return {};
  if (!contains(ready, event.video_id)) ready.push_back(std::move(event.video_id));
  return {};
}

Result<void> Session::on(Event::Failed event) {
  if (!matches(event.identity) || !complete || !planning::catalog_clip(clips, event.video_id))
    return {};
  if (contains(failed, event.video_id)) return {};
  failed.push_back(std::move(event.video_id));
  const std::vector<Clip> remaining = planning::without_failed(clips, failed);
  // Only removes ids, so the rest of the plan keeps its order. The larger limit matters: with 12,
  // a planned clip could be dropped for ranking thirteenth although it can still be reached.
  planning::keep_reachable(planned, planning::working_set(remaining, kReachLimit));
  return {};
}

Result<void> Session::on(Event::Presented event) {
  if (matches(event.identity) && safe_start() != nullptr) active = std::move(event.identity);
  return {};
}

Result<void> Session::on(Event::Revoke) {
  // One more would wrap to 0 and break the ordering that apply depends on.
  if (generation == std::numeric_limits<uint64_t>::max())
    return support::fail(Error::GenerationOverflow);
  reset(generation + 1);
  return {};
}

// The pointer refers into clips, so it is valid only until that list changes or the session goes
// away.
const Clip* Session::safe_start() const {
  if (!complete || clips.empty() || ready.empty()) return nullptr;
  const planning::IdSet held(ready.begin(), ready.end());
  const planning::IdSet dropped(failed.begin(), failed.end());
  for (const Clip& clip : clips) {
    if (clip.is_loop() && held.contains(clip.video_id) && !dropped.contains(clip.video_id))
      return &clip;
  }
  return nullptr;
}

std::vector<std::string> Session::prepare_next() const {
  constexpr size_t kAtOnce = 2;
  std::vector<std::string> next;
  if (!complete) return next;
  // With LA, T1, T2 and LB planned and LA ready, the answer is T1 and T2.
  planning::IdSet skipped(ready.begin(), ready.end());
  skipped.insert(failed.begin(), failed.end());
  for (const std::string& id : planned) {
    if (next.size() == kAtOnce) break;
    if (!skipped.contains(id)) next.push_back(id);
  }
  return next;
}

}  // namespace desktop_app::companion
