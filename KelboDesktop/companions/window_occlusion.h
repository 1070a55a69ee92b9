// Whether a top-level window is covered by others, for pausing a pet that
// nobody can see. Qt reports only exposure, and on X11 the server's own
// visibility reports never say "obscured" for a window it draws off screen
// (every translucent window once the composite extension is on), so the
// covering is computed: the window's rectangle minus the rectangles of the
// mapped top-level windows stacked above it. It is recomputed once per turn
// of the event loop after any top-level window was mapped, unmapped, moved,
// resized or restacked, and after the window was shown, hidden, exposed or
// unexposed. A window that is not exposed counts as covered once it has
// been: a window not yet shown, or shown and not yet exposed, counts as
// covered only when the windows above it cover it, since its first
// exposure comes a moment after it is shown. Off the xcb platform only
// exposure counts.
//
// The window must outlive the watch. GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace companions {

class WindowOcclusion final : public QObject, private QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  explicit WindowOcclusion(QWindow& window, QObject* parent = nullptr);
  ~WindowOcclusion() override;

  // None of the window can be seen.
  bool occluded() const;

 signals:
  // The answer of occluded() may have changed.
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
  void scheduleCheck();
  bool coveredByOthers() const;

  QPointer<QWindow> window_;
  bool covered_ = false;
  // The window's exposure when last seen.
  bool exposed_ = false;
  // Not exposed since it was last shown.
  bool awaitingExposure_ = true;
  bool checkQueued_ = false;
  bool watchingServer_ = false;
};

}  // namespace companions
