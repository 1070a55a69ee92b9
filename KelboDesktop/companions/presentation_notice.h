// What the workspace tells of the last change of the pet in the Dock tile.
// A plain value; any thread.
#pragma once

namespace companions {

enum class PresentationNotice {
  // A pet could not be moved into or out of the tile; the tile kept its pet.
  dockSwitchFailed,
};

}  // namespace companions
