/*
 * Shows a sideways row of pet thumbnails, creating widgets only for those near the viewport.
 * setState stores the inputs, resets the content when the list changes, runs build and then
 * scrolls if the centred pet moved. Build also runs on each change of the scroll bar's value and
 * on resize, so wheel, animation and direct jumps all create and drop tiles by the same path.
 * Pixel geometry lives in the `strip` functions, which keep no state.
 */
#include "main-window/carousel_index_strip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "design/brand.h"
#include "design/controls/limited_text.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/motion.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/companion_phase_title.h"
#include "main-window/pet_portrait.h"

namespace main_window {

using engine_bridge::DesktopPet;
namespace KelboLayout = design::KelboLayout;

namespace strip {

// Half a gap lies at each end: with 5 pets the width is 350, the first tile starts at 4 and the
// last ends at 4 + 280 + 62 = 346.
qreal naturalWidth(int count) { return kPitch * count; }

qreal tileLeft(int index) { return kPadding + index * kPitch; }

int centringScroll(int index, qreal viewport, int maximum) {
  const qreal centre = tileLeft(index) + kTileWidth / 2;
  // For index 10 in a viewport of 300, the centre is 4 + 700 + 31 = 735, so the scroll is 735 -
  // 150 = 585. A negative maximum is raised to 0 because std::clamp needs ordered bounds.
  return std::clamp(static_cast<int>(std::lround(centre - viewport / 2)), 0, std::max(maximum, 0));
}

std::pair<int, int> builtRange(int count, int scroll, qreal viewport, qreal margin) {
  if (count <= 0) return {0, -1};
  const qreal from = scroll - margin - kPadding;
  const qreal to = scroll + viewport + margin;
  // The first tile whose right edge lies past the left bound, and below it the last whose left
  // edge is within the right bound. For 1000 pets, scroll 35000, viewport 600 and margin 280,
  // `from` is 34716 and `to` is 35880, which gives 496 and 512.
  const int first = std::max(0, static_cast<int>(std::floor((from - kTileWidth) / kPitch)) + 1);
  const int last = std::min(count - 1, static_cast<int>(std::floor((to - kPadding) / kPitch)));
  return {first, last};
}

}  // namespace strip

namespace {

qreal captionHeight() { return QFontMetricsF(design::KelboTypography::caption()).lineSpacing(); }

// The status dot, ringed in the window's colour against the portrait.
class DotView : public QWidget {
 public:
  explicit DotView(QWidget* parent) : QWidget(parent) {
    // Lets a click on the dot reach the tile beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = static_cast<int>(strip::kDotSide + 2 * strip::kDotRing);
    resize(side, side);
  }
  void setDot(StatusDot dot) {
    dot_ = dot;
    setVisible(dot != StatusDot::none);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The full disc, 11 across, is painted first; the dot of 7 painted over it leaves a ring 2
    // wide.
    painter.setBrush(design::Brand::canvas(palette()));
    painter.drawEllipse(QRectF(rect()));
    painter.setBrush(dot_ == StatusDot::green
                         ? design::systemGreen(design::UiEnvironment(*this).colorScheme())
                         : design::secondaryColor(palette()));
    painter.drawEllipse(QRectF(rect()).adjusted(strip::kDotRing, strip::kDotRing, -strip::kDotRing,
                                                -strip::kDotRing));
  }

 private:
  StatusDot dot_ = StatusDot::none;
};

}  // namespace

// A pet missing from `phases` has no dot. Each phase other than playing, such as paused or failed,
// gives the secondary one.
StatusDot statusDot(const Phases& phases, int64_t pet) {
  const auto found = phases.find(pet);
  if (found == phases.end()) return StatusDot::none;
  return found->second == companions::CompanionPhase::playing ? StatusDot::green
                                                              : StatusDot::secondary;
}

IndexTile::IndexTile(const DesktopPet& pet, QWidget* parent)
    : QAbstractButton(parent),
      id_(pet.character_id),
      name_(design::capped(pet.name)),
      portrait_(new DesktopPetPortrait(pet, true, false, this)),
      dotView_(new DotView(this)) {
  design::installControlAccessibility();
  setObjectName(QStringLiteral("pets.index.%1").arg(id_));
  setToolTip(name_);
  setCursor(Qt::PointingHandCursor);
  // Tab can reach the tile, but a click does not take focus to it.
  setFocusPolicy(Qt::TabFocus);
  const QSize size = sizeHint();
  resize(size);
  const int side = static_cast<int>(strip::kPortraitSide);
  portrait_->setGeometry((size.width() - side) / 2, 6, side, side);
  // QRect's right() and bottom() are one less than the true edge, hence the + 1. The portrait
  // covers x 11 to 50, so the dot, 11 wide, starts at 40 and ends flush with it.
  dotView_->move(portrait_->geometry().right() + 1 - dotView_->width(),
                 portrait_->geometry().bottom() + 1 - dotView_->height());
  dotView_->hide();
}

void IndexTile::setState(bool centred, StatusDot dot,
                         std::optional<companions::CompanionPhase> phase) {
  centred_ = centred;
  dot_ = dot;
  phase_ = phase;
  static_cast<DotView*>(dotView_)->setDot(dot);
  dotView_->raise();
  update();
}

// Gives the name alone without a phase, otherwise the name and the phase title. If no strings are
// installed, the title's raw key stands in for it.
QString IndexTile::accessibleText() const {
  if (!phase_) return name_;
  const auto key = titleKey(*phase_);
  if (design::AppLocalization* strings = design::UiEnvironment(*this).strings()) {
    return name_ + QStringLiteral(", ") + strings->text(key);
  }
  const auto raw = design::rawValue(key);
  return name_ + QStringLiteral(", ") + QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
}

// Must add up to the same height as CarouselIndexStrip::tileHeight, which sizes the content that
// holds the tiles.
QSize IndexTile::sizeHint() const {
  const qreal height = 6 + strip::kPortraitSide + KelboLayout::smallGap + captionHeight() + 6;
  return {static_cast<int>(strip::kTileWidth), static_cast<int>(std::ceil(height))};
}

void IndexTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor primary = design::primaryColor(palette());
  if (centred_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(design::withOpacity(primary, 0.055));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
  painter.setFont(design::KelboTypography::caption());
  painter.setPen(centred_ ? primary : design::secondaryColor(palette()));
  const QFontMetricsF metrics(painter.font());
  const QRectF line(0, 6 + strip::kPortraitSide + KelboLayout::smallGap, width(),
                    metrics.lineSpacing());
  painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(name_, Qt::ElideRight, width()));
}

CarouselIndexStrip::CarouselIndexStrip(Choose choose, QWidget* parent)
    : QScrollArea(parent), choose_(std::move(choose)), content_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The content keeps the width that setState gives it. If the scroll area resized it to the
  // viewport, there would be nothing to scroll.
  setWidgetResizable(false);
  setWidget(content_);
  viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &CarouselIndexStrip::build);
}

int CarouselIndexStrip::tileHeight() const {
  return static_cast<int>(
      std::ceil(6 + strip::kPortraitSide + KelboLayout::smallGap + captionHeight() + 6));
}

QSize CarouselIndexStrip::sizeHint() const {
  const int count = pets_ ? static_cast<int>(pets_->size()) : 0;
  return {static_cast<int>(strip::naturalWidth(count)), tileHeight()};
}

// A minimum width of 0 lets a layout make the strip narrower than its content, which is when it
// scrolls.
QSize CarouselIndexStrip::minimumSizeHint() const { return {0, tileHeight()}; }

void CarouselIndexStrip::setState(Pets pets, int64_t centred, const Phases& phases) {
  const bool newPets = pets != pets_;
  // Compared before centred_ is overwritten below. The first call does not count as a move, so it
  // does not scroll.
  const bool moved = hasCentred_ && centred != centred_;
  pets_ = std::move(pets);
  centred_ = centred;
  hasCentred_ = true;
  phases_ = phases;
  if (newPets) {
    // Tiles are rebuilt from the new list.
    for (auto& [index, tile] : tiles_) {
      // Deletion waits for the event loop, so without hiding them the old tiles would stay visible
      // among the new ones.
      tile->hide();
      tile->deleteLater();
    }
    tiles_.clear();
    const int count = static_cast<int>(pets_->size());
    setMaximumWidth(static_cast<int>(strip::naturalWidth(count)));
    content_->resize(static_cast<int>(strip::naturalWidth(count)), tileHeight());
    setFixedHeight(tileHeight());
    updateGeometry();
  }
  // Runs even for an unchanged list, because it also hands the new centred pet and phases to the
  // existing tiles. Scrolling comes last, since its limit depends on the content width set above.
  build();
  if (moved) scrollToCentred();
}

// Null for a pet that is too far from the viewport to have a tile, as well as for an unknown one.
IndexTile* CarouselIndexStrip::tile(int64_t pet) const {
  for (const auto& [index, tile] : tiles_) {
    if (tile->petId() == pet) return tile;
  }
  return nullptr;
}

void CarouselIndexStrip::build() {
  if (!pets_) return;
  const int count = static_cast<int>(pets_->size());
  const int scroll = horizontalScrollBar()->value();
  const auto [first, last] = strip::builtRange(count, scroll, viewport()->width());
  const auto [keptFirst, keptLast] =
      strip::builtRange(count, scroll, viewport()->width(), 2 * strip::kBuildMargin);
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    if (it->first < keptFirst || it->first > keptLast) {
      // The tile may be the one whose click is being handled.
      it->second->hide();
      it->second->deleteLater();
      it = tiles_.erase(it);
    } else {
      ++it;
    }
  }
  // Tiles kept in the outer margin are not updated here. They are off screen, and the build that
  // runs as they come nearer refreshes them before they show.
  for (int index = first; index <= last; ++index) {
    const DesktopPet& pet = (*pets_)[static_cast<size_t>(index)];
    // Indexing the map inserts a null entry for a missing tile, and the reference lets the new
    // tile be stored in it.
    IndexTile*& tile = tiles_[index];
    if (!tile) {
      tile = new IndexTile(pet, content_);
      tile->move(static_cast<int>(strip::tileLeft(index)), 0);
      connect(tile, &QAbstractButton::clicked, this,
              [this, id = pet.character_id] { choose_(id); });
      // A child added to a parent that is already visible stays hidden until it is shown.
      tile->show();
    }
    const auto phase = phases_.find(pet.character_id);
    tile->setState(pet.character_id == centred_, statusDot(phases_, pet.character_id),
                   phase == phases_.end() ? std::nullopt : std::optional(phase->second));
  }
}

void CarouselIndexStrip::scrollToCentred() {
  const auto found = std::find_if(pets_->begin(), pets_->end(), [this](const DesktopPet& pet) {
    return pet.character_id == centred_;
  });
  if (found == pets_->end()) return;
  QScrollBar* bar = horizontalScrollBar();
  target_ = strip::centringScroll(static_cast<int>(found - pets_->begin()), viewport()->width(),
                                  bar->maximum());
  // A running animation would keep writing its own values to the bar and undo the new target. It
  // deletes itself when stopped, and the QPointer then clears.
  if (scroll_) scroll_->stop();
  const auto motion = design::KelboMotion::carousel(design::UiEnvironment(*this).reduceMotion());
  // A jump of more than a couple of viewports is not animated: the tiles
  // it would sweep past would each be built and start a poster load.
  const bool far = std::abs(bar->value() - target_) > 2 * viewport()->width();
  if (!motion || far || bar->value() == target_) {
    bar->setValue(target_);
    return;
  }
  auto* animation = new QVariantAnimation(this);
  motion->applyTo(*animation);
  animation->setStartValue(bar->value());
  animation->setEndValue(target_);
  // Each value moves the bar, whose valueChanged runs build, so tiles appear along the way.
  connect(animation, &QVariantAnimation::valueChanged, bar,
          [bar](const QVariant& value) { bar->setValue(value.toInt()); });
  scroll_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void CarouselIndexStrip::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  QScrollBar* bar = horizontalScrollBar();
  // A strip that shows every pet leaves the wheel to the page.
  if (delta.x() != 0 || delta.y() == 0 || bar->maximum() == 0) {
    return QScrollArea::wheelEvent(event);
  }
  // One wheel notch is 120 units, so it moves three single steps. Turning the wheel down gives a
  // negative delta and scrolls to the right.
  bar->setValue(bar->value() - delta.y() * bar->singleStep() / 40);
  event->accept();
}

void CarouselIndexStrip::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // A wider viewport can reveal new tiles without changing the scroll value, so the scroll bar's
  // signal is not enough.
  build();
}

}  // namespace main_window
