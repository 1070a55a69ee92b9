#include "design/controls/avatar_view.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <cmath>

#include "design/controls/system_colors.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"

namespace design {

std::optional<QUrl> avatarSource(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  const QString text = QString::fromStdString(*url);
  if (!text.startsWith(QLatin1String("https:"))) return std::nullopt;
  const QUrl parsed(text, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme() != QLatin1String("https")) return std::nullopt;
  if (parsed.host().isEmpty()) return std::nullopt;
  if (!parsed.userName().isEmpty() || !parsed.password().isEmpty() ||
      parsed.authority().contains(QLatin1Char('@'))) {
    return std::nullopt;
  }
  return parsed;
}

std::optional<QString> avatarInitial(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  const qsizetype end = graphemes.toNextBoundary();
  return trimmed.left(end > 0 ? end : 1).toUpper();
}

AvatarView::AvatarView(std::optional<std::string> url, const QString& name, qreal size,
                       QWidget* parent)
    : QWidget(parent), url_(std::move(url)), name_(name), size_(size) {
  installControlAccessibility();
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
}

void AvatarView::setUrl(std::optional<std::string> url) {
  if (url == url_) return;
  url_ = std::move(url);
  restart();
}

void AvatarView::setName(const QString& name) {
  name_ = name;
  update();
}

void AvatarView::setOpacity(qreal opacity) {
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();
}

QSize AvatarView::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

void AvatarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!started_) restart();
}

bool AvatarView::event(QEvent* event) {
  // A move into another window loads through that window's loader.
  if (event->type() == QEvent::ParentChange && started_) restart();
  return QWidget::event(event);
}

void AvatarView::restart() {
  started_ = true;
  ticket_.reset();
  image_.reset();
  update();
  const std::optional<QUrl> source = avatarSource(url_);
  if (!source) return;
  ImageRequestOptions options;
  options.byteCap = kByteCap;
  const int pixels = static_cast<int>(std::ceil(size_ * UiEnvironment(*this).displayScale()));
  options.displaySize = QSize(pixels, pixels);
  ticket_ = HttpsImageLoader::of(*this).load(*source, options, [this](std::optional<QImage> image) {
    image_ = std::move(image);
    update();
    emit loadEnded(image_.has_value());
  });
}

void AvatarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(opacity_);
  const QRectF circle(0, 0, size_, size_);
  QPainterPath clip;
  clip.addEllipse(circle);
  painter.setClipPath(clip);
  if (image_) {
    QSizeF fill = QSizeF(image_->size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(circle.center() - QPointF(fill.width() / 2, fill.height() / 2), fill),
                      *image_);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(thinMaterial(palette()));
    painter.drawEllipse(circle);
    const QColor ink = secondaryColor(palette());
    if (const auto initial = avatarInitial(name_)) {
      QFont font = systemFont(1, QFont::DemiBold);
      font.setPixelSize(std::max(1, static_cast<int>(std::lround(initialPointSize()))));
      painter.setFont(font);
      painter.setPen(ink);
      painter.drawText(circle, Qt::AlignCenter, *initial);
    } else {
      const qreal side = symbolPointSize();
      drawSymbol(painter, "person.fill",
                 QRectF(circle.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), ink);
    }
  }
  painter.setClipping(false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withOpacity(primaryColor(palette()), 0.06), 0.5));
  painter.drawEllipse(circle.adjusted(0.25, 0.25, -0.25, -0.25));
}

}  // namespace design
