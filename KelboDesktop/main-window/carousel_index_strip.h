// The index strip under the pet carousel: a row of small thumbnails of
// every pet (compact portrait, name, a status dot for a pet with a running
// companion: green while it plays), the centred pet highlighted. It is at
// most 70 points per pet wide and centred; narrower, it scrolls sideways
// with no visible scroll bars. A click hands the pet to the carousel's
// choose; a change of the centred pet scrolls its thumbnail to the middle,
// with the carousel's motion (at once for a jump of more than two viewports,
// which would build every tile on its way).
//
// Only the thumbnails within a screen's width of the viewport exist as
// widgets (and load posters), so a thousand pets cost what a dozen do.
//
// Widgets; GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "design/controls/accessible_control.h"
#include "main-window/pet_carousel.h"

class QVariantAnimation;

namespace main_window {

class DesktopPetPortrait;

namespace strip {
inline constexpr qreal kTileWidth = 62;
inline constexpr qreal kPitch = 70;  // the tile and the 8-point gap
inline constexpr qreal kPadding = 4;
inline constexpr qreal kPortraitSide = 40;
inline constexpr qreal kDotSide = 7;
inline constexpr qreal kDotRing = 2;
// The extra width on each side within which thumbnails are built.
inline constexpr qreal kBuildMargin = 280;

// The strip's widest extent for `count` pets.
qreal naturalWidth(int count);
// The left edge of thumbnail `index` in the content.
qreal tileLeft(int index);
// The scroll position that centres thumbnail `index` in a viewport
// `viewport` wide, within 0...`maximum`.
int centringScroll(int index, qreal viewport, int maximum);
// The thumbnails within `margin` of a viewport at `scroll`, `viewport`
// wide: [first, last], empty when first > last. Those within kBuildMargin
// are built; built ones go only beyond twice that, so a scroll back and
// forth does not make and drop the same tiles.
std::pair<int, int> builtRange(int count, int scroll, qreal viewport, qreal margin = kBuildMargin);
}  // namespace strip

// The dot of a pet with a running companion: none, grey or green.
enum class StatusDot { none, secondary, green };
StatusDot statusDot(const Phases& phases, int64_t pet);

class IndexTile : public QAbstractButton, public design::AccessibleControl {
  Q_OBJECT

 public:
  IndexTile(const engine_bridge::DesktopPet& pet, QWidget* parent = nullptr);

  void setState(bool centred, StatusDot dot, std::optional<companions::CompanionPhase> phase);
  int64_t petId() const { return id_; }
  bool centred() const { return centred_; }
  StatusDot dot() const { return dot_; }
  DesktopPetPortrait* portrait() const { return portrait_; }

  QString accessibleText() const override;
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  bool accessibleSelected() const override { return centred_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int64_t id_;
  QString name_;
  bool centred_ = false;
  StatusDot dot_ = StatusDot::none;
  std::optional<companions::CompanionPhase> phase_;
  DesktopPetPortrait* portrait_;
  QWidget* dotView_;
};

class CarouselIndexStrip : public QScrollArea {
  Q_OBJECT

 public:
  using Choose = std::function<void(int64_t)>;

  explicit CarouselIndexStrip(Choose choose, QWidget* parent = nullptr);

  // The inputs; a change of the centred pet scrolls to it.
  void setState(Pets pets, int64_t centred, const Phases& phases);

  // The built thumbnails, by index in the pets.
  const std::map<int, IndexTile*>& tiles() const { return tiles_; }
  IndexTile* tile(int64_t pet) const;
  int64_t centredId() const { return centred_; }
  // The scroll position it is heading to.
  int scrollTarget() const { return target_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // A mouse wheel without a sideways axis scrolls the strip sideways, if
  // it has anything to scroll.
  void wheelEvent(QWheelEvent* event) override;

 private:
  void build();
  void scrollToCentred();
  int tileHeight() const;

  Choose choose_;
  Pets pets_;
  int64_t centred_ = 0;
  bool hasCentred_ = false;
  Phases phases_;
  QWidget* content_;
  std::map<int, IndexTile*> tiles_;
  QPointer<QVariantAnimation> scroll_;
  int target_ = 0;
};

}  // namespace main_window
