// The roster of desktop companions: the pets the application is preparing,
// showing, has failed to prepare, or is stopping, at most three of them, in
// the order they were started. The reducer changes it only through the
// operations here; each finds entries by character id. Plain value; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "desktop-app/error.h"
#include "support/json.h"

namespace desktop_app::roster {

namespace json = support::json;

enum class Phase : uint8_t { Preparing, Active, Failed, Stopping };

// "preparing", "active", "failed" or "stopping".
std::string_view name(Phase phase);
// One of the four texts, or an object whose one key is one of them with the
// value null; any other text, letter case included, is refused.
json::Result<Phase> read_phase(const json::Value& value);

struct Companion {
  int64_t character_id = 0;
  Phase phase = Phase::Preparing;

  static json::Result<Companion> read(const json::Value& value);
  void write(json::Writer& out) const;
  bool operator==(const Companion&) const = default;
};

class Roster {
 public:
  // Places in the roster; stopping entries hold theirs until released.
  static constexpr size_t kCapacity = 3;

  Roster() = default;
  explicit Roster(std::vector<Companion> entries) : entries_(std::move(entries)) {}

  // A JSON array of companions, each in either form. The reader does not
  // check the roster's invariants: `validate` does.
  static json::Result<Roster> read(const json::Value& value);
  void write(json::Writer& out) const;

  const std::vector<Companion>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  bool full() const { return entries_.size() >= kCapacity; }
  // The character ids of the entries, in roster order.
  std::vector<int64_t> ids() const;
  // The first entry of that pet, or null.
  Companion* find(int64_t character_id);

  // At most three entries, no id twice, every id at least 1; else
  // "invalid_roster". Phases are not looked at.
  Result<void> validate() const;
  // The first active or failed entry of that pet becomes preparing.
  bool retry(int64_t character_id);
  // The first preparing entry of that pet becomes active, or failed when
  // preparation did not succeed.
  void complete(int64_t character_id, bool prepared);
  // The first entry of that pet that is not stopping becomes stopping.
  bool stop(int64_t character_id);
  // Removes the stopping entries of that pet; other entries keep their order.
  void released(int64_t character_id);
  bool active(int64_t character_id) const;
  // Appends a preparing entry; the caller checks that a place is free.
  void add(int64_t character_id);

  bool operator==(const Roster&) const = default;

 private:
  // The first entry of that pet in one of `phases`, or null.
  Companion* first(int64_t character_id, std::initializer_list<Phase> phases);

  std::vector<Companion> entries_;
};

}  // namespace desktop_app::roster
