#include "design/controls/glass_surface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "design/brand.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"

namespace design {
namespace {

// A hairline inside the edge of a rounded rectangle: one device pixel wide
// at every scale, so it is drawn with a cosmetic pen of one pixel along the
// shape inset by half the hairline, which keeps the line within the shape.
void hairlineInside(QPainter& painter, const QRectF& shape, qreal radius, qreal hairline,
                    const QBrush& brush) {
  QPen pen(brush, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setCosmetic(true);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const qreal inset = hairline / 2;
  painter.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset), radius - inset,
                          radius - inset);
}

// `top` over `bottom`, both possibly translucent.
QColor sourceOver(const QColor& top, const QColor& bottom) {
  const qreal alpha = top.alphaF() + bottom.alphaF() * (1 - top.alphaF());
  if (alpha <= 0) return Qt::transparent;
  const auto channel = [&](qreal t, qreal b) {
    return (t * top.alphaF() + b * bottom.alphaF() * (1 - top.alphaF())) / alpha;
  };
  return QColor::fromRgbF(channel(top.redF(), bottom.redF()),
                          channel(top.greenF(), bottom.greenF()),
                          channel(top.blueF(), bottom.blueF()), alpha);
}

void fillShape(QPainter& painter, const QRectF& shape, qreal radius, const QBrush& brush) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(brush);
  painter.drawRoundedRect(shape, radius, radius);
}

}  // namespace

qreal hairlineWidth(qreal scale) { return 1 / std::max<qreal>(scale, 1); }

qreal glassBorderOpacity(bool increasedContrast) { return increasedContrast ? 0.24 : 0.06; }

GlassLook GlassLook::of(const QWidget& widget, bool onSolidCanvas) {
  const UiEnvironment environment(widget);
  return {onSolidCanvas, environment.displayScale(), environment.reduceTransparency(),
          environment.increasedContrast(), environment.colorScheme()};
}

namespace {

// The shadow of one rounded rectangle, drawn directly: concentric rings
// that fall off softly up to `radius` / 2 beyond the shape and add up to the
// colour's opacity where they all overlap.
void paintShadowRings(QPainter& painter, const QRectF& shape, qreal cornerRadius,
                      const QColor& color, qreal radius) {
  const int steps = std::max(4, static_cast<int>(std::ceil(radius)));
  painter.setPen(Qt::NoPen);
  QColor ring = color;
  ring.setAlphaF(1 - std::pow(1 - color.alphaF(), 1.0 / steps));
  painter.setBrush(ring);
  for (int step = steps; step >= 1; --step) {
    const qreal grow = radius * step / steps - radius / 2;
    const QRectF grown = shape.adjusted(-grow, -grow, grow, grow);
    const qreal r = std::max<qreal>(cornerRadius + grow, 0);
    painter.drawRoundedRect(grown, r, r);
  }
}

// A shadow drawn once at a small size and cut into nine parts, so that
// shadows of large shapes cost a few image copies: the corners are copied,
// the edges and the middle stretched.
struct ShadowPatch {
  QImage image;
  qreal pad = 0;    // points the shadow reaches beyond the shape
  qreal inner = 0;  // points of a corner inside the shape
};

const ShadowPatch& shadowPatch(qreal cornerRadius, const QColor& color, qreal radius, qreal scale) {
  // One small cache per painting thread; the keys are few (a handful of
  // looks at one or two scales).
  thread_local std::map<std::tuple<qreal, QRgb, qreal, qreal>, ShadowPatch> cache;
  const auto key = std::make_tuple(cornerRadius, color.rgba(), radius, scale);
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  ShadowPatch patch;
  patch.pad = std::ceil(radius / 2) + 1;
  patch.inner = std::ceil(cornerRadius + radius / 2) + 1;
  const qreal side = 2 * (patch.pad + patch.inner) + 1;
  patch.image = QImage(QSize(std::ceil(side * scale), std::ceil(side * scale)),
                       QImage::Format_ARGB32_Premultiplied);
  patch.image.setDevicePixelRatio(scale);
  patch.image.fill(Qt::transparent);
  QPainter painter(&patch.image);
  painter.setRenderHint(QPainter::Antialiasing);
  paintShadowRings(painter,
                   QRectF(patch.pad, patch.pad, side - 2 * patch.pad, side - 2 * patch.pad),
                   cornerRadius, color, radius);
  painter.end();
  return cache.emplace(key, std::move(patch)).first->second;
}

}  // namespace

void paintRoundedShadow(QPainter& painter, const QRectF& shape, qreal cornerRadius,
                        const QColor& color, qreal radius, qreal dy) {
  if (color.alpha() == 0 || radius <= 0) return;
  const QRectF base = shape.translated(0, dy);
  const qreal scale = std::max<qreal>(painter.device()->devicePixelRatioF(), 1);
  const ShadowPatch& patch = shadowPatch(cornerRadius, color, radius, scale);
  painter.save();
  if (base.width() < 2 * patch.inner + 1 || base.height() < 2 * patch.inner + 1) {
    painter.setRenderHint(QPainter::Antialiasing);
    paintShadowRings(painter, base, cornerRadius, color, radius);
    painter.restore();
    return;
  }
  const qreal corner = patch.pad + patch.inner;
  const qreal side = 2 * corner + 1;
  const QRectF outer = base.adjusted(-patch.pad, -patch.pad, patch.pad, patch.pad);
  // Source and target columns and rows: corner, stretched middle, corner.
  const qreal sourceX[] = {0, corner, corner + 1, side};
  const qreal targetX[] = {outer.left(), outer.left() + corner, outer.right() - corner,
                           outer.right()};
  const qreal targetY[] = {outer.top(), outer.top() + corner, outer.bottom() - corner,
                           outer.bottom()};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const QRectF source(sourceX[column] * scale, sourceX[row] * scale,
                          (sourceX[column + 1] - sourceX[column]) * scale,
                          (sourceX[row + 1] - sourceX[row]) * scale);
      const QRectF target(targetX[column], targetY[row], targetX[column + 1] - targetX[column],
                          targetY[row + 1] - targetY[row]);
      painter.drawImage(target, patch.image, source);
    }
  }
  painter.restore();
}

QPainterPath glassSurfaceOutline(const QRectF& card) {
  QPainterPath outline;
  outline.addRoundedRect(card, KelboLayout::cardRadius, KelboLayout::cardRadius);
  return outline;
}

void paintGlassSurface(QPainter& painter, const QRectF& card, const GlassLook& look,
                       const QPalette& palette) {
  const qreal radius = KelboLayout::cardRadius;
  const bool dark = look.scheme == ColorScheme::dark;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);

  // Under the whole card, as a shadow of a translucent view lies under it.
  paintRoundedShadow(painter, card, radius, withOpacity(Qt::black, dark ? 0.09 : 0.035), 8, 3);

  // The fill and its overlay blend into one colour first: one pass over the
  // card instead of two, with the same result.
  if (look.reduceTransparency) {
    fillShape(painter, card, radius, Brand::canvas(palette));
  } else if (look.onSolidCanvas) {
    fillShape(painter, card, radius,
              sourceOver(withOpacity(Qt::white, dark ? 0.025 : 0.78), Brand::canvas(palette)));
  } else {
    fillShape(painter, card, radius,
              sourceOver(dark ? withOpacity(Qt::black, 0.18) : withOpacity(Qt::white, 0.78),
                         ultraThinMaterial(palette)));
  }

  const qreal hairline = hairlineWidth(look.scale);
  QLinearGradient rim(card.topLeft(), card.bottomRight());
  rim.setColorAt(0, withOpacity(Qt::white, dark ? 0.18 : 0.65));
  rim.setColorAt(1, Qt::transparent);
  hairlineInside(painter, card, radius, hairline, rim);
  hairlineInside(painter, card, radius, hairline,
                 withOpacity(primaryColor(palette), glassBorderOpacity(look.increasedContrast)));
  painter.restore();
}

KelboSurface::KelboSurface(bool onSolidCanvas, QWidget* parent)
    : QWidget(parent), onSolidCanvas_(onSolidCanvas) {
  const QMargins shadow = shadowMargins();
  const int inset = static_cast<int>(KelboLayout::cardInset);
  setContentsMargins(shadow + QMargins(inset, inset, inset, inset));
}

QMargins KelboSurface::shadowMargins() { return {8, 5, 8, 11}; }

QRectF KelboSurface::cardRect() const { return QRectF(rect().marginsRemoved(shadowMargins())); }

void KelboSurface::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintGlassSurface(painter, cardRect(), GlassLook::of(*this, onSolidCanvas_), palette());
}

}  // namespace design
