/*
 * Draws one remote picture or a placeholder symbol, with the load tied to whether the widget is
 * shown. Showing the widget, or a new source while it is visible, goes through startLoad(), which
 * ends the load before it, clears the result and starts a coroutine; that hands its image or its
 * failure to settle(). The look is not stored but worked out from the bitmap, the failure flag and
 * the source.
 */
#include "works/work_image_view.h"

#include <QPainter>
#include <QPointer>

#include "design/controls/system_colors.h"
#include "design/symbol_icons.h"
#include "works/work_image_loader.h"

namespace works {

using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::async::TaskHandle;

WorkImageView::WorkImageView(WorkImageLoader& loader, QWidget* parent)
    : QWidget(parent), loader_(loader) {
  setAttribute(Qt::WA_TranslucentBackground);
}

WorkImageView::WorkImageView(QWidget* parent) : WorkImageView(WorkImageLoader::shared(), parent) {}

WorkImageView::~WorkImageView() { stopLoad(); }

void WorkImageView::setSource(std::optional<QString> source) {
  if (source == source_) return;
  source_ = std::move(source);
  if (isVisible()) startLoad();
}

void WorkImageView::setFit(bool fit) {
  if (fit == fit_) return;
  fit_ = fit;
  update();
}

WorkImageView::Look WorkImageView::look() const {
  if (bitmap_) return Look::image;
  return source_ && !failed_ ? Look::loading : Look::failed;
}

void WorkImageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  startLoad();
}

void WorkImageView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stopLoad();
  settle(std::nullopt, false);
}

void WorkImageView::startLoad() {
  stopLoad();
  settle(std::nullopt, false);
  if (!source_) return;
  const quint64 generation = generation_;
  const QPointer<WorkImageView> self(this);
  WorkImageLoader& loader = loader_;
  const QString source = *source_;
  load_ = TaskHandle<>::start(
      [self, &loader, source, generation](CancellationToken token) -> QCoro::Task<void> {
        // Asked again after the co_await: by then the view may be gone or a later load may have
        // moved the generation on, and a late result must not replace newer state.
        const auto current = [&] {
          return !token.isCancelled() && self && self->generation_ == generation;
        };
        try {
          QImage image = co_await loader.load(source, token);
          if (current()) self->settle(std::move(image), false);
        } catch (const CancellationError&) {
        } catch (...) {
          if (current()) self->settle(std::nullopt, true);
        }
      });
}

void WorkImageView::stopLoad() {
  // Moves on even with no load running, so a coroutine that ends in spite of its cancel still
  // finds itself out of date.
  ++generation_;
  if (load_) load_->cancel();
  load_.reset();
}

void WorkImageView::settle(std::optional<QImage> bitmap, bool failed) {
  const Look before = look();
  bitmap_ = std::move(bitmap);
  failed_ = failed;
  update();
  if (look() != before) emit lookChanged(look());
}

QRectF WorkImageView::imageRect() const {
  // Needs a bitmap. A 40 × 30 picture in a 200 × 100 view becomes about 133 × 100 to fit and 200 ×
  // 150 to fill; centred, the filled one loses 25 rows at the top and at the bottom.
  const QSizeF size = QSizeF(bitmap_->size())
                          .scaled(QSizeF(this->size()),
                                  fit_ ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
  QRectF box(QPointF(), size);
  box.moveCenter(QRectF(rect()).center());
  return box;
}

void WorkImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  if (bitmap_) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(imageRect(), *bitmap_);
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  design::drawSymbol(painter, look() == Look::loading ? "ellipsis" : "photo", QRectF(rect()),
                     design::tertiaryColor(palette()));
}

}  // namespace works
