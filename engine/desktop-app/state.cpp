/*
 * Reads and writes the desktop state as JSON, writes the effects, and recomputes what the state
 * derives from its other fields. Reading goes by position in the key table, while writing spells
 * the keys out in byte order, so a new field needs a place in both. `playable_ids` is written but
 * not read back; after a read, `derive` must run before the state is written again or its play
 * fields are relied on.
 */
#include "desktop-app/state.h"

#include <algorithm>

#include "desktop-app/fields.h"

namespace desktop_app {

namespace {

using json::Record;
using json::Value;
using json::Writer;

// In field order, which is also the array form's order.
constexpr std::string_view kStateKeys[] = {
    "generation",  "account_id",    "client_session_key", "pets",
    "selected_id", "companions",    "can_play_selected",  "sync",
    "available",   "remote_content"};
// The numbers passed to the field readers in State::read are positions in this table, so moving a
// key means renumbering them.
constexpr json::RecordShape kState{"State", kStateKeys};

void write_ids(Writer& out, const std::vector<int64_t>& ids) {
  out.begin_array();
  for (int64_t id : ids) out.integer(id);
  out.end_array();
}

}  // namespace

// The calls follow the byte order of the keys by hand: "start_pet" comes before "stop_pets", and
// that before "stop_playback".
void Effects::write(Writer& out) const {
  out.begin_object().key("capacity_reached").boolean(capacity_reached).key("restore");
  fields::write_or_null(out, restore);
  out.key("start_pet");
  fields::write_or_null(out, start_pet);
  out.key("stop_pets");
  write_ids(out, stop_pets);
  out.key("stop_playback").boolean(stop_playback).key("sync_request");
  fields::write_or_null(out, sync_request);
  out.end_object();
}

// Stops at the first field that fails and returns its error, so no half-read state gets out.
json::Result<State> State::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kState));
  State state;
  // These wrap the list reader with its element reader, giving the one-argument form the field
  // helpers take.
  auto pet_list = [](const Value& v) { return support::json::read_list(v, pets::Pet::read); };
  auto identity_list = [](const Value& v) {
    return support::json::read_list(v, pets::ContentIdentity::read);
  };
  KELBO_ASSIGN_OR_RETURN(state.generation, fields::defaulted(r, 0, uint64_t{0}, json::read_u64));
  KELBO_ASSIGN_OR_RETURN(state.account_id, fields::defaulted(r, 1, int64_t{0}, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(state.client_session_key,
                         fields::defaulted(r, 2, std::string(), json::read_string));
  KELBO_ASSIGN_OR_RETURN(state.pets, fields::defaulted(r, 3, std::vector<pets::Pet>(), pet_list));
  // Optional rather than defaulted: no selection must stay distinct from a selected id of 0.
  KELBO_ASSIGN_OR_RETURN(state.selected_id, fields::optional(r, 4, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(state.companions,
                         fields::defaulted(r, 5, roster::Roster(), roster::Roster::read));
  // Taken as stored, although `derive` later overwrites it.
  KELBO_ASSIGN_OR_RETURN(state.can_play_selected, fields::defaulted(r, 6, false, json::read_bool));
  KELBO_ASSIGN_OR_RETURN(state.sync,
                         fields::defaulted(r, 7, settings::SyncState(), settings::SyncState::read));
  KELBO_ASSIGN_OR_RETURN(
      state.available,
      fields::defaulted(r, 8, std::vector<pets::ContentIdentity>(), identity_list));
  KELBO_ASSIGN_OR_RETURN(state.remote_content, fields::defaulted(r, 9, false, json::read_bool));
  return state;
}

void State::write(Writer& out) const {
  out.begin_object().key("account_id").integer(account_id).key("available").begin_array();
  for (const pets::ContentIdentity& identity : available) identity.write(out);
  out.end_array()
      .key("can_play_selected")
      .boolean(can_play_selected)
      .key("client_session_key")
      .string(client_session_key)
      .key("companions");
  companions.write(out);
  out.key("generation").unsigned_integer(generation).key("pets").begin_array();
  for (const pets::Pet& pet : pets) pet.write(out);
  // Written as it stands, so `derive` must have run since the last change to the pets, `available`
  // or `remote_content`.
  out.end_array().key("playable_ids");
  write_ids(out, playable_ids);
  out.key("remote_content").boolean(remote_content).key("selected_id");
  fields::write_or_null(out, selected_id);
  out.key("sync");
  sync.write(out);
  out.end_object();
}

void State::derive() {
  // Without this, a second call would append to the first one's ids.
  playable_ids.clear();
  for (const pets::Pet& pet : pets)
    if (pet.can_play(available, remote_content)) playable_ids.push_back(pet.character_id);
  // Searches the list just rebuilt, so it must come last. With playable ids 3 and 5, a selected 7
  // gives false; with no selection the search is skipped and the result is false.
  can_play_selected = selected_id && std::find(playable_ids.begin(), playable_ids.end(),
                                               *selected_id) != playable_ids.end();
}

}  // namespace desktop_app
