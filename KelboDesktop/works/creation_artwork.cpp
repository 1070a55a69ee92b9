/*
 * Swaps between two child widgets, a movie preview and a still cover, according to the creation's
 * media and the motion state. The constructor, the button's click and setReduceMotion() change
 * that state and then call rebuild(), which picks the child and ends in place(). A resize runs
 * place() alone, so it never replaces a child.
 */
#include "works/creation_artwork.h"

#include "design/controls/action_button.h"
#include "design/controls/limited_text.h"
#include "design/ui_environment.h"
#include "works/movie_preview.h"
#include "works/work_image_view.h"
#include "works/work_thumbnail.h"

namespace works {

using design::CopyKey;

std::optional<QString> CreationArtwork::movieOf(const WorkCreation& item) {
  if (!item.preview_media || !item.preview_media->video_url) return std::nullopt;
  return QString::fromStdString(*item.preview_media->video_url);
}

CreationArtwork::CreationArtwork(WorkCreation item, bool reduceMotion,
                                 std::function<void(bool)> soundActivity, WorksViewContext context,
                                 QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      reduceMotion_(reduceMotion),
      soundActivity_(std::move(soundActivity)),
      context_(std::move(context)) {
  // Made before the first rebuild(), since rebuild() and place() use button_ without a null check.
  auto* button = new design::KelboActionButton(QString(), design::KelboActionEmphasis::secondary,
                                               design::ControlSize::regular, this);
  button_ = button;
  connect(button_, &QAbstractButton::clicked, this, [this] {
    requestedMotion_ = !requestedMotion_;
    rebuild();
  });
  rebuild();
}

QAbstractButton* CreationArtwork::motionButton() const {
  // isVisibleTo() ignores whether the artwork itself is on screen yet, so the answer is right
  // before the first show.
  return button_->isVisibleTo(this) ? button_ : nullptr;
}

void CreationArtwork::setReduceMotion(bool reduceMotion) {
  if (reduceMotion == reduceMotion_) return;
  reduceMotion_ = reduceMotion;
  requestedMotion_ = false;
  rebuild();
}

void CreationArtwork::rebuild() {
  const auto movie = movieOf(item_);
  const bool plays = movie && (!reduceMotion_ || requestedMotion_);
  const auto cover = item_.cover();
  const std::optional<QString> coverSource =
      cover ? std::optional(QString::fromStdString(*cover)) : std::nullopt;
  // A child is replaced only when the wanted one is missing, so a rebuild that keeps the mode
  // leaves a running movie alone. On the first call both pointers are null and the delete does
  // nothing.
  if (plays && !movie_) {
    delete still_;
    still_ = nullptr;
    movie_ = new WorkMoviePreview(*movie, WorkMoviePresentation::artwork, coverSource,
                                  soundActivity_, context_, this);
    movie_->show();
  } else if (!plays && !still_) {
    delete movie_;
    movie_ = nullptr;
    still_ = new WorkImageView(context_.imageLoader(), this);
    still_->setFit(true);
    still_->setSource(coverSource);
    still_->show();
  }
  button_->setVisible(movie && reduceMotion_);
  button_->setText(
      copyText(*this, requestedMotion_ ? CopyKey::worksShowCover : CopyKey::worksSeeInMotion));
  // A child created above is stacked over its older siblings and would otherwise cover the button.
  button_->raise();
  place();
}

void CreationArtwork::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
  clipToRoundedRect(*this, 12);
}

void CreationArtwork::place() {
  if (movie_) movie_->setGeometry(rect());
  if (still_) still_->setGeometry(rect());
  // The two texts differ in length, so the button is measured again before it is anchored by its
  // bottom right corner.
  button_->adjustSize();
  button_->move(width() - kButtonInset - button_->width(),
                height() - kButtonInset - button_->height());
}

}  // namespace works
