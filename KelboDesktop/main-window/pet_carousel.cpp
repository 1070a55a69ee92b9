/*
 * Shows the selected pet as a front card with its neighbours tilted behind it, and lets the user
 * change the selection by click, drag, arrow key, index strip or accessibility action. Each of
 * these ends in PetCarousel::choose, which only reports the wish through the select callback; the
 * cards change when the owner hands back new state through the setters. The setters lead to
 * refresh, and from there to the deck, which keeps one slot per shown pet and animates its offset
 * from the centre. The pure functions in the carousel namespace turn offset, width and drag into
 * position, tilt and opacity.
 */
#include "main-window/pet_carousel.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "design/controls/animated_value.h"
#include "design/controls/glass_surface.h"
#include "design/controls/limited_text.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/carousel_index_strip.h"
#include "main-window/companion_phase_title.h"
#include "main-window/companion_status.h"
#include "main-window/pet_metrics.h"
#include "main-window/pet_portrait.h"

namespace main_window {

using design::LimitedText;
using engine_bridge::DesktopPet;
namespace KelboLayout = design::KelboLayout;

namespace carousel {

// Distance between the middle of the centre card and that of a neighbour. Unclamped, it leaves 14
// between the deck's edge and the outer edge of a scaled, untilted neighbour. In a narrow deck it
// falls to 0, so the neighbours sit straight behind the centre card, and in a wide one it stops at
// 184.
qreal spread(qreal width) {
  return std::min(std::max((width - KelboLayout::petCardWidth * kNeighbourScale) * 0.5 - 14, 0.0),
                  184.0);
}

// No selection and a selection that is not in the list both give 0. So does an empty list, so
// callers must check for pets before they index with the result.
int centerIndex(const std::vector<DesktopPet>& pets, std::optional<int64_t> selected) {
  if (!selected) return 0;
  const auto found = std::find_if(pets.begin(), pets.end(), [&](const DesktopPet& pet) {
    return pet.character_id == *selected;
  });
  return found == pets.end() ? 0 : static_cast<int>(found - pets.begin());
}

qreal dragOffset(qreal width) { return std::clamp(width, -kDragLimit, kDragLimit); }

// Takes the full pointer translation, not the limited one used for drawing. The move must be more
// horizontal than vertical and longer than the threshold; equality on either count is no swipe. A
// drag to the left goes to the next pet. At the first of three pets a drag to the right gives -1,
// is clamped to 0, equals the centre and so yields nothing.
std::optional<int> dragTarget(int center, int count, QPointF translation) {
  if (count == 0) return std::nullopt;
  const qreal dx = translation.x();
  if (std::abs(dx) <= std::abs(translation.y()) || std::abs(dx) <= kDragThreshold) {
    return std::nullopt;
  }
  const int target = std::clamp(dx < 0 ? center + 1 : center - 1, 0, count - 1);
  if (target == center) return std::nullopt;
  return target;
}

// The offset counts places from the centre and may be fractional during an animation. Scale, tilt
// and drop reach their neighbour values at a distance of 1 and stay there, while x goes on
// growing. Opacity fades further: at 1.5 it is half of the neighbour opacity, and at 2 it is 0.
CardPlacement placement(qreal offset, qreal spread, qreal drag, bool reduceMotion) {
  const qreal distance = std::abs(offset);
  const qreal near = std::min<qreal>(distance, 1);
  CardPlacement placed;
  placed.scale = 1 - (1 - kNeighbourScale) * near;
  placed.angle = reduceMotion ? 0 : -kTilt * std::clamp<qreal>(offset, -1, 1);
  // The cards follow a drag only in part, the centre one more than its neighbours: a drag of 50
  // moves the centre card by 10 and a neighbour by 5. With reduced motion they do not follow it at
  // all.
  placed.x = spread * offset + (reduceMotion ? 0 : drag * (0.2 - 0.1 * near));
  placed.y = kNeighbourDrop * near;
  // A card beyond the neighbours is entering or leaving: it fades out on
  // its way to the next place.
  placed.opacity = (1 - (1 - kNeighbourOpacity) * near) * std::clamp<qreal>(2 - distance, 0, 1);
  return placed;
}

// QTransform applies the latest call first, so the steps run in reverse of how they read: a point
// is moved so that the card's middle is the origin, tilted, scaled and moved back. Without the two
// translations the card would turn and shrink about its top left corner.
QTransform cardTransform(const CardPlacement& placement, QSizeF size) {
  const QPointF centre(size.width() / 2, size.height() / 2);
  QTransform transform;
  transform.translate(centre.x(), centre.y());
  transform.scale(placement.scale, placement.scale);
  // rotate(angle, Qt::YAxis, distance), which Qt 6.4 lacks (it fixes the
  // distance at 1024): the card's larger side ÷ 0.55 gives the depth of a
  // perspective of 0.55. Qt's y axis points down, so the sense flips.
  const qreal distance = std::max(size.width(), size.height()) / kPerspective;
  const qreal radians = -placement.angle * M_PI / 180;
  // The third value makes the divisor depend on x, which gives the perspective. For a small
  // positive angle it is positive, so points right of the middle are divided by more than 1 and
  // that side recedes.
  const QTransform tilt(std::cos(radians), 0, -std::sin(radians) / distance, 0, 1, 0, 0, 0, 1);
  transform = tilt * transform;
  transform.translate(-centre.x(), -centre.y());
  return transform;
}

// The values are opacities of the primary colour, and 0 means that the layer is not drawn. Pressed
// wins over hovering for the fill. For the border increased contrast wins over selection, and
// selection over hovering, so a selected card keeps 0.1 when hovered.
CardStyle cardStyle(bool pressed, bool hovering, bool selected, bool increasedContrast) {
  CardStyle style;
  style.fill = pressed ? 0.05 : hovering ? 0.02 : 0;
  style.border = increasedContrast ? 0.3 : selected ? 0.1 : hovering ? 0.08 : 0;
  return style;
}

}  // namespace carousel

namespace {

QPainterPath cardPath(QSizeF size) {
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(0, 0), size), KelboLayout::cardRadius,
                      KelboLayout::cardRadius);
  return path;
}

// The phase badge's capsule over the portrait.
class BadgePlate : public QWidget {
 public:
  explicit BadgePlate(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.5 wide pen falls outside the path, so the inset of 0.25 keeps the whole line
    // within the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const qreal radius = capsule.height() / 2;
    painter.setPen(QPen(design::withOpacity(design::primaryColor(palette()), 0.06), 0.5));
    painter.setBrush(design::thinMaterial(palette()));
    painter.drawRoundedRect(capsule, radius, radius);
  }
};

// The deck reads as one element holding its cards, centre first, with the
// increase and decrease actions of an adjustable control.
class DeckInterface : public QAccessibleWidget {
 public:
  explicit DeckInterface(PetDeck* deck) : QAccessibleWidget(deck, QAccessible::Grouping) {}

  PetDeck* deck() const { return static_cast<PetDeck*>(widget()); }

  // Count, child and index all come from a fresh PetDeck::cards() call, so an index holds only
  // until the selection moves: child 0 is the card whose target is nearest the centre.
  int childCount() const override { return static_cast<int>(deck()->cards().size()); }
  QAccessibleInterface* child(int index) const override {
    const auto cards = deck()->cards();
    if (index < 0 || index >= static_cast<int>(cards.size())) return nullptr;
    return QAccessible::queryAccessibleInterface(cards[static_cast<size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto cards = deck()->cards();
    for (size_t index = 0; index < cards.size(); ++index) {
      if (child && child->object() == cards[index]) return static_cast<int>(index);
    }
    return -1;
  }

  QStringList actionNames() const override {
    return {QAccessibleActionInterface::increaseAction(),
            QAccessibleActionInterface::decreaseAction()};
  }
  void doAction(const QString& name) override {
    if (name == QAccessibleActionInterface::increaseAction()) deck()->adjust(1);
    if (name == QAccessibleActionInterface::decreaseAction()) deck()->adjust(-1);
  }
};

QAccessibleInterface* deckFactory(const QString&, QObject* object) {
  if (auto* deck = qobject_cast<PetDeck*>(object)) return new DeckInterface(deck);
  return nullptr;
}

// The static local runs the lambda once per process, so creating more decks does not register the
// factory again.
void installDeckAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&deckFactory);
    return true;
  }();
  (void)installed;
}

QString nameOf(const DesktopPet& pet) { return design::capped(pet.name); }

// What opaque widgets drawn after `card` (its later siblings and their
// children) hide of it, in the card's coordinates.
QRegion hiddenAbove(const QWidget& card) {
  const QWidget* parent = card.parentWidget();
  if (!parent) return {};
  QRegion hidden;
  const QObjectList& siblings = parent->children();
  // The child list is also the stacking order, and raise() moves a widget to its end. Starting
  // after the card's own index therefore visits just the siblings drawn above it.
  for (auto i = siblings.indexOf(&card) + 1; i < siblings.size(); ++i) {
    auto* sibling = qobject_cast<QWidget*>(siblings.at(i));
    if (!sibling || !sibling->isVisible()) continue;
    auto widgets = sibling->findChildren<QWidget*>();
    widgets.append(sibling);
    for (const QWidget* widget : widgets) {
      if (!widget->isVisible() || !widget->testAttribute(Qt::WA_OpaquePaintEvent)) continue;
      // The visible region is in the widget's own coordinates. It is gathered in those of the
      // parent and shifted into the card's once, at the end.
      hidden += widget->visibleRegion().translated(widget->mapTo(parent, QPoint()));
    }
  }
  return hidden.translated(-card.pos());
}

}  // namespace

void CardTilt::setTransform(const QTransform& transform, qreal opacity) {
  // Placement runs for each animation step and layout pass, so an unchanged tilt must not cause a
  // repaint.
  if (transform == transform_ && opacity == opacity_) return;
  transform_ = transform;
  opacity_ = opacity;
  // boundingRectFor reads transform_, so the new value has to be stored before the framework is
  // told that the bounds have changed.
  updateBoundingRect();
  update();
}

// The effect may paint only inside this rectangle. It spans the four mapped corners, since a
// tilted card is no longer a rectangle.
QRectF CardTilt::boundingRectFor(const QRectF& rect) const {
  return transform_.map(QPolygonF(rect)).boundingRect();
}

void CardTilt::draw(QPainter* painter) {
  // A repaint wholly under an opaque picture above (the front card's movie,
  // at each of its frames) would render the whole card again for nothing.
  if (const auto* card = qobject_cast<const QWidget*>(parent())) {
    // The system clip is in device coordinates, so it is mapped back before the hidden region is
    // taken away. An empty clip means that nothing restricts the painting, and the card is then
    // drawn.
    const QRegion clip = painter->paintEngine()->systemClip();
    if (!clip.isEmpty() &&
        (painter->deviceTransform().inverted().map(clip) - hiddenAbove(*card)).isEmpty()) {
      return;
    }
  }
  QPoint offset;
  // The pixmap is asked for in logical coordinates because the tilt is applied by the painter
  // afterwards. The offset says where its top left corner belongs.
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setOpacity(painter->opacity() * opacity_);
  // Passing true combines the tilt with the painter's present transform, which already holds the
  // card's place in the window; replacing that would draw the card elsewhere.
  painter->setWorldTransform(transform_, true);
  painter->drawPixmap(offset, pixmap);
  painter->restore();
}

// Portrait, texts and metrics sit in the column layout. The badge plate is left out of it, as it
// overlaps the portrait, and setState places it by hand.
PetCarouselCard::PetCarouselCard(const DesktopPet& pet, QWidget* parent)
    : QAbstractButton(parent),
      portrait_(new DesktopPetPortrait(pet, false, false, this)),
      badgePlate_(new BadgePlate(this)),
      nameText_(
          new LimitedText(design::KelboTypography::petName(), 1, LimitedText::Tone::primary, this)),
      breedText_(new LimitedText(design::KelboTypography::supporting(), 1,
                                 LimitedText::Tone::secondary, this)),
      metrics_(new PetMetrics(pet, this)) {
  design::installControlAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  const int gap = static_cast<int>(KelboLayout::elementGap);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(gap, gap, gap, gap);
  column->setSpacing(gap);
  portrait_->setFixedHeight(static_cast<int>(KelboLayout::petPortraitHeight));
  column->addWidget(portrait_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(static_cast<int>(KelboLayout::smallGap));
  texts->addWidget(nameText_);
  texts->addWidget(breedText_);
  column->addLayout(texts);
  column->addWidget(metrics_);
  badgePlate_->hide();
  // The two text labels are created empty, so this call is what gives them their first content.
  setPet(pet);
}

// Also refreshes a card that stays in the deck when the pets change. Tilt, selection and phase are
// left alone. Name, mood and health are copied because accessibleText builds its label from them
// later.
void PetCarouselCard::setPet(const DesktopPet& pet) {
  id_ = pet.character_id;
  name_ = nameOf(pet);
  mood_ = pet.mood_value;
  health_ = pet.health_value;
  setObjectName(QStringLiteral("pets.select.%1").arg(id_));
  portrait_->setPet(pet);
  nameText_->setText(name_);
  breedText_->setText(design::capped(pet.breed_name));
  metrics_->setPet(pet);
}

// May be called repeatedly with the same values; resizeEvent does so to put the badge back at the
// portrait's corner after the layout has moved.
void PetCarouselCard::setState(bool previewActive, bool selected,
                               std::optional<companions::CompanionPhase> phase) {
  portrait_->setActive(previewActive);
  if (selected != selected_) {
    selected_ = selected;
    update();
  }
  // isHidden() tells whether the plate itself was hidden, whereas isVisible() would also be false
  // while a parent is not yet shown.
  const QRect plateBefore = badgePlate_->isHidden() ? QRect() : badgePlate_->geometry();
  phase_ = phase;
  badgePlate_->setVisible(phase.has_value());
  if (phase) {
    // Made with its first phase, so that it does not fade in from another.
    if (!badge_) {
      badge_ = new design::CompanionStatus(*phase, badgePlate_);
      badge_->show();
      connect(badge_, &design::CompanionStatus::drawingChanged, this,
              [this] { redraw(badgePlate_->geometry()); });
    }
    badge_->setPhase(*phase);
    const QSize hint = badge_->sizeHint();
    // The badge starts at 10, 6 and the plate is 20 wider and 12 taller, which leaves equal
    // margins on opposite sides.
    badge_->setGeometry(10, 6, hint.width(), hint.height());
    badgePlate_->resize(hint + QSize(20, 12));
    // QRect's right edge is left + width - 1, hence the + 1. With a portrait at x 10, 100 wide,
    // the edge reads 109; a plate 40 wide goes to 70 and both end at 110.
    badgePlate_->move(portrait_->geometry().topRight().x() + 1 - badgePlate_->width(),
                      portrait_->geometry().top());
    badgePlate_->raise();
  }
  const QRect plateAfter = badgePlate_->isHidden() ? QRect() : badgePlate_->geometry();
  // The union covers the place the plate has left as well as its new one, so no trace of the old
  // badge stays in the tilted picture.
  if (plateAfter != plateBefore) redraw(plateBefore | plateAfter);
}

// Without a tilt this does nothing, since the child widgets then repaint by themselves.
void PetCarouselCard::redraw(const QRect& area) {
  // Through its effect the card's own repaint covers the area as tilted.
  if (tilt_) update(area);
}

// Expects the card to have its final size, because the tilt turns about the middle; a card without
// a size yet uses its hint. The effect exists only while it changes something, so the front card
// at rest is painted directly.
void PetCarouselCard::setTilt(const carousel::CardPlacement& placement) {
  QSizeF size = this->size();
  if (size.isEmpty()) size = sizeHint();
  QTransform transform = carousel::cardTransform(placement, size);
  const bool plain = transform.isIdentity() && placement.opacity >= 1;
  // Kept even when the effect is dropped, as drawnShape needs the transform in both cases.
  transform_ = transform;
  if (plain) {
    if (tilt_) setGraphicsEffect(nullptr);  // deletes it
    tilt_ = nullptr;
    return;
  }
  if (!tilt_) {
    tilt_ = new CardTilt(this);
    setGraphicsEffect(tilt_);
  }
  tilt_->setTransform(transform, placement.opacity);
}

carousel::CardStyle PetCarouselCard::style() const {
  return carousel::cardStyle(isDown(), hover_.isOn(), selected_,
                             design::UiEnvironment(*this).increasedContrast());
}

// The rounded outline as it appears after the tilt, in the card's coordinates. The deck takes the
// bounds of the shadow from it.
QPolygonF PetCarouselCard::drawnShape() const {
  return transform_.map(cardPath(size())).toFillPolygon();
}

// Without a localization in the environment the key's own raw value is shown, so the result does
// not depend on strings being installed.
QString PetCarouselCard::text(design::CopyKey key) const {
  if (design::AppLocalization* strings = design::UiEnvironment(*this).strings()) {
    return strings->text(key);
  }
  const auto raw = design::rawValue(key);
  return QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
}

// Joins the parts with commas: the name, then the mood word with its value, then the health word
// with its value, and the phase title last if there is a phase.
QString PetCarouselCard::accessibleText() const {
  QString label = name_ + QStringLiteral(", ") + text(design::CopyKey::mood) + ' ' +
                  QString::number(mood_) + QStringLiteral(", ") + text(design::CopyKey::health) +
                  ' ' + QString::number(health_);
  if (phase_) label += QStringLiteral(", ") + text(titleKey(*phase_));
  return label;
}

QSize PetCarouselCard::sizeHint() const {
  return {static_cast<int>(KelboLayout::petCardWidth), layout()->sizeHint().height()};
}

bool PetCarouselCard::hitButton(const QPoint& pos) const {
  return transform_.inverted().map(cardPath(size())).contains(QPointF(pos));
}

bool PetCarouselCard::event(QEvent* event) {
  if (hover_.handle(*event, *this)) update();
  return QAbstractButton::event(event);
}

// Running the layout again may move the portrait, so the unchanged state is applied once more to
// place the badge plate anew.
void PetCarouselCard::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  setState(portrait_->active(), selected_, phase_);
}

void PetCarouselCard::paintEvent(QPaintEvent*) {
  const qreal scale = devicePixelRatioF();
  // The key holds what the surface is drawn from: size, pixel ratio, glass look, style and
  // palette. Anything new that paintSurface comes to depend on must be added here, or a tilted
  // card would go on showing the old picture.
  const SurfaceKey key{size(), scale, design::GlassLook::of(*this, false), style(),
                       palette().cacheKey()};
  if (!tilt_) {
    // At rest the card paints straight over the deck, where a picture laid
    // over it would round differently. Through its tilt the card is drawn
    // on a clear picture, where the cached surface gives the same pixels.
    QPainter painter(this);
    paintSurface(painter, key);
    return;
  }
  if (key != surfaceKey_) {
    // Rounded up so that a fractional ratio does not cut off the last row or column: a width of
    // 201 at 1.25 is 251.25 and needs 252 pixels.
    surface_ = QPixmap(QSize(static_cast<int>(std::ceil(width() * scale)),
                             static_cast<int>(std::ceil(height() * scale))));
    surface_.setDevicePixelRatio(scale);
    // A new pixmap has undefined content, and the corners outside the rounded card must stay
    // clear.
    surface_.fill(Qt::transparent);
    QPainter painter(&surface_);
    paintSurface(painter, key);
    surfaceKey_ = key;
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, surface_);
}

void PetCarouselCard::paintSurface(QPainter& painter, const SurfaceKey& key) const {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card(rect());
  design::paintGlassSurface(painter, card, key.look, palette());
  const carousel::CardStyle look = key.style;
  const QColor primary = design::primaryColor(palette());
  const qreal radius = KelboLayout::cardRadius;
  if (look.fill > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(design::withOpacity(primary, look.fill));
    painter.drawRoundedRect(card, radius, radius);
  }
  if (look.border > 0) {
    painter.setPen(QPen(design::withOpacity(primary, look.border), 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel inset keeps the one pixel line inside the card, and the radius shrinks by the
    // same amount so that the curves stay parallel.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  }
}

PetDeck::PetDeck(PetCarousel& carousel, QWidget* parent) : QWidget(parent), carousel_(carousel) {
  installDeckAccessibility();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
  // placeCard reads the reduced motion setting anew each time, so placing the cards again is
  // enough to apply a change.
  connect(&design::Accessibility::shared(), &design::Accessibility::changed, this, &PetDeck::place);
}

// Sorts by the target and not by the animated value, so the order is settled as soon as an
// animation starts. The two neighbours tie at a distance of 1; the sort is stable, so they keep
// the map's order, the lower pet id first.
std::vector<PetCarouselCard*> PetDeck::cards() const {
  std::vector<std::pair<qreal, PetCarouselCard*>> ordered;
  for (const auto& [id, slot] : slots_) {
    ordered.emplace_back(std::abs(slot.offset->target()), slot.card);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PetCarouselCard*> cards;
  for (const auto& [distance, card] : ordered) cards.push_back(card);
  return cards;
}

PetCarouselCard* PetDeck::card(int64_t pet) const {
  const auto found = slots_.find(pet);
  return found == slots_.end() ? nullptr : found->second.card;
}

// All cards share the height of one of them. The sum below it is an estimate that holds the space
// while there are no cards.
int PetDeck::cardHeight() const {
  if (!slots_.empty()) return slots_.begin()->second.card->sizeHint().height();
  return static_cast<int>(KelboLayout::petPortraitHeight + 6 * KelboLayout::elementGap + 60);
}

QSize PetDeck::sizeHint() const {
  return {static_cast<int>(KelboLayout::petCardWidth),
          cardHeight() + static_cast<int>(2 * KelboLayout::elementGap)};
}

QSize PetDeck::minimumSizeHint() const {
  return {static_cast<int>(KelboLayout::petCardWidth), sizeHint().height()};
}

// Laying the cards can lead back here, for example through an event delivered meanwhile. Such a
// call is only noted, and the loop runs once more when the present pass ends. Several noted calls
// become one pass, which is animated if any of them asked for it.
void PetDeck::rebuild(bool animate) {
  if (rebuilding_) {
    rebuildAgain_ = rebuildAgain_.value_or(false) || animate;
    return;
  }
  rebuilding_ = true;
  for (std::optional<bool> next = animate; next;
       next = std::exchange(rebuildAgain_, std::nullopt)) {
    layCards(*next);
  }
  rebuilding_ = false;
}

void PetDeck::layCards(bool animate) {
  // Held here: a click delivered meanwhile may give the carousel new pets.
  const Pets held = carousel_.sharedPets();
  const auto& pets = *held;
  const int count = static_cast<int>(pets.size());
  const int center = carousel_.centerIndex();
  const bool reduceMotion = design::UiEnvironment(*this).reduceMotion();
  // The first cards stand in their places at once.
  const auto motion =
      animate && !slots_.empty() ? design::KelboMotion::carousel(reduceMotion) : std::nullopt;

  std::map<int64_t, Slot> kept;
  // At most three cards exist at once: centre 2 of five pets gives 1, 2 and 3. At an end there is
  // just one neighbour, and with no pets the upper bound is -1, so the loop does not run.
  for (int index = std::max(center - 1, 0); index <= std::min(center + 1, count - 1); ++index) {
    const DesktopPet& pet = pets[static_cast<size_t>(index)];
    const qreal offset = index - center;
    Slot slot;
    if (auto found = slots_.find(pet.character_id); found != slots_.end()) {
      slot = found->second;
      // Taking the slot out leaves in slots_ just the cards that are no longer wanted, which are
      // removed at the end.
      slots_.erase(found);
      slot.card->setPet(pet);
    } else {
      slot.card = new PetCarouselCard(pet, this);
      slot.card->installEventFilter(this);
      connect(slot.card, &QAbstractButton::clicked, this,
              [this, id = pet.character_id] { carousel_.choose(id); });
      // A card that enters starts one place further out and fades in.
      slot.offset =
          new design::AnimatedValue(slot.card, motion && offset != 0 ? 2 * offset : offset);
      connect(slot.offset, &design::AnimatedValue::changed, slot.card, [this, card = slot.card] {
        // While layCards runs, the slot may be in neither the old map nor the new one. A change
        // signalled then is ignored, and the place() call at the end makes up for it.
        if (const auto found = slots_.find(card->petId()); found != slots_.end()) {
          placeCard(found->second);
        }
      });
      slot.card->show();
    }
    const auto phase = carousel_.phases().find(pet.character_id);
    slot.card->setState(
        offset == 0, carousel_.selectedId() && *carousel_.selectedId() == pet.character_id,
        phase == carousel_.phases().end() ? std::nullopt : std::optional(phase->second));
    slot.offset->animateTo(offset, motion);
    kept.emplace(pet.character_id, slot);
  }
  // The card whose event is being handled may be among those leaving; the
  // deck holds its new cards before any leaving one hides.
  for (auto& [id, slot] : std::exchange(slots_, std::move(kept))) {
    slot.card->hide();
    slot.card->deleteLater();
  }
  updateGeometry();
  place();
}

void PetDeck::place() {
  for (const auto& [id, slot] : slots_) placeCard(slot);
  // cards() lists the centre first, so the order is reversed: the card raised last, the centre
  // one, ends on top.
  for (auto* card : [this] {
         auto cards = this->cards();
         std::reverse(cards.begin(), cards.end());
         return cards;
       }()) {
    card->raise();
  }
  update();
}

void PetDeck::placeCard(const Slot& slot) {
  const bool reduceMotion = design::UiEnvironment(*this).reduceMotion();
  const carousel::CardPlacement placed =
      carousel::placement(slot.offset->value(), carousel::spread(width()), drag_, reduceMotion);
  const QSize size(static_cast<int>(KelboLayout::petCardWidth), cardHeight());
  const QPointF topLeft((width() - size.width()) / 2.0 + placed.x,
                        KelboLayout::elementGap + placed.y);
  // The geometry comes before the tilt, because setTilt computes from the card's size. The widget
  // keeps its full size even as a neighbour; only the effect makes it look smaller.
  slot.card->setGeometry(QRect(topLeft.toPoint(), size));
  slot.card->setTilt(placed);
  update();
}

// A parent paints before its children, so the shadows lie under all the cards. The lookup needs no
// check, as the cards come from the slots and each slot is keyed by its card's pet id.
void PetDeck::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  for (PetCarouselCard* card : cards()) {
    const auto found = slots_.find(card->petId());
    const qreal near = std::min<qreal>(std::abs(found->second.offset->value()), 1);
    const QRectF shape = card->drawnShape().boundingRect().translated(card->pos());
    // Runs from 0.07 for the centre card to 0.025 for a neighbour, along with the two measures
    // below, which go from 14 to 7 and from 7 to 3.
    const qreal opacity = 0.07 - (0.07 - 0.025) * near;
    design::paintRoundedShadow(painter, shape, KelboLayout::cardRadius,
                               QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)),
                               14 - 7 * near, 7 - 4 * near);
  }
}

// The spread depends on the deck's width, so every card needs a new place.
void PetDeck::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PetDeck::adjust(int step) {
  const auto& pets = carousel_.pets();
  if (pets.empty()) return;
  const int center = carousel_.centerIndex();
  const int target = std::clamp(center + step, 0, static_cast<int>(pets.size()) - 1);
  if (target == center) return;
  carousel_.choose(pets[static_cast<size_t>(target)].character_id);
}

// Only notes where a drag could begin. It returns false so that the card still receives the press
// and can become a click. Positions are global because the cards move under the pointer during a
// drag.
bool PetDeck::press(QPointF global) {
  pressAt_ = global;
  dragging_ = false;
  return false;
}

bool PetDeck::dragTo(QPointF global) {
  if (!pressAt_) return false;
  const QPointF translation = global - *pressAt_;
  if (!dragging_ && std::hypot(translation.x(), translation.y()) < carousel::kDragStart) {
    return false;
  }
  if (!dragging_) {
    dragging_ = true;
    // Once the movement counts as a drag, the pressed card is let go so that it neither looks
    // pressed nor ends in a click.
    for (const auto& [id, slot] : slots_) slot.card->setDown(false);
  }
  // A mostly vertical movement leaves the cards where they are, but it is still consumed, as the
  // drag has begun.
  if (std::abs(translation.x()) > std::abs(translation.y())) {
    drag_ = carousel::dragOffset(translation.x());
    place();
  }
  return true;
}

// Returns false after a mere press, so the card handles the release and emits its click. After a
// drag the release is consumed. The drag state is cleared before choose, which may bring a rebuild
// with it.
bool PetDeck::release(QPointF global) {
  if (!pressAt_) return false;
  const QPointF translation = global - *pressAt_;
  const bool wasDragging = dragging_;
  pressAt_.reset();
  dragging_ = false;
  if (!wasDragging) return false;
  drag_ = 0;
  place();
  const auto& pets = carousel_.pets();
  if (const auto target = carousel::dragTarget(carousel_.centerIndex(),
                                               static_cast<int>(pets.size()), translation)) {
    carousel_.choose(pets[static_cast<size_t>(*target)].character_id);
  }
  return true;
}

bool PetDeck::key(int key) {
  switch (key) {
    case Qt::Key_Left:
      carousel_.move(-1);
      return true;
    case Qt::Key_Right:
      carousel_.move(1);
      return true;
    // Consumed without effect, as QAbstractButton would otherwise move the focus on these keys.
    case Qt::Key_Up:
    case Qt::Key_Down:
      return true;
    default:
      return false;
  }
}

// Watches the cards, which get the mouse and key events first. Returning true keeps an event from
// the card; other keys, such as Space, pass through to the button.
bool PetDeck::eventFilter(QObject* watched, QEvent* event) {
  if (!qobject_cast<PetCarouselCard*>(watched)) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) press(mouse->globalPosition());
      return false;
    }
    case QEvent::MouseMove:
      return dragTo(static_cast<QMouseEvent*>(event)->globalPosition());
    case QEvent::MouseButtonRelease:
      return release(static_cast<QMouseEvent*>(event)->globalPosition());
    case QEvent::KeyPress:
      return key(static_cast<QKeyEvent*>(event)->key());
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void PetDeck::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) press(event->globalPosition());
  // Accepting the press makes the deck receive the moves and the release that follow, so a drag
  // can also begin beside the cards.
  event->accept();
}

void PetDeck::mouseMoveEvent(QMouseEvent* event) { dragTo(event->globalPosition()); }

void PetDeck::mouseReleaseEvent(QMouseEvent* event) { release(event->globalPosition()); }

void PetDeck::keyPressEvent(QKeyEvent* event) {
  if (!key(event->key())) QWidget::keyPressEvent(event);
}

// pets_ is never null: it starts as an empty list, and the setters replace a null pointer with
// one. The other methods dereference it without a check.
PetCarousel::PetCarousel(Select select, QWidget* parent)
    : QWidget(parent),
      select_(std::move(select)),
      pets_(std::make_shared<const std::vector<DesktopPet>>()),
      deck_(new PetDeck(*this, this)),
      strip_(new CarouselIndexStrip([this](int64_t pet) { choose(pet); }, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(static_cast<int>(KelboLayout::controlGap));
  column->addWidget(deck_);
  column->addWidget(strip_, 0, Qt::AlignHCenter);
  strip_->hide();
}

void PetCarousel::setState(Pets pets, std::optional<int64_t> selected, const Phases& phases) {
  if (!pets) pets = std::make_shared<const std::vector<DesktopPet>>();
  // Lists are compared by pointer, so a new list counts as a change even with equal content. A
  // change of phases alone refreshes without animation, as no card changes its place.
  const bool moved = pets != pets_ || selected != selected_;
  if (!moved && phases == phases_) return;
  pets_ = std::move(pets);
  selected_ = selected;
  phases_ = phases;
  refresh(moved);
}

void PetCarousel::setPets(Pets pets) {
  if (!pets) pets = std::make_shared<const std::vector<DesktopPet>>();
  if (pets == pets_) return;
  pets_ = std::move(pets);
  refresh(true);
}

void PetCarousel::setSelectedId(std::optional<int64_t> selected) {
  if (selected == selected_) return;
  selected_ = selected;
  refresh(true);
}

void PetCarousel::setPhases(const Phases& phases) {
  if (phases == phases_) return;
  phases_ = phases;
  refresh(false);
}

int PetCarousel::centerIndex() const { return carousel::centerIndex(*pets_, selected_); }

// Null while the strip is hidden, which is the case with fewer than two pets.
CarouselIndexStrip* PetCarousel::strip() const { return strip_->isHidden() ? nullptr : strip_; }

// The deck is rebuilt first, so that the focus step at the end finds the new cards.
void PetCarousel::refresh(bool animate) {
  deck_->rebuild(animate);
  const bool showStrip = pets_->size() >= 2;
  if (showStrip) {
    strip_->setState(pets_, (*pets_)[static_cast<size_t>(centerIndex())].character_id, phases_);
  }
  strip_->setVisible(showStrip);
  // Focus follows the keys only while it is in the deck.
  if (keyboardPet_ && deck_->isAncestorOf(QApplication::focusWidget())) {
    if (PetCarouselCard* card = deck_->card(*keyboardPet_)) card->setFocus(Qt::OtherFocusReason);
  }
}

// Does not change selected_ itself; the owner answers with a setter. Ids that are not in the list
// are ignored. With no selection the first pet is shown in the centre, and choosing it still
// reports it.
void PetCarousel::choose(int64_t pet) {
  if (selected_ && *selected_ == pet) return;
  const bool known = std::any_of(pets_->begin(), pets_->end(),
                                 [&](const DesktopPet& each) { return each.character_id == pet; });
  if (known && select_) select_(pet);
}

void PetCarousel::move(int step) {
  if (pets_->empty()) return;
  const int center = centerIndex();
  const int target = std::clamp(center + step, 0, static_cast<int>(pets_->size()) - 1);
  if (target == center) return;
  // Copied before choose, because the callback may replace the list it is read from.
  const int64_t id = (*pets_)[static_cast<size_t>(target)].character_id;
  choose(id);
  // Remembered so that refresh can return the focus to this pet's card if the new state arrives
  // later.
  keyboardPet_ = id;
  if (PetCarouselCard* card = deck_->card(id)) card->setFocus(Qt::OtherFocusReason);
}

}  // namespace main_window
