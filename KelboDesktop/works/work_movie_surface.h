// A work's movie played in place: an https address read over the network
// with the program's trust, letterboxed on black. The artwork style is a
// silent picture that loops without a gap; the post style plays once and
// has inline controls (play and pause, scrub bar with time, mute, volume;
// the mute follows the volume to nothing and back), revealed on hover, on
// keyboard focus (only this style takes focus) and while a screen reader
// runs, and hidden again only by a change of address or style.
//
// A player exists only while the movie can be seen (WorkMovieVisibility);
// tearing it down keeps where it stood, and the next player resumes there
// (from zero after a change of address or style). The host hears the
// phase (preparing, ready once the first frame is painted, failed) and
// whether the movie is audible (not muted, volume above 0, playing).
// Every report is queued and carries the ticket of the player it was made
// for: reports of a released player never reach the host, and a phase
// reaches it only when it differs from the last one it heard.
//
// GUI thread only. The surface owns its player, decoding and controls;
// pictures are shown at most 1280 × 1280 and converted for painting on the
// utility pool.
#pragma once

#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/host_clock.h"
#include "works/movie_frame_feed.h"
#include "works/queued_movie_item.h"
#include "works/work_movie_phase.h"

namespace platform::media {
class QueuePlayer;
}  // namespace platform::media

namespace platform::system_events {
class SystemEvents;
}

namespace works {

class WorkMovieControls;
class WorkMovieVisibility;

// What a surface plays with, when not the process's own.
struct WorkMovieEnvironment {
  // The system's sleep notifications; the process's own source if null.
  platform::system_events::SystemEvents* events = nullptr;
  // The program's trust if none.
  std::optional<QSslConfiguration> tls;
  platform::media::HostClock* clock = nullptr;
};

class WorkMovieSurface : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxSide = 1280;
  using SoundActivity = std::function<void(bool)>;
  using PhaseChanged = std::function<void(WorkMoviePhase)>;

  using Environment = WorkMovieEnvironment;

  explicit WorkMovieSurface(QWidget* parent = nullptr, Environment environment = {});
  ~WorkMovieSurface() override;

  // The address (accepted only as written with the scheme "https", with a
  // host and without user or password), the style and the host's two
  // callbacks. The same address and style again changes nothing but the
  // callbacks.
  void configure(const QString& source, WorkMoviePresentation presentation, SoundActivity sound,
                 PhaseChanged phase);
  // For good: no movie, no player, no notifications.
  void shutdown();

  // The address rule of configure(); none when refused.
  static std::optional<QUrl> acceptedAddress(const QString& source);
  // Whether a screen reader runs; tests replace the probe (null restores
  // the real one).
  static void setScreenReaderProbeForTesting(std::function<bool()> probe);

  bool hasPlayer() const { return player_ != nullptr; }
  platform::media::QueuePlayer* player() const { return player_.get(); }
  bool controlsRevealed() const { return controlsRevealed_; }
  bool isReadyForDisplay() const { return readyForDisplay_; }
  // Seconds into the movie now, or where the last player stood.
  double currentTime() const;
  // Seeks the current player (post style); nothing without one.
  void seek(double seconds);
  WorkMovieVisibility& visibility() const { return *visibility_; }

 signals:
  void readyForDisplayChanged(bool ready);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void reconcile();
  void build();
  void release();
  void reportPhase(WorkMoviePhase value, quint64 ticket);
  void revealControls();
  void observe(const std::shared_ptr<platform::media::PlayerItem>& item);
  void enqueue(double start);
  void onItemEnded(platform::media::PlayerItem* item);
  bool audible() const;
  void togglePlaying();
  void toggleMuted();
  // The volume the viewer set in the controls.
  void setVolume(float volume);
  void pullFrame();
  void setReady(bool ready);
  void syncControls();

  WorkMovieVisibility* visibility_;
  WorkMovieControls* controls_;
  QSslConfiguration tls_;
  platform::media::HostClock& clock_;
  std::optional<QUrl> url_;
  WorkMoviePresentation style_ = WorkMoviePresentation::post;
  SoundActivity sound_ = [](bool) {};
  PhaseChanged phase_ = [](WorkMoviePhase) {};
  std::vector<QMetaObject::Connection> observations_;
  std::optional<WorkMoviePhase> lastPhase_;
  double position_ = 0;
  quint64 generation_ = 0;
  bool controlsRevealed_ = false;

  std::unique_ptr<platform::media::QueuePlayer> player_;
  std::vector<QueuedMovieItem> queued_;
  bool ended_ = false;
  QTimer frameTimer_;
  MovieFrameFeed frames_{*this, clock_, kMaxSide};
  bool readyForDisplay_ = false;
};

}  // namespace works
