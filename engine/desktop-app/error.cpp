/*
 * Maps each error of the reducer to its fixed text through one switch.
 */
#include "desktop-app/error.h"

namespace desktop_app {

std::string_view code(Error error) {
  switch (error) {
    case Error::InputLimit:
      return "input_limit";
    case Error::InvalidInput:
      return "invalid_input";
    case Error::InvalidRoster:
      return "invalid_roster";
    case Error::InvalidAccount:
      return "invalid_account";
    case Error::PetLimit:
      return "pet_limit";
    case Error::InvalidPets:
      return "invalid_pets";
    case Error::UnknownPet:
      return "unknown_pet";
    case Error::ContentUnavailable:
      return "content_unavailable";
    case Error::InvalidPreferences:
      return "invalid_preferences";
    case Error::InvalidRequestId:
      return "invalid_request_id";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator lacks its case.
  return "invalid_input";
}

}  // namespace desktop_app
