/*
 * Holds the length check for records written as arrays.
 */
#include "desktop-app/fields.h"

namespace desktop_app::fields {

json::Result<void> exact_length(const json::Record& record, size_t count) {
  // Objects pass at once, since their absent members are judged by the field readers. For arrays
  // the tag counts as an element too.
  if (!record.from_array() || record.value().items().size() == count) return {};
  return support::fail(record.error("invalid length " +
                                    std::to_string(record.value().items().size()) + ", expected " +
                                    std::to_string(count) + " elements"));
}

}  // namespace desktop_app::fields
