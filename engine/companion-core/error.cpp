/*
 * Turns each planner error into its fixed text; a value outside the enumerators also yields
 * "InvalidCatalog".
 */
#include "companion-core/error.h"

namespace companion_core {

std::string_view name(Error error) {
  switch (error) {
    case Error::InvalidCatalog:
      return "InvalidCatalog";
    case Error::Discontinuous:
      return "Discontinuous";
    case Error::UnsafeDestination:
      return "UnsafeDestination";
  }
  return "InvalidCatalog";
}

}  // namespace companion_core
