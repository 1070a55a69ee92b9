/*
 * Converts methods to and from their exact, case-sensitive HTTP names through one table indexed by
 * enum value, so its order must match the enum's.
 */
#include "account/api_endpoint.h"

#include <array>

namespace account {
namespace {

constexpr std::array<std::string_view, 5> kRawValues = {"GET", "POST", "PUT", "PATCH", "DELETE"};

}  // namespace

std::string_view rawValue(Method method) { return kRawValues[static_cast<size_t>(method)]; }

std::optional<Method> methodFromRawValue(std::string_view raw) {
  for (size_t i = 0; i < kRawValues.size(); ++i) {
    if (kRawValues[i] == raw) return static_cast<Method>(i);
  }
  return std::nullopt;
}

}  // namespace account
