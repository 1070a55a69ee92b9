/*
 * Answers one planner question by turning JSON into one of three request shapes and dispatching on
 * the shape that was read. Request::read tries the shapes in turn, and std::visit then picks the
 * matching answer overload. The cache and poll answers are computed directly from the request,
 * while the reduce answer first changes the session inside the request and then writes what
 * follows from it. Failures at any stage become an error envelope.
 */
#include "desktop-app/companion/call.h"

#include <algorithm>

#include "desktop-app/companion/planning/filters.h"
#include "desktop-app/companion/planning/working_set.h"
#include "desktop-app/fields.h"
#include "support/envelope.h"

namespace desktop_app::companion {

namespace {

using json::Record;
using json::Value;

// The readers below address members by their index in these key lists, so the order of a list and
// the indexes must change together.
constexpr std::string_view kCacheKeys[] = {"working_set", "ready"};
constexpr json::RecordShape kCache{"Cache", kCacheKeys};
constexpr std::string_view kPollKeys[] = {"timing"};
constexpr json::RecordShape kPoll{"Timing", kPollKeys};
constexpr std::string_view kReduceKeys[] = {"state", "generation", "event"};
constexpr json::RecordShape kReduce{"Reduce", kReduceKeys};

// Only objects are requests: an array would leave its shape to guessing.
json::Result<Record> open(const Value& value, const json::RecordShape& shape) {
  if (!value.is_object()) return support::fail(json::invalid_type(value, "struct Request"));
  return Record::open(value, shape);
}

// A missing member or a malformed clip fails the whole shape, and Request::read then goes on to
// the next one. Limits and clip rules are left to answer, so breaking them gives an error instead
// of another shape.
json::Result<Request::Cache> read_cache(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, open(value, kCache));
  Request::Cache cache;
  KELBO_ASSIGN_OR_RETURN(cache.working_set, fields::required(r, 0, read_clips));
  KELBO_ASSIGN_OR_RETURN(cache.ready, fields::required(r, 1, read_video_ids));
  return cache;
}

json::Result<Request::Poll> read_poll(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, open(value, kPoll));
  KELBO_ASSIGN_OR_RETURN(Timing timing, fields::required(r, 0, Timing::read));
  return Request::Poll{timing};
}

json::Result<Request::Reduce> read_reduce(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, open(value, kReduce));
  KELBO_ASSIGN_OR_RETURN(Session state, fields::required(r, 0, Session::read));
  KELBO_ASSIGN_OR_RETURN(uint64_t generation, fields::required(r, 1, json::read_u64));
  KELBO_ASSIGN_OR_RETURN(Event event, fields::required(r, 2, Event::read));
  return Request::Reduce{std::move(state), generation, std::move(event)};
}

std::string error_reply(Error error) { return support::envelope::error(code(error)); }

std::string answer(Request::Cache& cache) {
  // The sizes come first, so an oversized list is refused without validating its clips. Exactly
  // kMaxClips entries still pass, and repeated ids count towards the limit.
  if (cache.working_set.size() > kMaxClips || cache.ready.size() > kMaxClips ||
      !std::all_of(cache.working_set.begin(), cache.working_set.end(),
                   [](const Clip& clip) { return clip.validate(); }))
    return error_reply(Error::InvalidCachedGraph);
  // Ready ids are compared with the working set that planning derives, not with the whole list, so
  // a clip that no plan can hold does not keep the cache incomplete.
  const bool complete = planning::complete(
      planning::working_set_after(cache.working_set, cache.ready, kPlanLimit), cache.ready);
  return support::envelope::value([&](json::Writer& out) {
    out.begin_object().key("complete").boolean(complete).end_object();
  });
}

std::string answer(Request::Poll& poll) {
  const Timing& t = poll.timing;
  return support::envelope::value([&](json::Writer& out) {
    out.begin_object()
        .key("preparation_ms")
        .unsigned_integer(preparation_delay_ms(t.elapsed_ms, t.attempt, t.server_min_ms))
        .key("state_ms")
        .unsigned_integer(state_delay_ms(t.entropy))
        .end_object();
  });
}

std::string answer(Request::Reduce& step) {
  Session& session = step.state;
  // Applies the event in place and moves it out of the request, so a request can be answered once.
  // A refusal returns before the writer runs, and the session is not written.
  if (auto applied = session.apply(step.generation, std::move(step.event)); !applied.ok())
    return error_reply(applied.error());
  return support::envelope::value([&](json::Writer& out) {
    out.begin_object().key("prepare").begin_array();
    // The ids to prepare and the start clip are asked for after apply, so they describe the same
    // session that is written under "state".
    for (const std::string& id : session.prepare_next()) out.string(id);
    out.end_array().key("safe_start");
    // A null pointer means there is no clip to start from, and it is written as JSON null so that
    // the key is still present.
    if (const Clip* start = session.safe_start())
      out.string(start->video_id);
    else
      out.null();
    out.key("state");
    session.write(out);
    out.end_object();
  });
}

}  // namespace

json::Result<Request> Request::read(const Value& value) {
  // Errors from the first two shapes are dropped, since they just mean that another shape should
  // be tried. Reduce comes last, so its error is the one returned.
  if (auto cache = read_cache(value); cache.ok()) return Request{std::move(cache).value()};
  if (auto poll = read_poll(value); poll.ok()) return Request{std::move(poll).value()};
  KELBO_ASSIGN_OR_RETURN(Reduce reduce, read_reduce(value));
  return Request{std::move(reduce)};
}

namespace {

// The parsed text is dropped as soon as the records are read, so that the
// planning and the reply reuse its memory.
json::Result<Request> read_request(std::string_view input) {
  KELBO_ASSIGN_OR_RETURN(json::Value value, json::parse(input, kMaxDepth));
  return Request::read(value);
}

}  // namespace

std::string call(std::string_view input) {
  if (input.size() > kInputLimit) return error_reply(Error::InputLimit);
  auto request = read_request(input);
  if (!request.ok()) return error_reply(Error::InvalidInput);
  // The overload is chosen at compile time for each alternative, so adding a shape without an
  // answer function does not compile.
  return std::visit([](auto& shape) { return answer(shape); }, request->shape);
}

}  // namespace desktop_app::companion
