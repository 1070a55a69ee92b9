/*
 * Turns an analytics event into the JSON record that reports it, or into an error code when a
 * value breaks its rule. `record` is the way in: it checks the context, the event id and then the
 * event's values, and builds the object only when all have passed. The event's type drives both
 * halves, since its list of fields says which check each value gets and how it is written. Values
 * are matched to fields by index, and an absent value is skipped by the checks and the writing
 * alike. No state is kept between calls.
 */
#include "client-foundation/analytics.h"

#include <charconv>

namespace client_foundation::analytics {

namespace json = support::json;

namespace {

constexpr int64_t kSchemaVersion = 2;
constexpr size_t kMaxEventId = 64;
constexpr size_t kMaxCharacterId = 20;
constexpr size_t kMaxCompanionSessionId = 64;
// One hour: 60 * 60 * 1000.
constexpr uint64_t kMaxActiveDurationMs = 3600000;
constexpr size_t kMaxTargetBuild = 32;
// Both ends are allowed: 180 and 480 pass, 179 and 481 do not.
constexpr uint64_t kMinSizePoints = 180;
constexpr uint64_t kMaxSizePoints = 480;

// `std::get` throws when the value holds another type, so a field's check and kind must fit the
// type its value is stored as.
const std::string& text_of(const FieldValue& v) { return std::get<std::string>(v); }
uint64_t number_of(const FieldValue& v) { return std::get<uint64_t>(v); }

// Whether a field's value passes its check, and the code when it does not.
struct Rule {
  // A plain function pointer, so the lambdas in `rule` cannot capture anything and take their
  // limits from the constants above.
  bool (*passes)(const FieldValue& value);
  Code code;
};

Rule rule(Check check) {
  switch (check) {
    case Check::None:
      break;
    case Check::CharacterId:
      return {[](const FieldValue& v) { return character_id(text_of(v)); }, "invalid_character_id"};
    case Check::CompanionSessionId:
      // Shares its code with the duration check below, so the code alone does not tell which of
      // the two values was refused.
      return {[](const FieldValue& v) {
                return context::safe_value(text_of(v), kMaxCompanionSessionId);
              },
              "invalid_duration_segment"};
    case Check::ActiveDuration:
      return {[](const FieldValue& v) { return number_of(v) <= kMaxActiveDurationMs; },
              "invalid_duration_segment"};
    case Check::TargetBuild:
      return {[](const FieldValue& v) { return context::safe_value(text_of(v), kMaxTargetBuild); },
              "invalid_build"};
    case Check::SizePoints:
      return {[](const FieldValue& v) {
                return number_of(v) >= kMinSizePoints && number_of(v) <= kMaxSizePoints;
              },
              "invalid_size"};
    case Check::Locale:
      return {[](const FieldValue& v) { return context::locale_supported(text_of(v)); },
              "invalid_locale"};
    case Check::RequestResult:
      return {[](const FieldValue& v) { return std::get<api::RequestResult>(v).validate(); },
              "invalid_request_result"};
  }
  // Reached for `Check::None`: every value passes and the code is never used.
  return {[](const FieldValue&) { return true; }, ""};
}

// The checks of the event's fields in field order; an absent optional value
// has nothing to check.
Answer<void> check_values(const Event& event) {
  const auto fields = event.type().fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!event.values[i]) continue;
    const Rule r = rule(fields[i].check);
    // The first failure in field order decides the code; later fields are not looked at.
    if (!r.passes(*event.values[i])) return support::fail(r.code);
  }
  return {};
}

json::Value write_value(const Field& field, const FieldValue& value) {
  switch (field.kind) {
    case Kind::Text:
      return json::Value::string(text_of(value));
    case Kind::U16:
    case Kind::U32:
    case Kind::U64:
      // All three widths are stored as `uint64_t`, so they are written the same way.
      return json::Value::unsigned_integer(number_of(value));
    case Kind::Boolean:
      return json::Value::boolean(std::get<bool>(value));
    case Kind::Enumeration:
      // The value holds only a position in the field's list of names, which must lie within that
      // list.
      return json::Value::string(std::string(field.names[std::get<Named>(value).index]));
    case Kind::RequestResult:
      return std::get<api::RequestResult>(value).write();
  }
  return json::Value();
}

// A request report is not nested under its field: its members become the
// params themselves, without the nulls, beside the sample rate.
void flatten_report(const api::RequestResult& report, std::vector<json::Member>& params) {
  json::Value written = report.write();
  for (json::Member& member : written.members()) {
    // The member can be moved out because `written` is a local copy of the report.
    if (!member.second.is_null()) params.push_back(std::move(member));
  }
  params.emplace_back("effective_sample_rate", json::Value::number("1.0"));
}

// Walks the fields as `check_values` does. An absent value leaves its key out and is not written
// as null.
json::Value params(const Event& event) {
  std::vector<json::Member> out;
  const auto fields = event.type().fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!event.values[i]) continue;
    if (fields[i].kind == Kind::RequestResult) {
      flatten_report(std::get<api::RequestResult>(*event.values[i]), out);
    } else {
      out.emplace_back(std::string(fields[i].key), write_value(fields[i], *event.values[i]));
    }
  }
  return json::Value::object(std::move(out));
}

json::Value text(std::string_view s) { return json::Value::string(std::string(s)); }

}  // namespace

// Accepts a decimal number from 1 to the largest `uint64_t`, with an optional plus sign. The sign
// counts towards the 20 characters. "+42" and "007" pass; "0", "+", "-1" and "4 2" do not.
bool character_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxCharacterId) return false;
  // `from_chars` does not take a leading plus, so it is removed first; a lone "+" is then caught
  // by the second test for empty text.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The length limit does not rule out overflow: twenty nines fit in 20 characters but not in 64
  // bits, and `from_chars` reports that as an error.
  return error == std::errc() && end == text.data() + text.size() && value != 0;
}

Answer<json::Value> record(const context::ClientContext& context, const Event& event,
                           std::string_view event_id, uint64_t occurred_at_ms) {
  // Each failed check returns at once, so with several faults the caller gets the context's error
  // first, then the event id's, then that of the first bad field.
  KELBO_TRY(context.validate());
  if (!context::safe_value(event_id, kMaxEventId)) return support::fail(Code("invalid_event_id"));
  KELBO_TRY(check_values(event));

  const EventType& type = event.type();
  // The id and the time come from the caller, so the same arguments give the same record.
  return json::Value::object({
      {"client_type", text("desktop")},
      {"context", context.write()},
      {"event_id", text(event_id)},
      {"event_name", text(type.tag)},
      {"lane", text(type.operational ? "operational" : "product")},
      {"occurred_at_ms", json::Value::unsigned_integer(occurred_at_ms)},
      {"params", params(event)},
      {"schema_version", json::Value::integer(kSchemaVersion)},
  });
}

}  // namespace client_foundation::analytics
