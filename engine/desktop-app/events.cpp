/*
 * Turns one JSON value into a typed Event by way of a table of kinds. Event::read finds the tag,
 * looks up its row, opens the value as a record with that row's shape, checks the array length and
 * hands the record to the row's reader, which builds the matching variant alternative. The first
 * failure at any step ends the read and is returned. The field lists, the indices used in the
 * readers and the table rows depend on one another and have to be changed together.
 */
#include "desktop-app/events.h"

#include <algorithm>
#include <iterator>

#include "desktop-app/fields.h"

namespace desktop_app {

namespace {

using json::Record;
using json::Value;
using Body = Event::Body;

// Every kind's fields, in field order, after the tag's own place.
constexpr std::string_view kAccountFields[] = {"kind",       "account_id",     "client_session_key",
                                               "available",  "remote_content", "saved",
                                               "cached_pets"};
// Index 0 in each list is the tag, which find_kind has already checked, so the readers start at
// index 1.
constexpr std::string_view kPetsFields[] = {"kind", "pets"};
constexpr std::string_view kPetIdFields[] = {"kind", "character_id"};
constexpr std::string_view kValuesFields[] = {"kind",   "character_id",     "mood",
                                              "health", "mood_description", "health_description"};
constexpr std::string_view kBareFields[] = {"kind"};
constexpr std::string_view kEditFields[] = {"kind", "patch"};
constexpr std::string_view kRemoteFields[] = {"kind", "settings"};
constexpr std::string_view kRequestIdFields[] = {"kind", "request_id"};
constexpr std::string_view kSyncedFields[] = {"kind", "request_id", "settings"};

json::Result<std::vector<pets::Pet>> read_pets(const Value& v) {
  return support::json::read_list(v, pets::Pet::read);
}

json::Result<std::vector<pets::ContentIdentity>> read_identities(const Value& v) {
  return support::json::read_list(v, pets::ContentIdentity::read);
}

// Fields are read in index order, so with several bad fields the error is that of the lowest
// index. Only remote_content and saved may be left out of an object; a null is accepted for saved
// but refused for remote_content.
json::Result<Body> read_account(const Record& r) {
  Event::Account e;
  KELBO_ASSIGN_OR_RETURN(e.account_id, fields::required(r, 1, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(e.client_session_key, fields::required(r, 2, json::read_string));
  KELBO_ASSIGN_OR_RETURN(e.available, fields::required(r, 3, read_identities));
  KELBO_ASSIGN_OR_RETURN(e.remote_content, fields::defaulted(r, 4, false, json::read_bool));
  KELBO_ASSIGN_OR_RETURN(e.saved, fields::optional(r, 5, settings::SyncState::read));
  KELBO_ASSIGN_OR_RETURN(e.cached_pets, fields::required(r, 6, read_pets));
  return Body(std::move(e));
}

json::Result<Body> read_pets_event(const Record& r) {
  Event::Pets e;
  KELBO_ASSIGN_OR_RETURN(e.pets, fields::required(r, 1, read_pets));
  return Body(std::move(e));
}

// The kinds whose one field is the pet's id.
template <class E>
json::Result<Body> read_pet_id(const Record& r) {
  // The id is taken as any 64-bit integer, negative ones included; whether such a pet exists is
  // not asked here.
  KELBO_ASSIGN_OR_RETURN(int64_t id, fields::required(r, 1, json::read_i64));
  return Body(E{id});
}

json::Result<Body> read_values(const Record& r) {
  Event::CompanionValues e;
  KELBO_ASSIGN_OR_RETURN(e.character_id, fields::required(r, 1, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(e.mood, fields::required(r, 2, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(e.health, fields::required(r, 3, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(e.mood_description, fields::required(r, 4, json::read_string));
  KELBO_ASSIGN_OR_RETURN(e.health_description, fields::required(r, 5, json::read_string));
  return Body(std::move(e));
}

// The record goes unused because these kinds carry no data. Extra elements in an array form are
// still refused before this runs.
template <class E>
json::Result<Body> read_bare(const Record&) {
  return Body(E{});
}

// The patch itself is required, so an edit with a null or absent patch is refused rather than read
// as an empty change.
json::Result<Body> read_edit(const Record& r) {
  KELBO_ASSIGN_OR_RETURN(auto patch, fields::required(r, 1, settings::Preferences::read));
  return Body(Event::Edit{std::move(patch)});
}

json::Result<Body> read_remote(const Record& r) {
  KELBO_ASSIGN_OR_RETURN(auto remote, fields::required(r, 1, settings::RemoteSettings::read));
  return Body(Event::Remote{std::move(remote)});
}

// The kinds whose one field is a required request id.
template <class E>
json::Result<Body> read_request_id(const Record& r) {
  KELBO_ASSIGN_OR_RETURN(std::string id, fields::required(r, 1, json::read_string));
  return Body(E{std::move(id)});
}

json::Result<Body> read_synced(const Record& r) {
  Event::Synced e;
  KELBO_ASSIGN_OR_RETURN(e.request_id, fields::required(r, 1, json::read_string));
  KELBO_ASSIGN_OR_RETURN(e.settings, fields::required(r, 2, settings::RemoteSettings::read));
  return Body(std::move(e));
}

// Unlike the other kinds with a request id, this one accepts null or an absent member and leaves
// the id unset. That is why it does not use read_request_id, though it shares the same field list.
json::Result<Body> read_sync_failed(const Record& r) {
  KELBO_ASSIGN_OR_RETURN(auto id, fields::optional(r, 1, json::read_string));
  return Body(Event::SyncFailed{std::move(id)});
}

// One row of the table: the tag's text, the record shape to open the value with, and the function
// that builds the body from the opened record.
struct Kind {
  std::string_view tag;
  json::RecordShape shape;  // outlives every Record opened with it
  json::Result<Body> (*read)(const Record&);
};

// Rows are found by tag, so their order does not affect reading. Kinds with the same fields share
// a list and differ only in the event type given to the reader template.
const Kind kKinds[] = {
    {"account", {"Event", kAccountFields}, read_account},
    {"pets", {"Event", kPetsFields}, read_pets_event},
    {"select", {"Event", kPetIdFields}, read_pet_id<Event::Select>},
    {"companion_values", {"Event", kValuesFields}, read_values},
    {"play", {"Event", kBareFields}, read_bare<Event::Play>},
    {"play_pet", {"Event", kPetIdFields}, read_pet_id<Event::PlayPet>},
    {"retry_pet", {"Event", kPetIdFields}, read_pet_id<Event::RetryPet>},
    {"stop", {"Event", kBareFields}, read_bare<Event::Stop>},
    {"stop_pet", {"Event", kPetIdFields}, read_pet_id<Event::StopPet>},
    {"stopped", {"Event", kPetIdFields}, read_pet_id<Event::Stopped>},
    {"prepared", {"Event", kPetIdFields}, read_pet_id<Event::Prepared>},
    {"preparation_failed", {"Event", kPetIdFields}, read_pet_id<Event::PreparationFailed>},
    {"edit", {"Event", kEditFields}, read_edit},
    {"remote", {"Event", kRemoteFields}, read_remote},
    {"begin_sync", {"Event", kRequestIdFields}, read_request_id<Event::BeginSync>},
    {"synced", {"Event", kSyncedFields}, read_synced},
    {"sync_failed", {"Event", kRequestIdFields}, read_sync_failed},
    {"sync_rejected", {"Event", kRequestIdFields}, read_request_id<Event::SyncRejected>},
    {"forget", {"Event", kBareFields}, read_bare<Event::Forget>},
};
// Catches an alternative added to Body without a row here, or the reverse. It compares counts
// only, so a row paired with the wrong reader still compiles.
static_assert(std::size(kKinds) == std::variant_size_v<Body>);

// The tag: the one "kind" member of an object, or an array's first element.
json::Result<const Value*> find_tag(const Value& value) {
  if (value.is_object()) {
    // All members named kind are collected so that a repeated tag is refused, even when both
    // copies agree. The returned pointer refers into the value, not into this local vector.
    std::vector<const Value*> tags = json::find_all(value, "kind");
    if (tags.empty()) return support::fail(json::Error("missing field `kind`", value.position()));
    if (tags.size() > 1)
      return support::fail(json::Error("duplicate field `kind`", value.position()));
    return tags.front();
  }
  // An empty array has no first element to serve as tag, so it falls through to the same type
  // error as a number or a string.
  if (value.is_array() && !value.items().empty()) return &value.items().front();
  return support::fail(json::invalid_type(value, "internally tagged enum Event"));
}

// The match is exact and case-sensitive: "select" is found, "Select" is an unknown variant. The
// returned pointer refers to the static table and stays valid after the call.
json::Result<const Kind*> find_kind(const Value& tag) {
  if (!tag.is_string()) return support::fail(json::invalid_type(tag, "variant identifier"));
  auto it = std::find_if(std::begin(kKinds), std::end(kKinds),
                         [&](const Kind& kind) { return kind.tag == tag.text(); });
  if (it == std::end(kKinds))
    return support::fail(
        json::Error("unknown variant `" + std::string(tag.text()) + "`", tag.position()));
  return &*it;
}

}  // namespace

json::Result<Event> Event::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(const Value* tag, find_tag(value));
  KELBO_ASSIGN_OR_RETURN(const Kind* kind, find_kind(*tag));
  // The shape is taken from the table row, not from a temporary, because the record needs it for
  // as long as it is read.
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kind->shape));
  // The count includes the tag, so a select array must have two elements: ["select",7] passes and
  // ["select"] is refused. Without this step, ["sync_failed"] would read as an unset id. Objects
  // pass whatever their size.
  KELBO_TRY(fields::exact_length(r, kind->shape.fields.size()));
  KELBO_ASSIGN_OR_RETURN(Body body, kind->read(r));
  return Event{std::move(body)};
}

}  // namespace desktop_app
