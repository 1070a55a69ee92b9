// The remembered preferences of one pet (size, click-through, pause, hide,
// window placement, desktop or dock) and their JSON form, also the form of
// the application-wide defaults. Every key is optional on decode and takes
// its default when missing or null; the stored size range is the layout
// store's to enforce, not the record's. Plain value; any thread.
#pragma once

#include <optional>

#include "app-base/presentation_target.h"
#include "pet-settings/window_placement.h"
#include "platform/json/decoding.h"

namespace companions {

struct SavedPreferences {
  double size = 300;
  bool passThrough = false;
  bool userPaused = false;
  std::optional<pet_settings::WindowPlacement> placement;
  // The pet was switched on (a flag kept from the single-pet preferences of
  // earlier versions; read only when migrating them).
  bool companionEnabled = false;
  bool hidden = false;
  app_base::PresentationTarget presentation = app_base::PresentationTarget::desktop;

  // Throws platform::json::DecodingError for a value of the wrong type; a
  // presentation text naming no target reads as desktop.
  static SavedPreferences decode(const platform::json::Decoder& in);
  // Every key; "placement" only when there is one.
  platform::json::Json encode() const;
  // Whether every number is finite; JSON holds no others, so a record that
  // is not cannot be stored.
  bool finite() const;
  bool operator==(const SavedPreferences&) const = default;
};

}  // namespace companions

namespace platform::json::detail {

// A placement is stored as {"display":…,"x":…,"y":…}, all required.
template <>
struct Decoding<pet_settings::WindowPlacement> {
  static pet_settings::WindowPlacement from(const Json& value, const std::string& path);
};

}  // namespace platform::json::detail
