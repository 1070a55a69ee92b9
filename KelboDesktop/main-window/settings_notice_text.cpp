/*
 * Maps notices to text keys with switches that have no default, so compilers can warn about an
 * unhandled notice.
 */
#include "main-window/settings_notice_text.h"

namespace main_window {

using design::CopyKey;

CopyKey noticeKey(companions::StorageNotice notice) {
  using companions::StorageNotice;
  switch (notice) {
    case StorageNotice::cleanedUp:
      return CopyKey::cleanDone;
    case StorageNotice::cleanupFailed:
      return CopyKey::cleanFailed;
  }
  // Reached just by a value outside the enum, which then reads as a failure.
  return CopyKey::cleanFailed;
}

CopyKey noticeKey(companions::PresentationNotice notice) {
  switch (notice) {
    case companions::PresentationNotice::dockSwitchFailed:
      return CopyKey::displaySwitchFailed;
  }
  return CopyKey::displaySwitchFailed;
}

}  // namespace main_window
