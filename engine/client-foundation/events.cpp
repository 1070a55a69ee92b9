/*
 * A constant table describes each analytics event as a tag and an ordered list of fields, and one
 * generic reader turns JSON into an `Event` by following it. Reading first resolves the tag to a
 * table index, then opens the record with that event's keys, then converts each field according to
 * its kind. The field checks are only stored in the table here, so a successful read proves types
 * and integer widths, not that those checks pass.
 */
#include "client-foundation/events.h"

#include "client-foundation/reading.h"

namespace client_foundation::analytics {

namespace json = support::json;

namespace {

// The empty braces fill the `names` member, which only enumerations use, so that `check` can be
// given by position.
constexpr Field text(std::string_view key, Check check = Check::None) {
  return {key, Kind::Text, false, {}, check};
}
constexpr Field optional_text(std::string_view key, Check check) {
  return {key, Kind::Text, true, {}, check};
}
constexpr Field number(std::string_view key, Kind kind, Check check = Check::None) {
  return {key, kind, false, {}, check};
}
constexpr Field boolean(std::string_view key) { return {key, Kind::Boolean}; }
// The field keeps a span, not a copy, of the names. The sets passed here are namespace-scope
// constants, so the span stays valid for the whole run.
constexpr Field choice(std::string_view key, Enumeration names) {
  return {key, Kind::Enumeration, false, names};
}
constexpr Field optional_choice(std::string_view key, Enumeration names) {
  return {key, Kind::Enumeration, true, names};
}

// Fields used by several events are defined once, so a change to one of these changes each event
// that lists it.
constexpr Field kCharacterId = text("character_id", Check::CharacterId);
constexpr Field kResult = choice("result_type", kResultType);
constexpr Field kDuration = number("duration_ms", Kind::U64);
constexpr Field kProviderField = choice("login_provider", kProvider);
constexpr Field kTargetBuild = optional_text("target_build", Check::TargetBuild);

constexpr Field kLoginClick[] = {kProviderField};
constexpr Field kStoreClick[] = {choice("store", kStore)};
constexpr Field kOnePet[] = {kCharacterId};
constexpr Field kPetsLoad[] = {kResult, number("pet_count", Kind::U16), kDuration};
constexpr Field kStartResult[] = {kCharacterId, kResult, kDuration};
// The order of a field list is also the order of the array form after the tag: here the character,
// the session, the segment, the duration and then the display mode.
constexpr Field kCompanionDuration[] = {
    kCharacterId,
    text("companion_session_id", Check::CompanionSessionId),
    number("segment_index", Kind::U32),
    number("active_duration_ms", Kind::U64, Check::ActiveDuration),
    choice("display_mode", kDisplayMode),
};
constexpr Field kEnabled[] = {boolean("is_enabled")};
constexpr Field kUpdateActionFields[] = {choice("update_action", kUpdateAction), kTargetBuild};
constexpr Field kUpdateResult[] = {
    choice("update_phase", kUpdatePhase),
    kTargetBuild,
    optional_choice("error_reason", kUpdateError),
};
constexpr Field kScreenView[] = {choice("screen_name", kScreen)};
constexpr Field kPaused[] = {boolean("is_paused")};
constexpr Field kVisible[] = {boolean("is_visible")};
constexpr Field kSize[] = {number("size_points", Kind::U16, Check::SizePoints)};
constexpr Field kLanguageChange[] = {
    choice("selection_mode", kLanguageMode),
    text("selected_locale", Check::Locale),
};
constexpr Field kLoginResult[] = {
    kProviderField,
    choice("login_outcome", kLoginOutcome),
    choice("login_stage", kLoginStage),
    kDuration,
};
constexpr Field kRequestResult[] = {
    {"result", Kind::RequestResult, false, {}, Check::RequestResult}};

// Position is meaning: an event may be given by index, so inserting or reordering rows changes
// what existing indexes select. Indexes are stored in a `uint8_t`, which limits the table to 256
// rows. Rows with `{}` have no fields, so their array form holds the tag alone.
constexpr EventType kCatalog[] = {
    {"desktop_login_click", kLoginClick},
    {"desktop_store_click", kStoreClick},
    {"desktop_pet_select", kOnePet},
    {"desktop_pets_load_result", kPetsLoad},
    {"desktop_companion_start_requested", kOnePet},
    {"desktop_companion_start_result", kStartResult},
    {"desktop_companion_duration", kCompanionDuration},
    {"desktop_companion_stop", kOnePet},
    {"desktop_dock_toggle", kEnabled},
    {"desktop_update_action", kUpdateActionFields},
    {"desktop_update_result", kUpdateResult},
    {"desktop_session_start", {}},
    {"desktop_session_end", {}},
    {"screen_view", kScreenView},
    {"desktop_playback_requested", {}},
    {"desktop_playback_toggle", kPaused},
    {"desktop_visibility_toggle", kVisible},
    {"desktop_pointer_toggle", kEnabled},
    {"desktop_size_change", kSize},
    {"settings_language_change", kLanguageChange},
    {"desktop_login_result", kLoginResult},
    {"desktop_logout_complete", {}},
    {"http_request_result", kRequestResult, true},
};

constexpr std::string_view kTagKey = "event";

// A tag is an event's name, or its index written as a plain unsigned integer.
json::Result<uint8_t> read_tag(const json::Value& tag) {
  const std::span<const EventType> events = kCatalog;
  // A string is compared with names only, so "3" is not taken as index 3. With 23 rows the number
  // 22 is the last accepted, and 23 falls through to the failure below.
  if (tag.is_string()) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].tag == tag.text()) return static_cast<uint8_t>(i);
    }
  } else if (tag.is_number()) {
    auto index = json::read_u64(tag);
    if (index.ok() && *index < events.size()) return static_cast<uint8_t>(*index);
  }
  return support::fail(json::invalid_value(tag, "an event name or index"));
}

template <class T>
json::Result<FieldValue> hold(json::Result<T> read) {
  if (!read.ok()) return std::move(read).failure();
  return FieldValue(std::in_place_type<T>, std::move(read).value());
}

template <class T>
json::Result<FieldValue> hold_number(json::Result<T> read) {
  if (!read.ok()) return std::move(read).failure();
  return FieldValue(std::in_place_type<uint64_t>, *read);
}

json::Result<FieldValue> read_value(const Field& field, const json::Value& value) {
  switch (field.kind) {
    case Kind::Text:
      return hold(json::read_string(value));
    case Kind::U16:
      return hold_number(json::read_u16(value));
    case Kind::U32:
      return hold_number(json::read_u32(value));
    case Kind::U64:
      return hold_number(json::read_u64(value));
    case Kind::Boolean:
      return hold(json::read_bool(value));
    case Kind::Enumeration: {
      KELBO_ASSIGN_OR_RETURN(uint8_t index, reading::name(value, field.names));
      // `Named` keeps an enumeration position a different alternative from a plain number, so
      // later code can tell the two apart.
      return FieldValue(std::in_place_type<Named>, Named{index});
    }
    case Kind::RequestResult:
      return hold(api::RequestResult::read(value));
  }
  // Reached only when `kind` holds a value without a case above.
  return support::fail(json::Error("unknown field kind"));
}

}  // namespace

std::span<const EventType> catalog() { return kCatalog; }

json::Result<Event> Event::read(const json::Value& value) {
  KELBO_ASSIGN_OR_RETURN(const json::Value* tag, reading::tag(value, kTagKey));
  Event event;
  // The index must be set before `type()` is called, because `type()` looks the event up by it.
  KELBO_ASSIGN_OR_RETURN(event.index, read_tag(*tag));
  const EventType& type = event.type();

  // The tag's key goes first so that the record reader accepts it as a known key and the array
  // form counts it. For "desktop_login_click" the keys are "event" and "login_provider", so its
  // array must hold two values. `given` keeps a span over this vector, which therefore has to
  // outlive it and stay unchanged.
  std::vector<std::string_view> keys{kTagKey};
  for (const Field& field : type.fields) keys.push_back(field.key);
  KELBO_ASSIGN_OR_RETURN(reading::Fields given, reading::Fields::open(value, type.tag, keys));

  // Every entry starts empty, and skipping an optional field below leaves its entry that way,
  // keeping `values` aligned with `type.fields`.
  event.values.resize(type.fields.size());
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const Field& field = type.fields[i];
    const size_t position = i + 1;  // after the tag
    // Null and absent optional fields both stop here. A null in a required field goes on to
    // `read_value`, while an absent one fails in `required`.
    if (field.optional && given.optional(position) == nullptr) continue;
    KELBO_ASSIGN_OR_RETURN(const json::Value* present, given.required(position));
    KELBO_ASSIGN_OR_RETURN(event.values[i], read_value(field, *present));
  }
  return event;
}

}  // namespace client_foundation::analytics
