// A small, silent, endlessly looping movie behind nothing and in front of
// its host's own drawing: fully transparent until its first frame is
// painted, filling its bounds (cropped), and never taking the mouse. It
// plays only while the host asks for it and it can be seen: its window is
// the active one, not minimised, shown and exposed, the application not
// hidden, and neither the system nor the screens asleep. Otherwise there
// is no player at all; when every condition holds again the movie starts
// afresh from its beginning. A movie that fails to play (an address that
// does not answer) is tried again after a second, then after twice as long
// each time it fails again, up to a minute.
//
// Plays local movie files and https addresses (read with the program's
// trust) on the media layer; pictures are converted for painting on the
// utility pool at the size that covers the surface, at most 640 × 640.
// Each player carries a ticket, so work of a released player never
// reaches the screen. The system's sleep notifications come from the
// process's source unless the host gives its own. GUI thread only.
#pragma once

#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/host_clock.h"
#include "works/movie_frame_feed.h"
#include "works/queued_movie_item.h"

namespace platform::media {
class MovieRangeCache;
class OpenMovieShelf;
class PlayerItemVideoOutput;
class QueuePlayer;
}  // namespace platform::media

namespace platform::system_events {
class SystemEvents;
}

namespace works {

class WorkMovieVisibility;

class PreviewVideoSurface : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxSide = 640;
  static constexpr std::chrono::milliseconds kFirstRetry{1000};

  explicit PreviewVideoSurface(
      QWidget* parent = nullptr,
      platform::media::HostClock& clock = platform::media::MonotonicHostClock::shared(),
      platform::system_events::SystemEvents* events = nullptr,
      std::optional<QSslConfiguration> tls = std::nullopt);
  ~PreviewVideoSurface() override;

  // The same movie again only updates `active`: it never restarts a movie.
  void configure(std::optional<QUrl> url, bool active);
  // Stops for good: no movie, nothing requested.
  void shutdown();

  // Sleep of the system and of the screens, as the system reports them.
  void setSystemSleeping(bool sleeping);
  void setDisplaysSleeping(bool sleeping);

  bool isPlaying() const { return player_ != nullptr; }
  // The first frame of the current player has been painted.
  bool isReadyForDisplay() const { return readyForDisplay_; }
  // Why the surface may play now.
  bool playbackAllowed() const;

 signals:
  void readyForDisplayChanged(bool ready);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void reconcile();
  void build();
  void releasePlayer();
  void enqueueCopy();
  void onItemEnded(platform::media::PlayerItem* item, bool failed);
  void onItemFailed();
  void pullFrame();
  std::chrono::milliseconds untilNextFrame(
      const platform::media::PlayerItemVideoOutput& output) const;
  void setReady(bool ready);

  WorkMovieVisibility* visibility_;
  QSslConfiguration tls_;
  platform::media::HostClock& clock_;
  std::unique_ptr<platform::media::QueuePlayer> player_;
  std::vector<QueuedMovieItem> queued_;
  // The movie's bytes while it plays; its items read them from here.
  std::shared_ptr<platform::media::MovieRangeCache> ranges_;
  // The movie a finished copy leaves open for the next.
  std::shared_ptr<platform::media::OpenMovieShelf> shelf_;
  QTimer frameTimer_;
  // Runs while a movie that failed waits to be tried again.
  QTimer retryTimer_;
  std::chrono::milliseconds retryDelay_ = kFirstRetry;
  MovieFrameFeed frames_{*this, clock_, kMaxSide};
  std::optional<QUrl> source_;
  bool requested_ = false;
  bool readyForDisplay_ = false;
};

}  // namespace works
