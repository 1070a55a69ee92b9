// A pet's mood and health as two rows of its carousel card: the metric's
// icon, its name, a thin bar filled to the value (clamped to 0...100) in the
// metric's colour (the low colour at 50 and below), and the value as a
// percentage in the window's locale (not clamped). The pet's description of
// the metric is the row's tooltip and ends its accessibility value.
//
// The icon and the name keep their places: a percentage too long for the
// row (a value of 19 digits is valid) shrinks, then elides, inside the
// space the bar leaves it, and a name too long for the row elides.
//
// Numbers go through ICU in the locale of the window's interface language,
// so Spanish writes "75 %" and English "75%". A widget; GUI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "design/brand_image.h"
#include "design/copy_key.h"
#include "design/interface_locale.h"
#include "engine-bridge/desktop_pet.h"

namespace main_window {

// The bar's colour: `high` above 50, else `low`.
QColor metricColor(int64_t value, const QColor& high, const QColor& low);
// The filled length of a bar `width` long.
qreal metricFill(qreal width, int64_t value);
// `value` / 100 as a percentage with no fraction digits in `locale`.
QString percentText(int64_t value, const design::InterfaceLocale& locale);
// `value` as an integer in `locale`.
QString integerText(int64_t value, const design::InterfaceLocale& locale);
// The row's accessibility value: the integer, ", ", the description.
QString metricAccessibleValue(int64_t value, const QString& description,
                              const design::InterfaceLocale& locale);

// One row; an accessibility element whose name is the metric's name and
// whose value is metricAccessibleValue().
class MetricRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kIconSide = 18;
  static constexpr qreal kBarHeight = 3;
  static constexpr qreal kBarMinimumWidth = 16;
  static constexpr qreal kPercentMinimumWidth = 32;

  MetricRow(design::CopyKey name, const std::optional<design::BrandImage>& icon, QColor high,
            QColor low, QWidget* parent = nullptr);

  void setMetric(int64_t value, const QString& description);

  int64_t value() const { return value_; }
  QString nameText() const;
  QString percent() const;
  QString accessibleValue() const;
  QColor barColor() const { return metricColor(value_, high_, low_); }
  // Where the parts go at the row's width, in widget coordinates.
  struct Columns {
    QRectF name;
    QRectF bar;
    QRectF percent;
  };
  Columns columns() const;
  // The bar's track in widget coordinates.
  QRectF barRect() const { return columns().bar; }

  QSize sizeHint() const override;
  // Room for the icon, the name, the shortest bar and the narrowest
  // percentage.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal nameWidth() const;
  qreal percentWidth() const;
  QSize sizeFor(qreal percentSpace) const;

  design::CopyKey name_;
  std::optional<design::BrandImage> icon_;
  QColor high_;
  QColor low_;
  int64_t value_ = 0;
  QString description_;
};

class PetMetrics : public QWidget {
  Q_OBJECT

 public:
  explicit PetMetrics(const engine_bridge::DesktopPet& pet, QWidget* parent = nullptr);

  void setPet(const engine_bridge::DesktopPet& pet);

  MetricRow* mood() const { return mood_; }
  MetricRow* health() const { return health_; }

 private:
  MetricRow* mood_;
  MetricRow* health_;
};

}  // namespace main_window
