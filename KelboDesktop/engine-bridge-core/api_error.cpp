/*
 * Maps error kinds to their text names and back through one table, and builds an error's message
 * once, at construction.
 */
#include "engine-bridge-core/api_error.h"

#include <array>

namespace engine_bridge {
namespace {

// Indexed by the enum's numeric value, so the order must match Kind: Kind::timeout is 5 and finds
// "timeout" at index 5.
constexpr std::array<std::string_view, 13> kRawValues = {
    "disabled", "invalidRequest",  "unauthenticated",  "staleSession",
    "canceled", "timeout",         "network",          "http",
    "business", "invalidResponse", "responseTooLarge", "busy",
    "closed",
};

}  // namespace

std::string_view APIError::rawValue(Kind kind) { return kRawValues[static_cast<size_t>(kind)]; }

std::optional<APIError::Kind> APIError::kindFromRawValue(std::string_view raw) {
  for (size_t i = 0; i < kRawValues.size(); ++i) {
    if (kRawValues[i] == raw) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

APIError::APIError(Kind kind, std::optional<int64_t> status,
                   std::optional<std::string> businessCode)
    : kind_(kind), status_(status), businessCode_(std::move(businessCode)) {
  // Built here so that what(), which is noexcept, only has to return a pointer into a stored
  // string.
  description_ = std::string(rawValue(kind_));
  if (status_) description_ += " (status " + std::to_string(*status_) + ")";
  if (businessCode_) description_ += " (business code " + *businessCode_ + ")";
}

}  // namespace engine_bridge
