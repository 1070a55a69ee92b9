// The pet carousel of the home page: a deck of at most three cards (the
// centred pet and one neighbour on each side), the neighbours scaled down,
// turned away in perspective and pushed to the sides, and under it, for two
// pets or more, the index strip of every pet.
//
// The carousel keeps no selection: the centred pet is the selected one, or
// the first when none is selected. Every way of moving the deck (a card's
// click, a drag, the arrow keys, the deck's accessibility increase and
// decrease actions, a click in the strip) ends in choose(), the one way
// to the owner's `select`; the owner answers with setSelectedId().
//
// Cards are real focusable buttons, each an accessibility element named
// after its pet; the deck is one element holding them, centre first. A card
// is drawn through a graphics effect that applies its scale and tilt, and
// its drawn shape takes the clicks. Only the three cards of the window are
// ever built, whatever the number of pets.
//
// Widgets; GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QGraphicsEffect>
#include <QPixmap>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "companions/companion_phase.h"
#include "design/controls/accessible_control.h"
#include "design/controls/glass_surface.h"
#include "design/controls/hover_flag.h"
#include "design/copy_key.h"
#include "engine-bridge/desktop_pet.h"

namespace design {
class AnimatedValue;
class CompanionStatus;
class LimitedText;
}  // namespace design

namespace main_window {

class CarouselIndexStrip;
class DesktopPetPortrait;
class PetMetrics;

using Pets = std::shared_ptr<const std::vector<engine_bridge::DesktopPet>>;
using Phases = std::map<int64_t, companions::CompanionPhase>;

namespace carousel {

inline constexpr qreal kNeighbourScale = 0.82;
inline constexpr qreal kTilt = 12;
inline constexpr qreal kPerspective = 0.55;
inline constexpr qreal kDragLimit = 70;
inline constexpr qreal kDragStart = 14;
inline constexpr qreal kDragThreshold = 40;
inline constexpr qreal kNeighbourDrop = 8;
inline constexpr qreal kNeighbourOpacity = 0.88;

// How far the neighbours stand from the centre for a deck `width` wide.
qreal spread(qreal width);
// The index of the selected pet; 0 without one, or when no pet has it.
int centerIndex(const std::vector<engine_bridge::DesktopPet>& pets,
                std::optional<int64_t> selected);
// The drag translation the cards follow: its width within ±70.
qreal dragOffset(qreal width);
// The index a drag ends on, or none when it moves nothing.
std::optional<int> dragTarget(int center, int count, QPointF translation);

// Where a card stands for its (possibly animated) offset from the centre:
// 0 for the centre, ±1 for the neighbours; in between while the deck turns.
struct CardPlacement {
  qreal scale = 1;
  qreal angle = 0;  // degrees about the vertical axis
  qreal x = 0;
  qreal y = 0;
  qreal opacity = 1;
};
CardPlacement placement(qreal offset, qreal spread, qreal drag, bool reduceMotion);
// The card's drawing transform within its own rectangle of `size`: scale
// and tilt about its centre, in perspective at its larger side ÷ 0.55.
QTransform cardTransform(const CardPlacement& placement, QSizeF size);

// The fill and border opacities of a card's look.
struct CardStyle {
  qreal fill = 0;
  qreal border = 0;

  bool operator==(const CardStyle&) const = default;
};
CardStyle cardStyle(bool pressed, bool hovering, bool selected, bool increasedContrast);

}  // namespace carousel

// Draws a card through its transform and opacity; nothing for a repaint
// that opaque widgets drawn after the card hide entirely.
class CardTilt : public QGraphicsEffect {
  Q_OBJECT

 public:
  using QGraphicsEffect::QGraphicsEffect;

  void setTransform(const QTransform& transform, qreal opacity);
  const QTransform& transform() const { return transform_; }
  QRectF boundingRectFor(const QRectF& rect) const override;

 protected:
  void draw(QPainter* painter) override;

 private:
  QTransform transform_;
  qreal opacity_ = 1;
};

class PetCarouselCard : public QAbstractButton, public design::AccessibleControl {
  Q_OBJECT

 public:
  PetCarouselCard(const engine_bridge::DesktopPet& pet, QWidget* parent = nullptr);

  void setPet(const engine_bridge::DesktopPet& pet);
  void setState(bool previewActive, bool selected, std::optional<companions::CompanionPhase> phase);
  // Scale and tilt; identity for the centred card at rest.
  void setTilt(const carousel::CardPlacement& placement);

  int64_t petId() const { return id_; }
  bool selected() const { return selected_; }
  bool hovering() const { return hover_.isOn(); }
  std::optional<companions::CompanionPhase> phase() const { return phase_; }
  carousel::CardStyle style() const;
  // What clicks take, in the card's coordinates.
  QPolygonF drawnShape() const;
  const QTransform& drawTransform() const { return transform_; }
  DesktopPetPortrait* portrait() const { return portrait_; }
  design::CompanionStatus* badge() const { return badge_; }

  QString accessibleText() const override;
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  bool accessibleSelected() const override { return selected_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString text(design::CopyKey key) const;
  // Repaints `area` of the card where the card is drawn. A child repaints
  // only its own rectangle, untilted, where a tilted card does not stand:
  // what changes in a tilted card is repainted through the card.
  void redraw(const QRect& area);

  // What the card's surface shows: it is drawn again only when this
  // changes, not at each frame of the deck's turn and fades.
  struct SurfaceKey {
    QSize size;
    qreal scale = 0;
    design::GlassLook look;
    carousel::CardStyle style;
    qint64 palette = 0;

    bool operator==(const SurfaceKey&) const = default;
  };
  void paintSurface(QPainter& painter, const SurfaceKey& key) const;

  int64_t id_ = 0;
  QString name_;
  int64_t mood_ = 0;
  int64_t health_ = 0;
  bool selected_ = false;
  std::optional<companions::CompanionPhase> phase_;
  design::HoverFlag hover_{design::HoverFlag::Policy::activeOnly};
  std::optional<SurfaceKey> surfaceKey_;
  QPixmap surface_;
  QTransform transform_;
  CardTilt* tilt_ = nullptr;
  DesktopPetPortrait* portrait_;
  QWidget* badgePlate_;
  design::CompanionStatus* badge_ = nullptr;
  design::LimitedText* nameText_;
  design::LimitedText* breedText_;
  PetMetrics* metrics_;
};

class PetCarousel;

// The deck: the cards of the window, their drag, keys and accessibility.
class PetDeck : public QWidget {
  Q_OBJECT

 public:
  explicit PetDeck(PetCarousel& carousel, QWidget* parent = nullptr);

  // The built cards, centre first.
  std::vector<PetCarouselCard*> cards() const;
  PetCarouselCard* card(int64_t pet) const;
  qreal dragOffset() const { return drag_; }
  // The accessibility increase (+1) and decrease (-1) actions.
  void adjust(int step);

  QSize sizeHint() const override;
  // A card wide: a narrower page scrolls sideways to the whole card.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class PetCarousel;
  struct Slot {
    PetCarouselCard* card;
    design::AnimatedValue* offset;
  };

  // Builds the cards around the centre; a rebuild asked while one runs
  // (a card's show or hide can deliver a click at once) runs after it.
  void rebuild(bool animate);
  void layCards(bool animate);
  void place();
  void placeCard(const Slot& slot);
  bool press(QPointF global);
  bool dragTo(QPointF global);
  bool release(QPointF global);
  bool key(int key);
  int cardHeight() const;

  PetCarousel& carousel_;
  std::map<int64_t, Slot> slots_;
  bool rebuilding_ = false;
  // A rebuild asked during one, and whether it animates.
  std::optional<bool> rebuildAgain_;
  qreal drag_ = 0;
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
};

class PetCarousel : public QWidget {
  Q_OBJECT

 public:
  using Select = std::function<void(int64_t)>;

  PetCarousel(Select select, QWidget* parent = nullptr);

  // The inputs; each is cheap to set again unchanged. setState() sets all
  // three with one rebuild.
  void setState(Pets pets, std::optional<int64_t> selected, const Phases& phases);
  void setPets(Pets pets);
  void setSelectedId(std::optional<int64_t> selected);
  void setPhases(const Phases& phases);

  const std::vector<engine_bridge::DesktopPet>& pets() const { return *pets_; }
  const Pets& sharedPets() const { return pets_; }
  std::optional<int64_t> selectedId() const { return selected_; }
  const Phases& phases() const { return phases_; }
  int centerIndex() const;
  PetDeck* deck() const { return deck_; }
  // Null for fewer than two pets.
  CarouselIndexStrip* strip() const;
  std::optional<int64_t> keyboardPetId() const { return keyboardPet_; }

  // The one way to `select`: nothing for the selected pet or an unknown
  // id.
  void choose(int64_t pet);
  // A step left (-1) or right (+1) from the keys; focus follows it.
  void move(int step);

 private:
  void refresh(bool animate);

  Select select_;
  Pets pets_;
  std::optional<int64_t> selected_;
  Phases phases_;
  std::optional<int64_t> keyboardPet_;
  PetDeck* deck_;
  CarouselIndexStrip* strip_;
};

}  // namespace main_window
