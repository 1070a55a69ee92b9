/*
 * Creates the process's one emitter on first use and never deletes it.
 */
#include "platform/media/player_item_notifications.h"

namespace platform::media {

PlayerItemNotifications& PlayerItemNotifications::shared() {
  static auto* notifications = new PlayerItemNotifications;
  return *notifications;
}

}  // namespace platform::media
