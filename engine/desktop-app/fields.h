// Field readers shared by the records of the desktop state and its events.
// A field has one of three presences: required (absent or null refused),
// optional (absent and null both mean unset) and defaulted (absent gives the
// default, null is refused like any other wrong type). `read` is a reader of
// one JSON value, such as support::json::read_i64 or a record's `read`.
// Internal to the records of this folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/json_fields.h"
#include "support/result.h"

namespace desktop_app::fields {

namespace json = support::json;

template <class F>
auto required(const json::Record& record, size_t i, F read) {
  using T = std::decay_t<decltype(read(std::declval<const json::Value&>()).value())>;
  auto value = record.required(i);
  if (!value.ok()) return json::Result<T>(std::move(value).failure());
  return json::Result<T>(read(**value));
}

template <class F>
auto optional(const json::Record& record, size_t i, F read) {
  using T = std::decay_t<decltype(read(std::declval<const json::Value&>()).value())>;
  using Out = json::Result<std::optional<T>>;
  const json::Value* value = record.field(i);
  if (value == nullptr || value->is_null()) return Out(std::optional<T>());
  auto read_value = read(*value);
  if (!read_value.ok()) return Out(std::move(read_value).failure());
  return Out(std::optional<T>(std::move(read_value).value()));
}

template <class T, class F>
json::Result<T> defaulted(const json::Record& record, size_t i, T fallback, F read) {
  const json::Value* value = record.field(i);
  if (value == nullptr) return fallback;
  return read(*value);
}

// Array forms whose optional places must still be written out: refuses an
// array with fewer than `count` elements (longer ones are refused on opening).
json::Result<void> exact_length(const json::Record& record, size_t count);

// Writes an optional string, integer or record (anything with `write`), or
// null when it is unset.
template <class T>
void write_or_null(json::Writer& out, const std::optional<T>& value) {
  if (!value)
    out.null();
  else if constexpr (std::is_same_v<T, std::string>)
    out.string(*value);
  else if constexpr (std::is_integral_v<T>)
    out.integer(*value);
  else
    value->write(out);
}

}  // namespace desktop_app::fields
