// Reading rules shared by every record of the client foundation: a record is
// an object whose keys are all known (each at most once) or an array of
// exactly as many values as it has fields; an enumerated value is its name, or
// a one-key object {name: null} or {name: {}}. Failures are json::Error values
// whose texts stay inside the engine: the call answers "invalid_input".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace client_foundation::reading {

namespace json = support::json;

using Keys = std::span<const std::string_view>;

// The fields of one record, pointing into the value read. The value and the
// keys must outlive it.
class Fields {
 public:
  // Opens `value` as the record `name` with the fields `keys`, refusing
  // unknown keys, repeated keys and arrays whose length is not keys.size().
  static json::Result<Fields> open(const json::Value& value, std::string_view name, Keys keys);

  // Field `i`, or "missing field `k`". A null value is returned as it is: the
  // field's own reader refuses it.
  json::Result<const json::Value*> required(size_t i) const;

  // Field `i`, or nullptr when it is absent or null (both mean none).
  const json::Value* optional(size_t i) const;

 private:
  Fields(std::vector<const json::Value*> values, Keys keys)
      : values_(std::move(values)), keys_(keys) {}
  std::vector<const json::Value*> values_;
  Keys keys_;
};

// The tag of a tagged record: the one member `key` of an object (it may stand
// anywhere; a second one is refused) or the first element of an array.
json::Result<const json::Value*> tag(const json::Value& value, std::string_view key);

// The position among `names` of the name that `value` stands for.
json::Result<uint8_t> name(const json::Value& value, Keys names);

// Required field `i` read by `reader` (json::read_u64, a record's read, …).
template <class T>
json::Result<T> field(const Fields& fields, size_t i,
                      json::Result<T> (*reader)(const json::Value&)) {
  KELBO_ASSIGN_OR_RETURN(const json::Value* value, fields.required(i));
  return reader(*value);
}

// Required field `i` read as one of `names`, given as the enumeration E
// whose values follow the order of the names.
template <class E>
json::Result<E> choice(const Fields& fields, size_t i, Keys names) {
  KELBO_ASSIGN_OR_RETURN(const json::Value* value, fields.required(i));
  KELBO_ASSIGN_OR_RETURN(uint8_t index, name(*value, names));
  return static_cast<E>(index);
}

// Optional field `i` read as a string.
json::Result<std::optional<std::string>> optional_text(const Fields& fields, size_t i);

}  // namespace client_foundation::reading
