// The catalog of the 23 analytics events the application reports, and the
// reader of one event: tagged by "event" (its name, or its index 0 to 22),
// the tag anywhere in the object or first in the array form, every other key
// one of the event's fields. One table describes every event; the record
// operation reads the same table to check and write the fields. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client-foundation/api.h"
#include "client-foundation/enumerations.h"
#include "support/json.h"

namespace client_foundation::analytics {

enum class Kind : uint8_t { Text, U16, U32, U64, Boolean, Enumeration, RequestResult };

// The value check the record operation runs on a field before writing it.
enum class Check : uint8_t {
  None,
  CharacterId,
  CompanionSessionId,
  ActiveDuration,
  TargetBuild,
  SizePoints,
  Locale,
  RequestResult,
};

struct Field {
  std::string_view key;
  Kind kind = Kind::Text;
  bool optional = false;
  Enumeration names = {};  // the set of a Kind::Enumeration field
  Check check = Check::None;
};

struct EventType {
  std::string_view tag;
  std::span<const Field> fields;
  bool operational = false;  // the record's lane: "operational", else "product"
};

// The events in catalog order; an event's index is its position.
std::span<const EventType> catalog();

// A value of an enumeration: its position among the field's names.
struct Named {
  uint8_t index = 0;
};

using FieldValue = std::variant<std::string, uint64_t, bool, Named, api::RequestResult>;

struct Event {
  uint8_t index = 0;
  // One entry per field of the event's type, in field order; nothing for an
  // optional field given as null or left out.
  std::vector<std::optional<FieldValue>> values;

  const EventType& type() const { return catalog()[index]; }

  static support::json::Result<Event> read(const support::json::Value& value);
};

}  // namespace client_foundation::analytics
