// The layouts the crash test's saver writes: the layout numbered `save`
// says its number in its session key and differs from its neighbours in
// every pet. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "companions/companion_layout.h"

namespace companions {

inline CompanionLayout numberedLayout(int64_t save) {
  CompanionLayout layout;
  layout.sessionKey = "save-" + std::to_string(save);
  for (int64_t id = 1; id <= 100; ++id) {
    SavedPreferences& pet = layout.pets[std::to_string(id)];
    pet.size = 180 + static_cast<double>((save + id) % 300);
    pet.placement = pet_settings::WindowPlacement{"display-" + std::to_string(save), 0.25, 0.75};
  }
  layout.enabled = {1, 2, 3};
  return layout;
}

}  // namespace companions
