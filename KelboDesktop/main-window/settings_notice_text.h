// The texts the settings page shows for how a pet's storage clean-up ended
// and for a refused change of the pet in the Dock tile. Pure functions; any
// thread.
#pragma once

#include "companions/companion_preferences.h"
#include "companions/presentation_notice.h"
#include "design/copy_key.h"

namespace main_window {

// The key of the storage section's notice; no two notices share one.
design::CopyKey noticeKey(companions::StorageNotice notice);
// The key of the note under the Dock picker.
design::CopyKey noticeKey(companions::PresentationNotice notice);

}  // namespace main_window
