// The error codes of the desktop reducer. A refused request or event is
// answered with exactly one of these, written as its snake_case text; nothing
// else about the failure leaves the engine.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace desktop_app {

enum class Error : uint8_t {
  InputLimit,
  InvalidInput,
  InvalidRoster,
  InvalidAccount,
  PetLimit,
  InvalidPets,
  UnknownPet,
  ContentUnavailable,
  InvalidPreferences,
  InvalidRequestId,
};

// The code's text, for example "invalid_roster".
std::string_view code(Error error);

template <class T>
using Result = support::Result<T, Error>;

}  // namespace desktop_app
