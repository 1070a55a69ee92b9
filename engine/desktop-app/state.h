// The desktop state of one signed-in account (account, pets, selection, the
// roster of companions, preference sync) and the effects one event asks of
// the application. The engine keeps no state between calls: the application
// hands back the state the reducer wrote last ({} for a fresh account), and
// State::apply changes it in place. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop-app/error.h"
#include "desktop-app/events.h"
#include "desktop-app/pets.h"
#include "desktop-app/roster.h"
#include "desktop-app/settings.h"
#include "support/json.h"

namespace desktop_app {

namespace json = support::json;

// What the application must do after one event. Every event starts from the
// empty effects and sets only those its rule names.
struct Effects {
  bool stop_playback = false;
  std::vector<int64_t> stop_pets;  // in order; each answered by "stopped"
  bool capacity_reached = false;   // a start refused: the roster is full
  std::optional<int64_t> start_pet;
  std::optional<settings::Preferences> restore;
  std::optional<settings::Submission> sync_request;

  // Every key, an unset value as null.
  void write(json::Writer& out) const;
  bool operator==(const Effects&) const = default;
};

struct State {
  // Pets in one pet list, and content identities one account may bring.
  static constexpr size_t kMaxPets = 1000;
  static constexpr size_t kMaxAvailable = 64;

  uint64_t generation = 0;  // of the account session the state belongs to
  int64_t account_id = 0;   // 0: no account
  std::string client_session_key;
  std::vector<pets::Pet> pets;
  std::optional<int64_t> selected_id;
  roster::Roster companions;
  // Derived from the fields above by `derive`; "playable_ids" is never read.
  bool can_play_selected = false;
  std::vector<int64_t> playable_ids;
  settings::SyncState sync;
  std::vector<pets::ContentIdentity> available;
  bool remote_content = false;

  // Every key is optional, absent ones taking the fresh state's values; also
  // read from an array of up to 10 values in field order (no place for
  // "playable_ids"). The roster's invariants are not checked here.
  static json::Result<State> read(const json::Value& value);
  // An object with all 11 keys in byte order.
  void write(json::Writer& out) const;
  bool operator==(const State&) const = default;

  // Applies one event of the request's `generation`. On an error the state
  // may be partly changed and must be dropped; the caller keeps the state it
  // had. Events other than "account" whose generation is not the state's, or
  // that arrive without an account, are ignored: success, nothing changed.
  Result<Effects> apply(uint64_t generation, Event event);
  // Starts one pet's companion: "unknown_pet" when no pet has that id,
  // "content_unavailable" when it fails the play rule; a full roster sets
  // `capacity_reached` and still succeeds.
  Result<void> start_pet(int64_t character_id, Effects& effects);
  // Recomputes `playable_ids` (the pets that pass the play rule, in pet
  // order) and `can_play_selected`.
  void derive();
};

}  // namespace desktop_app
