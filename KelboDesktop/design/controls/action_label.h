// The label inside action buttons: an optional symbol in a 14-point box and
// a title, 8 points apart, 4 points of padding beside them, at least 20
// points high. The title block is as wide as the widest of the title and
// the texts it may switch to (widthAlternatives), so a button whose title
// flips keeps its width; no alternative is ever shown. A new title
// cross-fades over the old one, a new symbol replaces the old with a fade,
// with the navigation motion (at once under reduce motion). Accessibility
// tools read the title alone.
//
// A widget; GUI thread only.
#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

#include "design/controls/accessible_control.h"

namespace design {

class AnimatedValue;

// The distinct alternatives in ascending order.
QStringList distinctAlternatives(const QStringList& alternatives);

class KelboActionLabel : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr qreal kIconBox = 14;

  KelboActionLabel(const QString& title, std::optional<QString> symbol,
                   const QStringList& widthAlternatives, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  const std::optional<QString>& symbol() const { return symbol_; }
  void setTitle(const QString& title);
  void setSymbol(std::optional<QString> symbol);
  void setWidthAlternatives(const QStringList& alternatives);

  // The block the title is drawn in: as wide as the widest text it may
  // take.
  QRectF titleRect() const;
  qreal titleBlockWidth() const;
  // The fade between the previous and the current title (1 at rest).
  qreal titleFade() const;
  qreal symbolFade() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  QString accessibleText() const override { return title_; }
  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal contentWidth() const;
  qreal titleLeft() const;

  QString title_;
  QString previousTitle_;
  std::optional<QString> symbol_;
  std::optional<QString> previousSymbol_;
  QStringList alternatives_;
  AnimatedValue* titleFade_;
  AnimatedValue* symbolFade_;
};

}  // namespace design
