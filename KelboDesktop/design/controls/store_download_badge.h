// The dark, full-width badge that links to the companion mobile app's page
// in a store: the store's logo (27 × 29 points) and the call to action in
// white (shrunk, down to a floor, rather than wrapped to a third line; its
// lines broken between words, Japanese ones too; no larger than the title
// of a badge it is matched with) on
// a near-black plate (a gradient from white level 0.105 to 0.035)
// with a 1-point inner stroke of white at 0.16, corner radius 12, at least
// 52 points high. Hovered, white covers the plate at 0.045; pressed, at
// 0.1. Its shadow (black at 0.13, blur 5, 2 points down; 0.06 and blur 2
// while pressed) goes under reduce transparency. The pointer's entry
// counts only while the window is active. Activated by click or keyboard,
// it asks the environment's open-URL action to open the store's page.
//
// A widget; GUI thread only. It keeps a margin around the plate for the
// shadow.
#pragma once

#include <QAbstractButton>
#include <QPointer>

#include "app-base/mobile_store_links.h"
#include "design/brand.h"
#include "design/controls/accessible_control.h"
#include "design/controls/hover_flag.h"

namespace design {

class AnimatedValue;

// The store's logo in its 27 × 29 box: the Apple symbol in white, or
// `googlePlay` (the bundle's by default) fitted inside, nothing when it is
// absent.
void paintStoreLogo(QPainter& painter, app_base::MobileStoreLinks store, const QRectF& box,
                    const std::optional<BrandImage>& googlePlay = Brand::googlePlay());

class StoreDownloadBadge : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  StoreDownloadBadge(app_base::MobileStoreLinks store, const QString& title,
                     QWidget* parent = nullptr);

  app_base::MobileStoreLinks store() const { return store_; }
  // Draws its title no larger than `peer`'s (a badge beside it, as wide),
  // so that two badges side by side show their titles at one size.
  void matchTitleSize(const StoreDownloadBadge* peer);
  // The font of the title on a plate `plateWidth` wide.
  QFont titleFont(qreal plateWidth) const;
  bool isHovering() const { return hover_.isOn(); }
  // The plate within the widget.
  QRectF plateRect() const;
  static QMargins shadowMargins();
  // What is drawn now, animations included.
  qreal overlayOpacity() const;
  qreal shadowOpacity() const;
  qreal shadowRadius() const;
  // The box of the logo, kept even when the logo is absent.
  QRectF iconRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QString accessibleText() const override { return text(); }
  QAccessible::Role accessibleRole() const override { return QAccessible::Link; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  void followHover();
  void followPress();
  qreal titleWidthFor(qreal plateWidth) const;
  // The badge's font, shrunk (to no less than the fitted floor) while
  // `title` would wrap to more than two lines at `plateWidth`.
  QFont fittedFont(const QString& title, qreal plateWidth) const;
  QSizeF titleSize(qreal plateWidth) const;

  app_base::MobileStoreLinks store_;
  QPointer<const StoreDownloadBadge> peer_;
  HoverFlag hover_{HoverFlag::Policy::activeOnly};
  bool wasDown_ = false;
  AnimatedValue* overlay_;
  AnimatedValue* press_;
};

}  // namespace design
