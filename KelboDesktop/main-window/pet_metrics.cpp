/*
 * Lays out and paints the two metric rows and turns their numbers into local text.
 * PetMetrics::setPet() hands each row a value and a description; the row stores them and asks for
 * a new layout and a repaint. Painting takes its geometry from columns() and then fits the name
 * and the percentage into the widths given there. Texts are made when asked for, from the window's
 * strings and locale, through ICU formatters shared by the rows. Screen readers get the same
 * stored values through an accessibility interface registered by the first row.
 */
#include "main-window/pet_metrics.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "design/brand.h"
#include "design/controls/system_colors.h"
#include "design/fitted_line.h"
#include "design/icu_text.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/ui_environment.h"

namespace main_window {
namespace {

using design::KelboLayout::textGap;

enum class NumberStyle { percent, integer };

// ICU formatters are costly to make: one per locale and style, kept for the
// process (GUI thread only).
const icu::NumberFormat* formatter(const design::InterfaceLocale& locale, NumberStyle style) {
  static std::map<std::pair<QString, NumberStyle>, std::unique_ptr<icu::NumberFormat>> made;
  // Looking up a new key adds an empty slot. If ICU fails, the slot stays empty and the next call
  // tries again.
  auto& slot = made[{locale.identifier, style}];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale =
        icu::Locale::forLanguageTag(locale.identifier.toStdString(), status);
    // ICU functions do nothing when handed a failed status, so a language tag that did not parse
    // would otherwise keep the formatter from being made.
    status = U_ZERO_ERROR;
    slot.reset(style == NumberStyle::percent
                   ? icu::NumberFormat::createPercentInstance(icuLocale, status)
                   : icu::NumberFormat::createInstance(icuLocale, status));
    if (U_FAILURE(status)) {
      slot.reset();
      return nullptr;
    }
    // The plain number style would otherwise allow up to three fraction digits.
    slot->setMaximumFractionDigits(0);
  }
  return slot.get();
}

QString formatted(double value, const design::InterfaceLocale& locale, NumberStyle style) {
  const icu::NumberFormat* format = formatter(locale, style);
  if (!format) return QString::number(value, 'f', 0);
  icu::UnicodeString text;
  format->format(value, text);
  return design::fromIcu(text);
}

// Integers stay in 64 bits here: a double holds them exactly only up to 2^53, and larger values
// would lose their last digits.
QString formatted(int64_t value, const design::InterfaceLocale& locale) {
  const icu::NumberFormat* format = formatter(locale, NumberStyle::integer);
  if (!format) return QString::number(value);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(value), text);
  return design::fromIcu(text);
}

// Looked up for each text rather than stored in the row, so the row has no locale of its own to
// keep up to date.
design::InterfaceLocale localeOf(const QWidget& widget) {
  return design::UiEnvironment(widget).locale();
}

// A row reads as one element: its name, and the number with the
// description as its value.
class MetricRowInterface : public QAccessibleWidget {
 public:
  explicit MetricRowInterface(MetricRow* row)
      : QAccessibleWidget(row, QAccessible::StaticText), row_(row) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return row_->nameText();
    if (kind == QAccessible::Value) return row_->accessibleValue();
    return QAccessibleWidget::text(kind);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

 private:
  MetricRow* row_;
};

// Qt offers this factory other objects too; null leaves them to the other factories.
QAccessibleInterface* metricRowFactory(const QString&, QObject* object) {
  if (auto* row = qobject_cast<MetricRow*>(object)) return new MetricRowInterface(row);
  return nullptr;
}

void installMetricAccessibility() {
  // The static's initialiser runs once per process, so the first row registers the factory and
  // later rows skip it.
  static const bool installed = [] {
    QAccessible::installFactory(&metricRowFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

QColor metricColor(int64_t value, const QColor& high, const QColor& low) {
  return value > 50 ? high : low;
}

// The value is clamped before it is scaled: on a bar 200 wide, 75 fills 150, 120 fills 200 and -5
// fills nothing.
qreal metricFill(qreal width, int64_t value) {
  return width * static_cast<qreal>(std::clamp<int64_t>(value, 0, 100)) / 100;
}

QString percentText(int64_t value, const design::InterfaceLocale& locale) {
  // ICU's percent style multiplies by 100 itself, so 75 goes in as 0.75 and comes out as "75%".
  return formatted(static_cast<double>(value) / 100, locale, NumberStyle::percent);
}

QString integerText(int64_t value, const design::InterfaceLocale& locale) {
  return formatted(value, locale);
}

QString metricAccessibleValue(int64_t value, const QString& description,
                              const design::InterfaceLocale& locale) {
  return integerText(value, locale) + QStringLiteral(", ") + description;
}

MetricRow::MetricRow(design::CopyKey name, const std::optional<design::BrandImage>& icon,
                     QColor high, QColor low, QWidget* parent)
    : QWidget(parent), name_(name), icon_(icon), high_(high), low_(low) {
  installMetricAccessibility();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MetricRow::setMetric(int64_t value, const QString& description) {
  // Setting the same pet again costs no layout or repaint.
  if (value == value_ && description == description_) return;
  value_ = value;
  description_ = description;
  setToolTip(description_);
  // The percentage's width is part of sizeHint(), so a new value can change the width the row asks
  // for.
  updateGeometry();
  update();
}

QString MetricRow::nameText() const {
  // A window without strings gets the key's raw text instead.
  if (design::AppLocalization* strings = design::UiEnvironment(*this).strings()) {
    return strings->text(name_);
  }
  const auto raw = design::rawValue(name_);
  return QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
}

QString MetricRow::percent() const { return percentText(value_, localeOf(*this)); }

QString MetricRow::accessibleValue() const {
  return metricAccessibleValue(value_, description_, localeOf(*this));
}

qreal MetricRow::nameWidth() const {
  return QFontMetricsF(design::KelboTypography::supporting()).horizontalAdvance(nameText());
}

// The minimum gives short percentages one common width, so the bar keeps its length while the text
// fits in 32 points.
qreal MetricRow::percentWidth() const {
  const QFontMetricsF metrics(design::KelboTypography::label());
  return std::max(kPercentMinimumWidth, metrics.horizontalAdvance(percent()));
}

MetricRow::Columns MetricRow::columns() const {
  const qreal nameLeft = kIconSide + textGap;
  // What the name and the percentage share once the gaps and the shortest
  // bar have their room; the name first, the percentage at least its
  // minimum.
  const qreal shared = width() - nameLeft - textGap - kBarMinimumWidth - textGap;
  // With 100 to share, a name of 40 and a percentage of 150, the percentage gets 60, the name 40
  // and the bar its minimum of 16. With only 50 to share, the percentage keeps 32 and the name is
  // cut to 18. The inner max keeps the upper bound from falling below the lower one, which
  // std::clamp does not allow.
  const qreal percent = std::clamp(percentWidth(), kPercentMinimumWidth,
                                   std::max(kPercentMinimumWidth, shared - nameWidth()));
  const qreal name = std::clamp(shared - percent, 0.0, nameWidth());
  const qreal barLeft = nameLeft + name + textGap;
  const qreal barRight = width() - percent - textGap;
  return {QRectF(nameLeft, 0, name, height()),
          QRectF(barLeft, (height() - kBarHeight) / 2,
                 std::max(kBarMinimumWidth, barRight - barLeft), kBarHeight),
          QRectF(width() - percent, 0, percent, height())};
}

QSize MetricRow::sizeFor(qreal percentSpace) const {
  const QFontMetricsF nameMetrics(design::KelboTypography::supporting());
  const QFontMetricsF percentMetrics(design::KelboTypography::label());
  // The same parts and gaps as in columns(), so the two have to change together: at this width the
  // shared space is exactly the name plus percentSpace. Rounding up keeps a lost fraction from
  // eliding a text that should fit.
  const qreal width =
      kIconSide + textGap + nameWidth() + textGap + kBarMinimumWidth + textGap + percentSpace;
  const qreal height = std::max({kIconSide, nameMetrics.height(), percentMetrics.height()});
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

QSize MetricRow::sizeHint() const { return sizeFor(percentWidth()); }

QSize MetricRow::minimumSizeHint() const { return sizeFor(kPercentMinimumWidth); }

void MetricRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal midY = height() / 2.0;
  if (icon_) {
    // The icon keeps its proportions inside the 18 point square and is centred there: one of 36 by
    // 18 is drawn 18 by 9.
    QSizeF fitted = icon_->size();
    fitted.scale(kIconSide, kIconSide, Qt::KeepAspectRatio);
    icon_->paint(
        painter,
        QRectF(QPointF((kIconSide - fitted.width()) / 2, midY - fitted.height() / 2), fitted));
  }
  const Columns at = columns();
  const QColor primary = design::primaryColor(palette());
  // fitLine() returns the text together with the font it was fitted for, so both have to be used.
  const design::FittedLine name =
      design::fitLine(nameText(), design::KelboTypography::supporting(), at.name.width(), 1);
  painter.setFont(name.font);
  painter.setPen(design::secondaryColor(palette()));
  painter.drawText(at.name, Qt::AlignLeft | Qt::AlignVCenter, name.text);

  // The pen still holds the name's colour and would outline the bar.
  painter.setPen(Qt::NoPen);
  painter.setBrush(design::withOpacity(primary, 0.07));
  painter.drawRoundedRect(at.bar, kBarHeight / 2, kBarHeight / 2);
  const qreal fill = metricFill(at.bar.width(), value_);
  // At 0 and below only the track shows.
  if (fill > 0) {
    painter.setBrush(barColor());
    painter.drawRoundedRect(QRectF(at.bar.topLeft(), QSizeF(fill, kBarHeight)), kBarHeight / 2,
                            kBarHeight / 2);
  }

  const design::FittedLine percentage =
      design::fitLine(percent(), design::KelboTypography::label(), at.percent.width());
  painter.setFont(percentage.font);
  // The bar left the painter without a pen, and text drawn that way would not appear.
  painter.setPen(primary);
  painter.drawText(at.percent, Qt::AlignRight | Qt::AlignVCenter, percentage.text);
}

// The rows are children of this widget, which deletes them. They have to exist before the layout
// takes them and before setPet() fills them.
PetMetrics::PetMetrics(const engine_bridge::DesktopPet& pet, QWidget* parent)
    : QWidget(parent),
      mood_(new MetricRow(design::CopyKey::mood, design::Brand::moodIcon(), design::Brand::mood(),
                          design::Brand::moodLow(), this)),
      health_(new MetricRow(design::CopyKey::health, design::Brand::healthIcon(),
                            design::Brand::health(), design::Brand::healthLow(), this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(static_cast<int>(textGap));
  column->addWidget(mood_);
  column->addWidget(health_);
  setPet(pet);
}

void PetMetrics::setPet(const engine_bridge::DesktopPet& pet) {
  mood_->setMetric(pet.mood_value, QString::fromStdString(pet.mood_description));
  health_->setMetric(pet.health_value, QString::fromStdString(pet.health_description));
}

}  // namespace main_window
