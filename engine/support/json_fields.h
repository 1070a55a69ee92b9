// Field readers shared by the engine's JSON records: a field read into its
// member when present, the check for required fields, the present fields in
// the order they stand in the text, and an array read item by item. Errors
// are the JSON reader's own, passed on unchanged. Pure; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.h"

namespace support::json {

// `read(value)` into `out`.
template <class T, class Read>
Result<void> read_into(T& out, const Value& value, Read&& read) {
  KELBO_ASSIGN_OR_RETURN(out, read(value));
  return {};
}

// Reads field `index` into `out` when present; when absent `out` keeps its
// default. Readers read every present field first and check for missing ones
// afterwards, so that a wrong value is reported before a missing key.
template <class T, class Read>
Result<void> read_field(const Record& record, size_t index, T& out, Read&& read) {
  if (const Value* value = record.field(index)) KELBO_TRY(read_into(out, *value, read));
  return {};
}

// Fails with the missing-field error (object form) or the invalid-length
// error (array form) for the first of `indices` that is absent.
inline Result<void> require(const Record& record, std::span<const size_t> indices) {
  for (size_t index : indices) KELBO_TRY(record.required(index));
  return {};
}
inline Result<void> require(const Record& record, std::initializer_list<size_t> indices) {
  return require(record, std::span<const size_t>(indices.begin(), indices.size()));
}

// Calls `read(index, value)` for each of the first `field_count` fields that
// is present, in the order they stand in the text, so that with several
// faults the first one written is the one reported, as a streaming reader
// would; missing fields are the caller's check afterwards.
template <class ReadField>
Result<void> read_present_fields(const Record& record, size_t field_count, ReadField&& read) {
  if (record.from_array()) {
    for (size_t i = 0; i < field_count; ++i) {
      if (const Value* v = record.field(i)) KELBO_TRY(read(i, *v));
    }
    return {};
  }
  for (const auto& member : record.value().members()) {
    for (size_t i = 0; i < field_count; ++i) {
      if (record.field(i) == &member.second) KELBO_TRY(read(i, member.second));
    }
  }
  return {};
}

// A JSON array read item by item with `read_item`; anything else, null
// included, fails as an invalid type (expected a sequence).
template <class ReadItem>
auto read_list(const Value& value, ReadItem&& read_item) {
  using T = std::decay_t<decltype(read_item(std::declval<const Value&>()).value())>;
  using Out = Result<std::vector<T>>;
  if (!value.is_array()) return Out(support::fail(invalid_type(value, "a sequence")));
  std::vector<T> items;
  items.reserve(value.items().size());
  for (const Value& item : value.items()) {
    auto read = read_item(item);
    if (!read.ok()) return Out(std::move(read).failure());
    items.push_back(std::move(read).value());
  }
  return Out(std::move(items));
}

// A JSON array of strings.
inline Result<std::vector<std::string>> read_strings(const Value& value) {
  return read_list(value, read_string);
}

}  // namespace support::json
