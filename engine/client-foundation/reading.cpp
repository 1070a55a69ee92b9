/*
 * Opening a record turns its object or array form into one list of value pointers in key order, so
 * callers address fields by position whichever form was given. The helpers then read from that
 * list, separating absent, null and present values. Nothing is copied from the JSON until a field
 * is converted.
 */
#include "client-foundation/reading.h"

namespace client_foundation::reading {

json::Result<Fields> Fields::open(const json::Value& value, std::string_view name, Keys keys) {
  const json::RecordShape shape{name, keys, json::UnknownKeys::Refuse};
  KELBO_ASSIGN_OR_RETURN(json::Record record, json::Record::open(value, shape));
  // The shared reader lets a short array leave its last fields absent; here
  // every field, optional ones included, has its place in the array.
  if (record.from_array() && value.items().size() != keys.size()) {
    return support::fail(json::Error("invalid length " + std::to_string(value.items().size()) +
                                     ", expected struct " + std::string(name) + " with " +
                                     std::to_string(keys.size()) + " elements"));
  }
  // An absent object key becomes a null pointer, which `required` reports and `optional` treats as
  // none.
  std::vector<const json::Value*> values(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) values[i] = record.field(i);
  return Fields(std::move(values), keys);
}

json::Result<const json::Value*> Fields::required(size_t i) const {
  if (values_[i] == nullptr) {
    return support::fail(json::Error("missing field `" + std::string(keys_[i]) + "`"));
  }
  return values_[i];
}

const json::Value* Fields::optional(size_t i) const {
  return values_[i] != nullptr && !values_[i]->is_null() ? values_[i] : nullptr;
}

json::Result<const json::Value*> tag(const json::Value& value, std::string_view key) {
  // Only the first element is looked at; the array's length is checked later by `Fields::open`. An
  // empty array has no tag and fails below as a wrong type.
  if (value.is_array() && !value.items().empty()) return &value.items()[0];
  if (!value.is_object()) return support::fail(json::invalid_type(value, "a tagged record"));
  // Collecting every match makes a repeated tag an error instead of letting one of them decide how
  // the record is read.
  std::vector<const json::Value*> tags = json::find_all(value, key);
  if (tags.size() != 1) {
    return support::fail(json::Error((tags.empty() ? "missing field `" : "duplicate field `") +
                                     std::string(key) + "`"));
  }
  return tags[0];
}

json::Result<std::optional<std::string>> optional_text(const Fields& fields, size_t i) {
  const json::Value* field = fields.optional(i);
  if (field == nullptr) return std::optional<std::string>();
  // A value that is present but not a string is a failure, not none.
  KELBO_ASSIGN_OR_RETURN(std::string text, json::read_string(*field));
  return std::optional<std::string>(std::move(text));
}

json::Result<uint8_t> name(const json::Value& value, Keys names) {
  KELBO_ASSIGN_OR_RETURN(size_t index, json::read_enum(value, {"variant", names, true}));
  // The cast keeps the position intact only for sets of at most 256 names.
  return static_cast<uint8_t>(index);
}

}  // namespace client_foundation::reading
