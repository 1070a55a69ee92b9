/*
 * Paints a segmented picker in two layers: the control draws the track and the hairlines, and its
 * child segments draw their plate, focus ring and title over them. An exclusive button group holds
 * the choice, and the segments and the track both read it back through isChecked(). A change of
 * choice therefore has to repaint the track as well as the buttons.
 */
#include "design/controls/segmented_control.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/ui_environment.h"

namespace design {
namespace {

constexpr qreal kPad = 12;

QColor plateColor(const QWidget& widget) {
  return UiEnvironment(widget).colorScheme() == ColorScheme::dark ? withOpacity(Qt::white, 0.2)
                                                                  : QColor(Qt::white);
}

}  // namespace

KelboSegment::KelboSegment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
  installControlAccessibility();
  setText(title);
  setCheckable(true);
  setFont(KelboTypography::label());
  // Tab reaches a segment, but a click chooses it without moving the keyboard focus.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize KelboSegment::sizeHint() const {
  const qreal title = QFontMetricsF(font()).horizontalAdvance(text());
  return {static_cast<int>(std::ceil(title + 2 * kPad)),
          static_cast<int>(controlHeight(ControlSize::regular))};
}

// Only the padding is kept as the least width, since a title too long for its segment is elided
// when painted.
QSize KelboSegment::minimumSizeHint() const {
  return {static_cast<int>(2 * kPad), sizeHint().height()};
}

void KelboSegment::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF face =
      QRectF(rect()).adjusted(KelboSegmentedControl::kInset, KelboSegmentedControl::kInset,
                              -KelboSegmentedControl::kInset, -KelboSegmentedControl::kInset);
  const QColor primary = primaryColor(palette());
  // The track's radius less the inset, 7 - 2 = 5, keeps the plate's corners parallel to the
  // track's.
  const qreal radius = KelboSegmentedControl::kRadius - KelboSegmentedControl::kInset;
  // The chosen state comes first, so pressing the chosen segment leaves its plate as it is.
  if (isChecked()) {
    painter.setPen(QPen(withOpacity(primary, 0.12), 0.5));
    painter.setBrush(plateColor(*this));
    painter.drawRoundedRect(face, radius, radius);
  } else if (isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(primary, 0.06));
    painter.drawRoundedRect(face, radius, radius);
  }
  // The ring shows focus that came from the keyboard.
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // Moved in by half the pen's width of 2, so that the ring stays within the face.
    painter.drawRoundedRect(face.adjusted(1, 1, -1, -1), radius, radius);
  }
  painter.setPen(isEnabled() ? primary : tertiaryColor(palette()));
  painter.setFont(font());
  // Leaves 6 free on both sides. At its hinted width of title + 24 the face is title + 20 wide and
  // the text may take title + 8, so the title shows whole.
  const QString title =
      QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, face.width() - kPad);
  painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, title);
}

KelboSegmentedControl::KelboSegmentedControl(QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)), row_(new QHBoxLayout(this)) {
  group_->setExclusive(true);
  row_->setContentsMargins(0, 0, 0, 0);
  // Segments touch, so the left edge of one is also the boundary where paintEvent() draws a
  // hairline.
  row_->setSpacing(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The buttons repaint themselves when toggled, but the hairlines belong to this widget and
  // depend on which segment is chosen.
  connect(group_, &QButtonGroup::buttonToggled, this, [this] { update(); });
}

// The new segment is a child of the control, which owns it. It starts unchecked, so nothing is
// chosen until a click, a key or the owner checks one.
KelboSegment* KelboSegmentedControl::addSegment(const QString& title, int id) {
  auto* segment = new KelboSegment(title, this);
  group_->addButton(segment, id);
  // Equal segments: each stretches alike, whatever its title.
  row_->addWidget(segment, 1);
  return segment;
}

// Null when no segment has this id.
QAbstractButton* KelboSegmentedControl::segment(int id) const { return group_->button(id); }

void KelboSegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(primaryColor(palette()), 0.06));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  // Hairlines between two segments neither of which is chosen.
  const QList<QAbstractButton*> segments = group_->buttons();
  painter.setPen(QPen(withOpacity(primaryColor(palette()), 0.12), 1));
  // Starts at 1 because a line needs a neighbour on its left; with none or one segment nothing is
  // drawn. Of three segments with the first chosen, only the line between the second and third
  // remains.
  for (qsizetype index = 1; index < segments.size(); ++index) {
    if (segments[index - 1]->isChecked() || segments[index]->isChecked()) continue;
    const qreal x = segments[index]->geometry().left();
    painter.drawLine(QPointF(x, height() * 0.25), QPointF(x, height() * 0.75));
  }
}

}  // namespace design
