// The artwork of a creation in its sheet. A creation with a preview movie
// plays it (WorkMoviePreview, artwork style, the cover until it is ready)
// unless motion is reduced; otherwise, and for a creation without movie,
// its cover picture shows, scaled to fit. While motion is reduced and the
// creation has a movie, a button 12 points in from the bottom trailing
// corner asks for the movie (worksSeeInMotion) and back (worksShowCover);
// any change of the reduce-motion setting forgets that request. Clipped to
// radius 12; fills the frame its owner gives it.
//
// A widget; GUI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

#include "works/works_records.h"
#include "works/works_view_context.h"

class QAbstractButton;

namespace works {

class WorkImageView;
class WorkMoviePreview;

class CreationArtwork : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kButtonInset = 12;

  CreationArtwork(WorkCreation item, bool reduceMotion, std::function<void(bool)> soundActivity,
                  WorksViewContext context, QWidget* parent = nullptr);

  // The preview movie's address, when the creation has one.
  static std::optional<QString> movieOf(const WorkCreation& item);

  void setReduceMotion(bool reduceMotion);
  bool requestedMotion() const { return requestedMotion_; }
  // Exactly one of the two exists.
  WorkMoviePreview* moviePreview() const { return movie_; }
  WorkImageView* still() const { return still_; }
  // None unless motion is reduced and the creation has a movie.
  QAbstractButton* motionButton() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void place();

  WorkCreation item_;
  bool reduceMotion_;
  bool requestedMotion_ = false;
  std::function<void(bool)> soundActivity_;
  WorksViewContext context_;
  WorkMoviePreview* movie_ = nullptr;
  WorkImageView* still_ = nullptr;
  QAbstractButton* button_;
};

}  // namespace works
