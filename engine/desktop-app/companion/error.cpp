/*
 * Maps each Error to a fixed code string. The switch names its cases with no default, and a value
 * that matches none of them falls through to "invalid_input", so a caller gets text back either
 * way.
 */
#include "desktop-app/companion/error.h"

namespace desktop_app::companion {

std::string_view code(Error error) {
  switch (error) {
    case Error::InputLimit:
      return "input_limit";
    case Error::InvalidInput:
      return "invalid_input";
    case Error::InvalidContentIdentity:
      return "invalid_content_identity";
    case Error::InvalidCatalogPage:
      return "invalid_catalog_page";
    case Error::InvalidCatalogClip:
      return "invalid_catalog_clip";
    case Error::InvalidCachedGraph:
      return "invalid_cached_graph";
    case Error::GenerationOverflow:
      return "generation_overflow";
  }
  return "invalid_input";
}

}  // namespace desktop_app::companion
