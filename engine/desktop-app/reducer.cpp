// The rule of each event kind, applied by State::apply.
#include <limits>
#include <unordered_set>

#include "desktop-app/state.h"

namespace desktop_app {

namespace {

using pets::Pet;
using settings::Preferences;

// The selection after the pet list changed: `wanted` when a pet has that id,
// else the first pet, else none.
std::optional<int64_t> selection_in(const std::vector<Pet>& pets, std::optional<int64_t> wanted) {
  // A wanted id that is not in the list counts like no wish at all: with pets 4 and 9, wanting 9
  // gives 9, while wanting 7 or nothing gives 4.
  if (wanted && pets::find(pets, *wanted) != nullptr) return wanted;
  if (pets.empty()) return std::nullopt;
  return pets.front().character_id;
}

// The patch that selects one pet (0: none).
Preferences selecting(int64_t character_id) {
  Preferences patch;
  patch.selected_character_id = character_id;
  return patch;
}

// Refuses a list with an id below 1 or an id twice, over the list as received.
Result<void> check_pet_ids(const std::vector<Pet>& pets) {
  std::unordered_set<int64_t> seen;
  seen.reserve(pets.size());
  // insert reports false for an id it already holds, so one pass finds both faults: {3, 5, 3} is
  // refused at its third entry.
  for (const Pet& pet : pets)
    if (pet.character_id < 1 || !seen.insert(pet.character_id).second)
      return support::fail(Error::InvalidPets);
  return {};
}

// Holds one overload per event kind, picked by std::visit, and works directly on the state for the
// length of one State::apply call. The overloads take the event by non-const reference so that
// they can move its strings and lists into the state.
class Rules {
 public:
  Rules(State& state, uint64_t generation, Effects& effects)
      : state_(state), generation_(generation), effects_(effects) {}

  Result<void> operator()(Event::Account& e) {
    // The generation must grow strictly, so a repeated or late account event cannot replace a
    // newer account.
    if (e.account_id < 1 || generation_ <= state_.generation ||
        e.available.size() > State::kMaxAvailable || e.cached_pets.size() > State::kMaxPets)
      return support::fail(Error::InvalidAccount);
    // The new state is built aside and assigned only after the saved settings passed resume, so a
    // refusal leaves the old account as it was.
    State next;
    next.generation = generation_;
    next.account_id = e.account_id;
    next.client_session_key = std::move(e.client_session_key);
    next.available = std::move(e.available);
    next.remote_content = e.remote_content;
    next.pets = std::move(e.cached_pets);
    pets::keep_adopted(next.pets);
    if (e.saved) next.sync = std::move(*e.saved);
    KELBO_TRY(next.sync.resume());
    next.selected_id = selection_in(next.pets, next.sync.local().selected_character_id);
    // Read before the assignment below, which replaces the roster this asks about.
    effects_.stop_playback = !state_.companions.empty();
    state_ = std::move(next);
    return {};
  }

  Result<void> operator()(Event::Pets& e) {
    if (e.pets.size() > State::kMaxPets) return support::fail(Error::PetLimit);
    KELBO_TRY(check_pet_ids(e.pets));
    pets::keep_adopted(e.pets);
    // Needs both the old list and the new one, so it must run before state_.pets is overwritten. A
    // companion that is already stopping answers false and is not reported again.
    for (int64_t id : pets::companions_to_stop(state_.companions.ids(), state_.pets, e.pets,
                                               state_.available, state_.remote_content))
      if (state_.companions.stop(id)) effects_.stop_pets.push_back(id);
    // Must come before e.pets is moved from. The edit it may make, selecting 0, is neither empty
    // nor invalid, so it cannot fail here and leave companions stopped beside the old list.
    KELBO_TRY(forget_missing_selection(e.pets));
    state_.pets = std::move(e.pets);
    // The shown selection and the stored preference can differ from here on. If 9 was chosen in
    // both and the new list holds only 4, the preference becomes 0 while selected_id becomes 4.
    state_.selected_id = selection_in(state_.pets, state_.selected_id);
    return {};
  }

  Result<void> operator()(Event::Select& e) {
    const Pet* pet = pets::find(state_.pets, e.character_id);
    if (pet == nullptr) return support::fail(Error::UnknownPet);
    // A pet that cannot be selected still becomes the shown one, but leaves no edit to upload. A
    // failed edit returns before selected_id changes.
    if (pet->can_select) KELBO_TRY(state_.sync.edit(selecting(e.character_id)));
    state_.selected_id = e.character_id;
    return {};
  }

  Result<void> operator()(Event::CompanionValues& e) {
    // Values for a pet that is not in the list are dropped without an error.
    if (Pet* pet = pets::find(state_.pets, e.character_id)) {
      pet->mood_value = e.mood;
      pet->health_value = e.health;
      pet->mood_description = std::move(e.mood_description);
      pet->health_description = std::move(e.health_description);
    }
    return {};
  }

  Result<void> operator()(Event::Play&) {
    if (!state_.selected_id) return support::fail(Error::UnknownPet);
    return state_.start_pet(*state_.selected_id, effects_);
  }

  Result<void> operator()(Event::PlayPet& e) { return state_.start_pet(e.character_id, effects_); }

  Result<void> operator()(Event::RetryPet& e) {
    // Unlike start_pet this also restarts an active companion, and it neither checks the content
    // nor adds an entry. A pet that is absent, preparing or stopping yields no effect.
    if (state_.companions.retry(e.character_id)) effects_.start_pet = e.character_id;
    return {};
  }

  Result<void> operator()(Event::Stop&) {
    // The entries stay in the roster as stopping and keep their places until a Stopped event
    // releases them.
    for (int64_t id : state_.companions.ids())
      if (state_.companions.stop(id)) effects_.stop_pets.push_back(id);
    return {};
  }

  Result<void> operator()(Event::StopPet& e) {
    if (state_.companions.stop(e.character_id)) effects_.stop_pets = {e.character_id};
    return {};
  }

  Result<void> operator()(Event::Stopped& e) {
    state_.companions.released(e.character_id);
    return {};
  }

  Result<void> operator()(Event::Prepared& e) {
    // Only a preparing entry reacts, so a result that arrives after the pet was told to stop does
    // not revive it.
    state_.companions.complete(e.character_id, true);
    return {};
  }

  Result<void> operator()(Event::PreparationFailed& e) {
    state_.companions.complete(e.character_id, false);
    return {};
  }

  Result<void> operator()(Event::Edit& e) { return state_.sync.edit(e.patch); }

  Result<void> operator()(Event::Remote& e) {
    KELBO_ASSIGN_OR_RETURN(bool adopted, state_.sync.remote(e.settings));
    // With a local edit still pending or in flight, the received settings are stored in the sync
    // state but nothing is restored from them.
    if (!adopted) return {};
    const Preferences& local = state_.sync.local();
    effects_.restore = local;
    // The selection follows only while the roster is empty, and an id of 0 means "no pet", so it
    // is not taken as a selection.
    if (state_.companions.empty() && e.settings.selected_character_valid &&
        local.selected_character_id && *local.selected_character_id > 0)
      state_.selected_id = local.selected_character_id;
    return {};
  }

  Result<void> operator()(Event::BeginSync& e) {
    KELBO_ASSIGN_OR_RETURN(effects_.sync_request, state_.sync.begin(e.request_id));
    return {};
  }

  Result<void> operator()(Event::Synced& e) {
    return state_.sync.complete(e.request_id, e.settings);
  }

  Result<void> operator()(Event::SyncFailed& e) {
    state_.sync.failed(e.request_id ? std::optional<std::string_view>(*e.request_id)
                                    : std::nullopt);
    return {};
  }

  Result<void> operator()(Event::SyncRejected& e) {
    state_.sync.rejected(e.request_id);
    return {};
  }

  Result<void> operator()(Event::Forget&) {
    // The step makes requests that still carry the old generation fail the check in State::apply.
    // After forgetting at 5 the state is at 6, so the next account needs at least 7. The maximum
    // is kept, because adding 1 would wrap to 0.
    uint64_t next =
        generation_ == std::numeric_limits<uint64_t>::max() ? generation_ : generation_ + 1;
    state_ = State{};
    state_.generation = next;
    effects_.stop_playback = true;
    return {};
  }

 private:
  // A locally selected pet that is gone from the new list, or can no longer
  // be selected, is replaced by "no pet" (0), which is uploaded like any edit.
  Result<void> forget_missing_selection(const std::vector<Pet>& next) {
    const std::optional<int64_t>& selected = state_.sync.local().selected_character_id;
    // With no pet chosen there is nothing to forget, so repeated lists do not queue the same edit
    // again.
    if (!selected || *selected < 1) return {};
    const Pet* pet = pets::find(next, *selected);
    if (pet != nullptr && pet->can_select) return {};
    return state_.sync.edit(selecting(0));
  }

  State& state_;
  uint64_t generation_;
  Effects& effects_;
};

}  // namespace

Result<Effects> State::apply(uint64_t request_generation, Event event) {
  Effects effects;
  bool begins_account = std::holds_alternative<Event::Account>(event.body);
  // A stale request, or one without an account, succeeds with empty effects instead of an error.
  // Account events pass because they bring a new generation, which their own rule checks.
  if (!begins_account && (request_generation != generation || account_id == 0)) return effects;
  KELBO_TRY(std::visit(Rules(*this, request_generation, effects), event.body));
  return effects;
}

Result<void> State::start_pet(int64_t character_id, Effects& effects) {
  const Pet* pet = pets::find(pets, character_id);
  if (pet == nullptr) return support::fail(Error::UnknownPet);
  // Checked before the roster, so a running pet that lost its content is
  // answered the same way.
  if (!pet->can_play(available, remote_content)) return support::fail(Error::ContentUnavailable);
  // An existing entry is settled before the capacity check, so a failed companion can start again
  // in a full roster. A preparing, active or stopping one is left alone.
  if (roster::Companion* entry = companions.find(character_id)) {
    if (entry->phase == roster::Phase::Failed) {
      entry->phase = roster::Phase::Preparing;
      effects.start_pet = character_id;
    }
    return {};
  }
  // Stopping entries count too: with two active and one stopping, a fourth pet is answered with
  // capacity_reached, which is an effect and not an error.
  if (companions.full()) {
    effects.capacity_reached = true;
    return {};
  }
  companions.add(character_id);
  effects.start_pet = character_id;
  return {};
}

}  // namespace desktop_app
