// Field readers shared by the library's JSON records (catalog manifests,
// descriptors, snapshots): a field read into its member when present, the
// check for required fields, and a list read item by item. Errors are the JSON reader's
// own, passed on unchanged. Pure; any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"

namespace local_content::model {

// Reads field `index` into `out` when present; when absent `out` keeps its
// default. Readers read every present field first and check for missing ones
// afterwards, so that a wrong value is reported before a missing key.
template <class T, class Read>
support::json::Result<void> read_field(const support::json::Record& record, size_t index, T& out,
                                       Read&& read) {
  if (const support::json::Value* value = record.field(index)) {
    KELBO_ASSIGN_OR_RETURN(out, read(*value));
  }
  return {};
}

// Fails with the missing-field error (object form) or the invalid-length
// error (array form) for the first of `indices` that is absent.
inline support::json::Result<void> require(const support::json::Record& record,
                                           std::initializer_list<size_t> indices) {
  for (size_t index : indices) KELBO_TRY(record.required(index));
  return {};
}

// A JSON array read item by item with `read_item`; anything else fails as an
// invalid type (expected a sequence).
template <class T, class ReadItem>
support::json::Result<std::vector<T>> read_list(const support::json::Value& value,
                                                ReadItem&& read_item) {
  if (!value.is_array()) return support::fail(support::json::invalid_type(value, "a sequence"));
  std::vector<T> items;
  items.reserve(value.items().size());
  for (const support::json::Value& item : value.items()) {
    KELBO_ASSIGN_OR_RETURN(T read, read_item(item));
    items.push_back(std::move(read));
  }
  return items;
}

// A JSON array of strings.
inline support::json::Result<std::vector<std::string>> read_strings(
    const support::json::Value& value) {
  return read_list<std::string>(value, support::json::read_string);
}

}  // namespace local_content::model
