/*
 * Stacks a movie surface under an optional cover, a spinner and a failure panel, and shows or
 * hides them according to one phase. The surface reports its phase through a callback to
 * movieReported(), which stores it and lets applyPhase() update the layers. Show and hide events
 * build and drop the surface, with visible_ recording which state holds. Retry replaces the
 * surface while the preview is shown; otherwise the next show builds it.
 */
#include "works/movie_preview.h"

#include <QGraphicsOpacityEffect>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include "design/brand.h"
#include "design/controls/action_button.h"
#include "design/controls/animated_value.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/limited_text.h"
#include "design/controls/system_colors.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "works/work_image_view.h"
#include "works/work_movie_view.h"
#include "works/work_thumbnail.h"

namespace works {

using design::LimitedText;

namespace {

constexpr int kSpinnerPadding = 16;

// A layer filled with the canvas behind the cover picture.
class CoverLayer : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), design::Brand::canvas(palette()));
  }
};

// A rounded panel of the regular material.
class MaterialPanel : public QWidget {
 public:
  MaterialPanel(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(design::thinMaterial(palette()));
    // A negative radius stands for half the height, so a 48×48 panel becomes a circle of radius
    // 24.
    const qreal radius = radius_ < 0 ? height() / 2.0 : radius_;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
  }

 private:
  qreal radius_;
};

}  // namespace

WorkMoviePreview::WorkMoviePreview(QString source, WorkMoviePresentation presentation,
                                   std::optional<QString> cover, SoundActivity soundActivity,
                                   WorksViewContext context, QWidget* parent)
    : QWidget(parent),
      source_(std::move(source)),
      presentation_(presentation),
      soundActivity_(std::move(soundActivity)),
      context_(std::move(context)) {
  // The artwork style gets the layer even without a cover picture; the plain canvas then hides the
  // movie until it is ready.
  if (presentation_ == WorkMoviePresentation::artwork || cover) {
    coverLayer_ = new CoverLayer(this);
    coverLayer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    coverImage_ = new WorkImageView(context_.imageLoader(), coverLayer_);
    coverImage_->setFit(true);
    coverImage_->setSource(cover);
    coverFade_ = new design::AnimatedValue(coverLayer_, 1);
    connect(coverFade_, &design::AnimatedValue::changed, this, [this](qreal value) {
      coverLayer_->setVisible(value > 0);
      // At full opacity the effect is removed, so the layer paints directly. setGraphicsEffect()
      // deletes the old effect, which is why the code below looks it up each time and creates one
      // when a fade begins.
      if (value >= 1) {
        coverLayer_->setGraphicsEffect(nullptr);
        return;
      }
      auto* effect = qobject_cast<QGraphicsOpacityEffect*>(coverLayer_->graphicsEffect());
      if (!effect) {
        effect = new QGraphicsOpacityEffect(coverLayer_);
        coverLayer_->setGraphicsEffect(effect);
      }
      effect->setOpacity(value);
    });
  }

  auto* spinnerBack = new MaterialPanel(-1, this);
  auto* spinnerLayout = new QVBoxLayout(spinnerBack);
  spinnerLayout->setContentsMargins(kSpinnerPadding, kSpinnerPadding, kSpinnerPadding,
                                    kSpinnerPadding);
  spinner_ = new design::BusyIndicator(design::ControlSize::small, spinnerBack);
  spinnerLayout->addWidget(spinner_);

  failure_ = new MaterialPanel(kRadius, this);
  auto* failureLayout = new QVBoxLayout(failure_);
  failureLayout->setContentsMargins(16, 16, 16, 16);
  failureLayout->setSpacing(16);
  auto* text =
      new LimitedText(design::KelboTypography::body(), 0, LimitedText::Tone::secondary, failure_);
  text->setText(copyText(*this, design::CopyKey::requestFailed));
  failureLayout->addLayout(design::centredRow(text));
  auto* retry = new design::KelboActionButton(copyText(*this, design::CopyKey::retry),
                                              design::KelboActionEmphasis::secondary,
                                              design::ControlSize::large, failure_);
  retry_ = retry;
  failureLayout->addWidget(retry, 0, Qt::AlignHCenter);
  connect(retry, &QAbstractButton::clicked, this, &WorkMoviePreview::retry);
  // Has to come last, because it uses the spinner and the failure panel, also through place(). No
  // movie is built yet; that waits for the first show event.
  applyPhase(false);
}

// Going away counts as disappearing.
WorkMoviePreview::~WorkMoviePreview() {
  // hideEvent() of this class can't run once the base destructor has begun, so the teardown is
  // repeated here. If the preview was hidden before, visible_ is false and the sound report isn't
  // sent twice.
  dropMovie();
  if (visible_ && soundActivity_) soundActivity_(false);
}

qreal WorkMoviePreview::coverOpacity() const { return coverFade_ ? coverFade_->value() : 0; }

void WorkMoviePreview::movieReported(WorkMoviePhase phase) {
  phase_ = phase;
  // Only the change to ready is animated; the other phases bring the cover back without a fade.
  applyPhase(phase == WorkMoviePhase::ready);
}

void WorkMoviePreview::retry() {
  // The phase is reset before the new surface is built, so a report the surface makes during its
  // construction isn't overwritten.
  phase_ = WorkMoviePhase::preparing;
  applyPhase(false);
  ++attempt_;
  if (visible_) {
    dropMovie();
    buildMovie();
  }
}

void WorkMoviePreview::applyPhase(bool animated) {
  if (coverFade_) {
    const auto motion =
        animated ? design::KelboMotion::navigation(design::UiEnvironment(*this).reduceMotion())
                 : std::nullopt;
    coverFade_->animateTo(phase_ == WorkMoviePhase::ready ? 0 : 1, motion);
  }
  // Acts on the panel around the spinner, so both appear and vanish together.
  spinner_->parentWidget()->setVisible(phase_ == WorkMoviePhase::preparing &&
                                       presentation_ == WorkMoviePresentation::post &&
                                       !coverLayer_);
  failure_->setVisible(phase_ == WorkMoviePhase::failed);
  place();
}

void WorkMoviePreview::buildMovie() {
  // The callback goes through a QPointer, so a report arriving after the preview is gone does
  // nothing.
  QPointer<WorkMoviePreview> self(this);
  const WorkMovieView view{source_, presentation_, soundActivity_, [self](WorkMoviePhase phase) {
                             if (self) self->movieReported(phase);
                           }};
  movie_ = view.makeSurface(this, context_.movies);
  view.update(*movie_);
  // Artwork also takes no keyboard focus, in keeping with ignoring the mouse.
  if (presentation_ == WorkMoviePresentation::artwork) {
    movie_->setAttribute(Qt::WA_TransparentForMouseEvents);
    movie_->setFocusPolicy(Qt::NoFocus);
  }
  // A new child is placed on top of its siblings, so the surface is moved below the cover, spinner
  // and failure panel. It also needs an explicit show(), as Qt leaves a child added to a visible
  // parent hidden.
  movie_->lower();
  place();
  movie_->show();
}

void WorkMoviePreview::dropMovie() {
  // Makes a second call harmless, as when the destructor follows a hide event.
  if (!movie_) return;
  WorkMovieView::dismantle(*movie_);
  movie_.reset();
}

void WorkMoviePreview::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window shown again after being minimised is the surface's concern.
  if (event->spontaneous() || visible_) return;
  // Pairs with hideEvent(): repeated show events don't build a second surface while this is set.
  visible_ = true;
  buildMovie();
}

void WorkMoviePreview::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || !visible_) return;
  visible_ = false;
  dropMovie();
  // Sent after the surface is gone, so it follows anything the surface reported while being
  // dismantled.
  if (soundActivity_) soundActivity_(false);
}

void WorkMoviePreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
  clipToRoundedRect(*this, kRadius);
}

// Runs from resizes, phase changes and buildMovie(), so the movie and the cover may be absent. The
// panels are sized to their contents before being centred, since the offset depends on their size:
// a panel 52 wide in a preview 400 wide goes to x = (400 - 52) / 2 = 174.
void WorkMoviePreview::place() {
  if (movie_) movie_->setGeometry(rect());
  if (coverLayer_) {
    coverLayer_->setGeometry(rect());
    coverImage_->setGeometry(coverLayer_->rect());
  }
  QWidget* spinnerBack = spinner_->parentWidget();
  spinnerBack->adjustSize();
  spinnerBack->move((width() - spinnerBack->width()) / 2, (height() - spinnerBack->height()) / 2);
  failure_->adjustSize();
  failure_->move((width() - failure_->width()) / 2, (height() - failure_->height()) / 2);
}

}  // namespace works
