/*
 * Draws the product's name as a widget and makes it known to accessibility tools as a heading. The
 * size hint and the painting take the same font and text, so the measured size fits what is drawn.
 * The constructor registers the accessibility factory with the first wordmark.
 */
#include "design/brand_wordmark.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <mutex>

#include "design/brand.h"
#include "design/typography.h"

namespace design {
namespace {

QString wordmarkText() { return QString::fromUtf8(Brand::name.data(), Brand::name.size()); }

QAccessibleInterface* headingFactory(const QString& className, QObject* object) {
  // Qt asks installed factories about other objects too; a null answer passes the object on. The
  // name includes the namespace, as the meta-object reports it, so renaming or moving the class
  // means changing this string.
  if (className != QLatin1String("design::BrandWordmark") || !object->isWidgetType()) {
    return nullptr;
  }
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Heading);
}

}  // namespace

BrandWordmark::BrandWordmark(Placement placement, QWidget* parent)
    : QWidget(parent), placement_(placement) {
  static std::once_flag installed;
  std::call_once(installed, [] { QAccessible::installFactory(&headingFactory); });
  setObjectName(QStringLiteral("BrandWordmark"));
  setAccessibleName(wordmarkText());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont BrandWordmark::wordmarkFont() const {
  if (placement_ == Placement::login) {
    return tracked(KelboTypography::loginBrand(), KelboTypography::loginBrandTracking);
  }
  return tracked(KelboTypography::sidebarBrand(), KelboTypography::sidebarBrandTracking);
}

QSize BrandWordmark::sizeHint() const {
  const QFontMetricsF metrics(wordmarkFont());
  // Rounded up so that no part of a pixel is cut off: an advance of 80.2 asks for 81.
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(wordmarkText()))),
               static_cast<int>(std::ceil(metrics.height())));
}

void BrandWordmark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(wordmarkFont());
  painter.setPen(Brand::controlInk(palette()));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, wordmarkText());
}

}  // namespace design
