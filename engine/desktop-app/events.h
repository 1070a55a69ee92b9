// The events of the desktop reducer: one input each, tagged by "kind". The
// reader checks JSON shape and types only; every check of values belongs to
// the reducer (State::apply). An event is read from an object whose "kind"
// may stand anywhere (other members are held until the object ends, members
// that are no field of the kind ignored) or from an array whose first element
// is the kind and whose other elements are all the kind's fields in order.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop-app/pets.h"
#include "desktop-app/settings.h"
#include "support/json.h"

namespace desktop_app {

namespace json = support::json;

struct Event {
  // An account's state begins.
  struct Account {
    int64_t account_id = 0;
    std::string client_session_key;
    std::vector<pets::ContentIdentity> available;
    bool remote_content = false;
    std::optional<settings::SyncState> saved;
    std::vector<pets::Pet> cached_pets;
  };
  // A fresh pet list from the server.
  struct Pets {
    std::vector<pets::Pet> pets;
  };
  struct Select {
    int64_t character_id = 0;
  };
  struct CompanionValues {
    int64_t character_id = 0;
    int64_t mood = 0;
    int64_t health = 0;
    std::string mood_description;
    std::string health_description;
  };
  // Start the selected pet.
  struct Play {};
  struct PlayPet {
    int64_t character_id = 0;
  };
  struct RetryPet {
    int64_t character_id = 0;
  };
  // Stop every pet.
  struct Stop {};
  struct StopPet {
    int64_t character_id = 0;
  };
  // The application reports that companion stopped.
  struct Stopped {
    int64_t character_id = 0;
  };
  struct Prepared {
    int64_t character_id = 0;
  };
  struct PreparationFailed {
    int64_t character_id = 0;
  };
  struct Edit {
    settings::Preferences patch;
  };
  // Settings loaded from the server.
  struct Remote {
    settings::RemoteSettings settings;
  };
  struct BeginSync {
    std::string request_id;
  };
  struct Synced {
    std::string request_id;
    settings::RemoteSettings settings;
  };
  struct SyncFailed {
    std::optional<std::string> request_id;
  };
  struct SyncRejected {
    std::string request_id;
  };
  // Drop the account's data.
  struct Forget {};

  // In the order of the kinds' declaration.
  using Body = std::variant<Account, Pets, Select, CompanionValues, Play, PlayPet, RetryPet, Stop,
                            StopPet, Stopped, Prepared, PreparationFailed, Edit, Remote, BeginSync,
                            Synced, SyncFailed, SyncRejected, Forget>;

  Body body;

  static json::Result<Event> read(const json::Value& value);
};

}  // namespace desktop_app
