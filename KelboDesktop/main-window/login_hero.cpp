/*
 * Draws the picture at the head of the sign-in page in layers: the widget's own paint event puts
 * down white and the still poster, a child surface shows the movie over it, and a second child
 * whitens the edges of both. The children have no layout, so a resize sets their geometry and
 * stacking. Construction, a change of the active flag and a change of the accessibility settings
 * lead to one step, which works out anew whether the movie plays.
 */
#include "main-window/login_hero.h"

#include <QLinearGradient>
#include <QPainter>

#include <array>
#include <utility>

#include "design/ui_environment.h"
#include "works/preview_video_surface.h"
#include "works/preview_video_view.h"

namespace main_window {
namespace {

// Where white gives way to the clip along one axis, and back.
constexpr std::array<std::pair<qreal, qreal>, 10> kFadeStops{{{0, 1},
                                                              {0.025, 0.86},
                                                              {0.06, 0.5},
                                                              {0.1, 0.12},
                                                              {0.14, 0},
                                                              {0.86, 0},
                                                              {0.9, 0.12},
                                                              {0.94, 0.5},
                                                              {0.975, 0.86},
                                                              {1, 1}}};

// A widget of its own because a parent paints beneath its children: fades drawn in the hero's
// paint event would end up under the movie.
class EdgeFades : public QWidget {
 public:
  explicit EdgeFades(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRectF box(rect());
    // The fills overlap in the corners and add up: where both are half white, the second whitens
    // half of what the first left, so a quarter of the picture stays.
    painter.fillRect(box, LoginHero::edgeFade({0.5, 0}, {0.5, 1}, box));
    painter.fillRect(box, LoginHero::edgeFade({0, 0.5}, {1, 0.5}, box));
  }
};

std::optional<QImage> readPoster(const platform::resources::ResourceFolder& resourceFolder) {
  const auto path = resourceFolder.resource(LoginHero::kPoster);
  if (!path) return std::nullopt;
  QImage image(QString::fromStdString(path->string()));
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace

LoginHero::LoginHero(const platform::resources::ResourceFolder& resourceFolder, QWidget* parent)
    : QWidget(parent),
      resourceFolder_(resourceFolder),
      movie_(new works::PreviewVideoSurface(this)),
      fades_(new EdgeFades(this)) {
  design::installControlAccessibility();
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&design::Accessibility::shared(), &design::Accessibility::changed, this,
          &LoginHero::applyMovie);
  applyMovie();
}

const std::optional<QImage>& LoginHero::poster(
    const platform::resources::ResourceFolder& resourceFolder) {
  // A failed read is kept too: after a missing poster, later calls return nullopt without trying
  // the disk again.
  static const std::optional<QImage> image = readPoster(resourceFolder);
  return image;
}

QLinearGradient LoginHero::edgeFade(QPointF start, QPointF end, const QRectF& box) {
  const auto at = [&](QPointF unit) {
    return QPointF(box.left() + unit.x() * box.width(), box.top() + unit.y() * box.height());
  };
  QLinearGradient gradient(at(start), at(end));
  for (const auto& [location, opacity] : kFadeStops) {
    // In a box 200 wide at x 0, the stop at 0.06 of a left-to-right fade lies at x 12, with alpha
    // qRound(127.5), which is 128.
    gradient.setColorAt(location, QColor(255, 255, 255, qRound(opacity * 255)));
  }
  return gradient;
}

void LoginHero::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  applyMovie();
}

bool LoginHero::moviePlays() const {
  return active_ && !design::Accessibility::shared().settings().reduceMotion;
}

void LoginHero::applyMovie() {
  works::PreviewVideoView::bundledMovie(resourceFolder_, kMovie, moviePlays()).apply(*movie_);
}

void LoginHero::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const auto& image = poster(resourceFolder_);
  if (!image) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A 400 × 200 poster in a 200 × 200 hero becomes 200 × 100 at (0, 50); the white filled first
  // stays in the bands over and under it.
  const QSizeF fitted = QSizeF(image->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  painter.drawImage(
      QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
      *image);
}

void LoginHero::resizeEvent(QResizeEvent*) {
  movie_->setGeometry(rect());
  fades_->setGeometry(rect());
  fades_->raise();
}

}  // namespace main_window
