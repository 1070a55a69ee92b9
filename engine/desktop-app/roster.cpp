/*
 * Keeps the list of companions and moves its entries between phases, and converts both to and from
 * JSON. An entry is added as preparing, complete turns it active or failed, stop marks it
 * stopping, and only released removes it. The phase changes go through first, which picks the
 * entry by id and by the phases the operation accepts; an operation that finds none changes
 * nothing. Reading and adding do not enforce the limits, so callers use validate and full for
 * that.
 */
#include "desktop-app/roster.h"

#include <algorithm>
#include <unordered_set>

#include "desktop-app/fields.h"

namespace desktop_app::roster {

namespace {

using json::Record;
using json::Value;

// The order must match the enumerators of Phase, because name and read_phase convert by position.
constexpr std::string_view kPhaseNames[] = {"preparing", "active", "failed", "stopping"};
// The positions are the indexes that Companion::read passes to fields::required, so reordering the
// keys would swap the fields.
constexpr std::string_view kCompanionKeys[] = {"character_id", "phase"};
constexpr json::RecordShape kCompanion{"Companion", kCompanionKeys};
constexpr json::EnumShape kPhase{"Phase", kPhaseNames};

}  // namespace

std::string_view name(Phase phase) { return kPhaseNames[static_cast<size_t>(phase)]; }

json::Result<Phase> read_phase(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(size_t index, json::read_enum(value, kPhase));
  return static_cast<Phase>(index);
}

json::Result<Companion> Companion::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(Record r, Record::open(value, kCompanion));
  Companion companion;
  KELBO_ASSIGN_OR_RETURN(companion.character_id, fields::required(r, 0, json::read_i64));
  KELBO_ASSIGN_OR_RETURN(companion.phase, fields::required(r, 1, read_phase));
  return companion;
}

void Companion::write(json::Writer& out) const {
  out.begin_object()
      .key("character_id")
      .integer(character_id)
      .key("phase")
      .string(name(phase))
      .end_object();
}

json::Result<Roster> Roster::read(const Value& value) {
  KELBO_ASSIGN_OR_RETURN(auto entries, support::json::read_list(value, Companion::read));
  return Roster(std::move(entries));
}

void Roster::write(json::Writer& out) const {
  out.begin_array();
  for (const Companion& companion : entries_) companion.write(out);
  out.end_array();
}

std::vector<int64_t> Roster::ids() const {
  std::vector<int64_t> ids;
  ids.reserve(entries_.size());
  for (const Companion& companion : entries_) ids.push_back(companion.character_id);
  return ids;
}

Companion* Roster::find(int64_t character_id) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Companion& c) { return c.character_id == character_id; });
  return it == entries_.end() ? nullptr : &*it;
}

// An entry in another phase is passed over, not taken as the answer. In a list that was not
// validated and holds pet 5 as stopping and then as active, stop(5) reaches the second entry.
Companion* Roster::first(int64_t character_id, std::initializer_list<Phase> phases) {
  for (Companion& companion : entries_)
    if (companion.character_id == character_id &&
        std::find(phases.begin(), phases.end(), companion.phase) != phases.end())
      return &companion;
  return nullptr;
}

Result<void> Roster::validate() const {
  if (entries_.size() > kCapacity) return support::fail(Error::InvalidRoster);
  std::unordered_set<int64_t> seen;
  // Ids are compared whatever their phase, so a stopping entry and a new one for the same pet
  // cannot stand side by side in a valid roster.
  for (const Companion& companion : entries_)
    if (companion.character_id < 1 || !seen.insert(companion.character_id).second)
      return support::fail(Error::InvalidRoster);
  return {};
}

bool Roster::retry(int64_t character_id) {
  Companion* entry = first(character_id, {Phase::Active, Phase::Failed});
  if (entry == nullptr) return false;
  entry->phase = Phase::Preparing;
  return true;
}

void Roster::complete(int64_t character_id, bool prepared) {
  // A result for an entry that has left the preparing phase is ignored, so a second result cannot
  // overturn the first.
  if (Companion* entry = first(character_id, {Phase::Preparing}))
    entry->phase = prepared ? Phase::Active : Phase::Failed;
}

bool Roster::stop(int64_t character_id) {
  Companion* entry = first(character_id, {Phase::Preparing, Phase::Active, Phase::Failed});
  if (entry == nullptr) return false;
  entry->phase = Phase::Stopping;
  return true;
}

void Roster::released(int64_t character_id) {
  // The phase test keeps a companion that was not told to stop, even when a release for its id
  // arrives.
  std::erase_if(entries_, [&](const Companion& c) {
    return c.character_id == character_id && c.phase == Phase::Stopping;
  });
}

bool Roster::active(int64_t character_id) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Companion& c) {
    return c.character_id == character_id && c.phase == Phase::Active;
  });
}

void Roster::add(int64_t character_id) { entries_.push_back({character_id, Phase::Preparing}); }

}  // namespace desktop_app::roster
