// A work's movie with what it needs around it (WorkMoviePreview): the
// cover on the canvas until the movie reports ready (it then fades out over
// 0.14 s, at once under reduce motion, and comes back at once on any other
// phase; a post movie without cover has none), a small spinner on a
// material circle while a post movie without cover prepares, and a panel
// with the requestFailed text and a retry button once it failed. Retry
// sets the phase back to preparing, then builds a new movie surface.
//
// The movie surface exists only while the preview is shown: showing builds
// it, hiding tears it down and then reports that no sound plays. The
// artwork style's movie takes no clicks. Clipped to radius 12.
//
// A widget; GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "works/work_movie_phase.h"
#include "works/work_movie_surface.h"
#include "works/works_view_context.h"

class QAbstractButton;

namespace design {
class AnimatedValue;
class BusyIndicator;
}  // namespace design

namespace works {

class WorkImageView;

class WorkMoviePreview : public QWidget {
  Q_OBJECT

 public:
  using SoundActivity = std::function<void(bool)>;

  static constexpr qreal kRadius = 12;

  WorkMoviePreview(QString source, WorkMoviePresentation presentation, std::optional<QString> cover,
                   SoundActivity soundActivity, WorksViewContext context,
                   QWidget* parent = nullptr);
  ~WorkMoviePreview() override;

  WorkMoviePhase phase() const { return phase_; }
  int attempt() const { return attempt_; }
  // The movie surface; none while the preview is not shown.
  WorkMovieSurface* movie() const { return movie_.get(); }
  // The cover layer, none for a post movie without cover.
  QWidget* coverLayer() const { return coverLayer_; }
  WorkImageView* coverImage() const { return coverImage_; }
  qreal coverOpacity() const;
  design::BusyIndicator* spinner() const { return spinner_; }
  QWidget* failurePanel() const { return failure_; }
  QAbstractButton* retryButton() const { return retry_; }

  // What the movie surface reports; stores the phase.
  void movieReported(WorkMoviePhase phase);
  void retry();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildMovie();
  void dropMovie();
  void applyPhase(bool animated);
  void place();

  QString source_;
  WorkMoviePresentation presentation_;
  SoundActivity soundActivity_;
  WorksViewContext context_;
  WorkMoviePhase phase_ = WorkMoviePhase::preparing;
  int attempt_ = 0;
  bool visible_ = false;
  std::unique_ptr<WorkMovieSurface> movie_;
  QWidget* coverLayer_ = nullptr;
  WorkImageView* coverImage_ = nullptr;
  design::AnimatedValue* coverFade_ = nullptr;
  design::BusyIndicator* spinner_;
  QWidget* failure_;
  QAbstractButton* retry_;
};

}  // namespace works
