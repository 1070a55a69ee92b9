/*
 * Runs one reducer step on a serialized state and serializes the result. Control passes through
 * size check, JSON parsing, typed reading, roster validation, State::apply and State::derive, and
 * the first failure returns an error envelope, so a later stage can rely on the earlier ones.
 */
#include "desktop-app/call.h"

#include "desktop-app/fields.h"
#include "support/envelope.h"

namespace desktop_app {

namespace {

// Request::read fetches members by their index in this list, so reordering it means changing the
// indexes there as well.
constexpr std::string_view kRequestKeys[] = {"state", "generation", "event"};
constexpr json::RecordShape kRequest{"Request", kRequestKeys};

std::string error_reply(Error error) { return support::envelope::error(code(error)); }

std::string value_reply(const State& state, const Effects& effects) {
  return support::envelope::value([&](json::Writer& out) {
    out.begin_object().key("effects");
    effects.write(out);
    out.key("state");
    state.write(out);
    out.end_object();
  });
}

}  // namespace

json::Result<Request> Request::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(json::Record r, json::Record::open(value, kRequest));
  KELBO_ASSIGN_OR_RETURN(State state, fields::required(r, 0, State::read));
  KELBO_ASSIGN_OR_RETURN(uint64_t generation, fields::required(r, 1, json::read_u64));
  KELBO_ASSIGN_OR_RETURN(Event event, fields::required(r, 2, Event::read));
  return Request{std::move(state), generation, std::move(event)};
}

std::string call(std::string_view input) {
  if (input.size() > kInputLimit) return error_reply(Error::InputLimit);
  auto parsed = json::parse(input, kMaxDepth);
  if (!parsed.ok()) return error_reply(Error::InvalidInput);
  auto request = Request::read(*parsed);
  if (!request.ok()) return error_reply(Error::InvalidInput);
  State& state = request->state;
  // Comes before apply, so a bad roster is reported even if the event is stale.
  if (auto valid = state.companions.validate(); !valid.ok()) return error_reply(valid.error());
  auto effects = state.apply(request->generation, std::move(request->event));
  if (!effects.ok()) return error_reply(effects.error());
  // Has to follow apply, because the derived fields depend on the state that the event leaves.
  state.derive();
  return value_reply(state, *effects);
}

}  // namespace desktop_app
