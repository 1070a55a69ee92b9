// The process-wide announcements of items reaching their end: every player
// emits here for every item, and each listener picks out its own items by
// identity. Emitted on the GUI thread; listeners connect with a context.
#pragma once

#include <QObject>

namespace platform::media {

class PlayerItem;

class PlayerItemNotifications : public QObject {
  Q_OBJECT

 public:
  static PlayerItemNotifications& shared();

 signals:
  void playedToEnd(platform::media::PlayerItem* item);
  void failedToPlayToEnd(platform::media::PlayerItem* item);
};

}  // namespace platform::media
