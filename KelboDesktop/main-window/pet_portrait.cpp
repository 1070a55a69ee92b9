/*
 * Picks a pet's poster and movie addresses and shows both in one widget. setPet() compares the
 * chosen addresses with the held ones and starts over where they differ, or where no poster load
 * has begun. loadedAt_ ties the poster steps together: while empty it lets showEvent() start a
 * load, and afterwards it is the size that load was made for, which resizeEvent() compares.
 * configureMovie() works out the movie's state anew when its source, the active flag or the
 * accessibility settings change.
 */
#include "main-window/pet_portrait.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/symbol_icons.h"
#include "design/ui_environment.h"
#include "works/preview_video_surface.h"
#include "works/preview_video_view.h"

namespace main_window {

using engine_bridge::DesktopPet;

std::optional<QUrl> secureUrl(const std::optional<std::string>& text) {
  // The length counts the string's bytes: 8192 still pass, 8193 do not.
  if (!text || text->size() > static_cast<size_t>(kMaxUrlLength)) return std::nullopt;
  const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

std::optional<QUrl> posterUrl(const DesktopPet& pet) {
  std::array<std::optional<std::string>, 3> candidates{std::nullopt, std::nullopt, pet.avatar_url};
  if (const auto& media = pet.preview_media) {
    if (media->preview_video) candidates[0] = media->preview_video->thumbnail_url;
    if (media->cover) candidates[1] = media->cover->url;
  }
  // A slot that stayed empty fails secureUrl() like a bad address, so the loop moves on to the
  // next.
  for (const auto& candidate : candidates) {
    if (auto url = secureUrl(candidate)) return url;
  }
  return std::nullopt;
}

std::optional<QUrl> movieUrl(const DesktopPet& pet) {
  if (!pet.preview_media || !pet.preview_media->preview_video) return std::nullopt;
  return secureUrl(pet.preview_media->preview_video->url);
}

DesktopPetPortrait::DesktopPetPortrait(const DesktopPet& pet, bool compact, bool active,
                                       QWidget* parent)
    : QWidget(parent), compact_(compact), active_(active) {
  connect(&design::Accessibility::shared(), &design::Accessibility::changed, this,
          &DesktopPetPortrait::configureMovie);
  setPet(pet);
}

DesktopPetPortrait::~DesktopPetPortrait() = default;

void DesktopPetPortrait::setPet(const DesktopPet& pet) {
  auto poster = posterUrl(pet);
  if (poster != poster_ || loadedAt_.isEmpty()) {
    poster_ = std::move(poster);
    ticket_.reset();
    image_.reset();
    loadedAt_ = {};
    // A hidden portrait fetches nothing yet; showEvent() finds loadedAt_ empty and loads then.
    if (isVisible()) loadPoster();
    update();
  }
  auto movie = compact_ ? std::nullopt : movieUrl(pet);
  if (movie != movieSource_) {
    movieSource_ = std::move(movie);
    configureMovie();
  }
}

void DesktopPetPortrait::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  configureMovie();
}

qreal DesktopPetPortrait::cornerRadius() const {
  return compact_ ? 8 : design::KelboLayout::petPortraitRadius;
}

qreal DesktopPetPortrait::placeholderSize() const { return compact_ ? 16 : 32; }

bool DesktopPetPortrait::moviePlaying() const {
  return movie_ && active_ && !design::UiEnvironment(*this).reduceMotion();
}

void DesktopPetPortrait::configureMovie() {
  if (!movieSource_) {
    delete movie_;
    // moviePlaying() tests this pointer, so it must be null once the surface is gone.
    movie_ = nullptr;
    return;
  }
  if (!movie_) {
    // A child made after its parent was shown stays hidden until show(), and no resize event has
    // given it a geometry yet. It has to exist before moviePlaying() is asked below, which answers
    // false without it.
    movie_ = new works::PreviewVideoSurface(this);
    movie_->setGeometry(rect());
    movie_->show();
  }
  // The movie view applies its own stricter rule: an address it refuses
  // shows no movie though the portrait accepted it.
  works::PreviewVideoView::fromAddress(movieSource_->toString(QUrl::FullyEncoded), moviePlaying())
      .apply(*movie_);
}

void DesktopPetPortrait::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (loadedAt_.isEmpty()) loadPoster();
}

void DesktopPetPortrait::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (movie_) movie_->setGeometry(rect());
  // A portrait that grew needs a sharper poster; a smaller one keeps its.
  if (!loadedAt_.isEmpty() && (width() > loadedAt_.width() || height() > loadedAt_.height()) &&
      isVisible()) {
    loadPoster();
  }
}

void DesktopPetPortrait::loadPoster() {
  if (!poster_ || size().isEmpty()) return;
  // Set when the load starts, not when it succeeds, so a failed poster is not fetched again at the
  // next show. It holds logical pixels, as resizeEvent() compares them.
  loadedAt_ = size();
  design::ImageRequestOptions options;
  options.byteCap = kPosterByteCap;
  const qreal scale = design::UiEnvironment(*this).displayScale();
  // Device pixels, rounded up so the decoded picture does not fall short: a width of 15 at scale
  // 1.5 gives 22.5 and asks for 23.
  options.displaySize = QSize(static_cast<int>(std::ceil(width() * scale)),
                              static_cast<int>(std::ceil(height() * scale)));
  // The callback uses this, so the ticket has to be a member that goes with the portrait. Until
  // the callback runs, an earlier picture stays on screen.
  ticket_ = design::HttpsImageLoader::of(*this).load(*poster_, options,
                                                     [this](std::optional<QImage> image) {
                                                       image_ = std::move(image);
                                                       update();
                                                       emit posterLoadEnded(image_.has_value());
                                                     });
}

void DesktopPetPortrait::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF frame(rect());
  QPainterPath clip;
  clip.addRoundedRect(frame, cornerRadius(), cornerRadius());
  painter.setClipPath(clip);
  if (image_ && !image_->isNull()) {
    // Fills the frame and leaves the excess to the clip: a 64 × 64 picture in a 196 × 168 frame
    // becomes 196 × 196 and loses 14 pixels above and below.
    const QSizeF fill = QSizeF(image_->size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(frame.center() - QPointF(fill.width() / 2, fill.height() / 2), fill),
                      *image_);
    return;
  }
  const qreal side = placeholderSize();
  design::drawSymbol(painter, "photo",
                     QRectF(frame.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                     design::tertiaryColor(palette()));
}

}  // namespace main_window
