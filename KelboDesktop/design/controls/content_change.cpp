/*
 * Lays a canvas-coloured veil over a content widget and moves both together when a value changes.
 * setValue() decides whether there is a change and starts the animated values; each change of the
 * offset calls place(), which also runs on resize, so the two widgets always share one rectangle.
 * The veil reads its opacity from the animated value when it paints.
 */
#include "design/controls/content_change.h"

#include <QPainter>
#include <QResizeEvent>

#include <cmath>

#include "design/brand.h"
#include "design/controls/accessible_control.h"
#include "design/controls/animated_value.h"
#include "design/controls/system_colors.h"
#include "design/ui_environment.h"

namespace design {
namespace {

class Veil : public QWidget, public AccessibleControl {
 public:
  explicit Veil(QWidget* parent) : QWidget(parent) {
    installControlAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  void setOpacitySource(const AnimatedValue* opacity) { opacity_ = opacity; }

  QString accessibleText() const override { return {}; }
  QAccessible::Role accessibleRole() const override { return QAccessible::NoRole; }
  bool accessibleHidden() const override { return true; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!opacity_ || opacity_->value() <= 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(Brand::canvas(palette()), opacity_->value()));
  }

 private:
  const AnimatedValue* opacity_ = nullptr;
};

}  // namespace

KelboContentChange::KelboContentChange(QWidget* content, qreal distance, QWidget* parent)
    : QWidget(parent), content_(content), distance_(distance) {
  content->setParent(this);
  auto* veil = new Veil(this);
  veil_ = veil;
  veilOpacity_ = new AnimatedValue(veil, 0);
  veil->setOpacitySource(veilOpacity_);
  // Without an animator offset() stays 0, and a later setDistance() has no effect.
  if (distance != 0) {
    offset_ = new AnimatedValue(this, 0);
    connect(offset_, &AnimatedValue::changed, this, &KelboContentChange::place);
  }
  // The veil has to be above the content to cover it.
  veil_->raise();
}

qreal KelboContentChange::veilOpacity() const { return veilOpacity_->value(); }
qreal KelboContentChange::offset() const { return offset_ ? offset_->value() : 0; }

bool KelboContentChange::isAnimating() const {
  return veilOpacity_->isAnimating() || (offset_ && offset_->isAnimating());
}

void KelboContentChange::setValue(const QVariant& value) {
  // The first value has nothing to differ from. It is stored before the early return, so the next
  // call compares with it.
  const bool first = !value_.has_value();
  const bool changed = !first && *value_ != value;
  value_ = value;
  if (!changed) return;
  const bool reduceMotion = UiEnvironment(*this).reduceMotion();
  const auto back = ControlMotion::settle(reduceMotion);
  // Starts at the peak and runs back to 0. Under reduce motion the start is 0 as well, equal to
  // the resting value, so no flash or slide is seen.
  veilOpacity_->pulse(reduceMotion ? 0 : kVeilOpacity, 0, back);
  if (offset_) {
    offset_->pulse(reduceMotion ? 0 : distance_, 0, back);
  }
}

QSize KelboContentChange::sizeHint() const { return content_ ? content_->sizeHint() : QSize(); }
QSize KelboContentChange::minimumSizeHint() const {
  return content_ ? content_->minimumSizeHint() : QSize();
}

void KelboContentChange::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void KelboContentChange::place() {
  // Moves the rectangle without resizing it, so the content is not laid out anew during the slide.
  // Widget positions are whole numbers: an offset of 11.6 places both at 12.
  const QRect area = rect().translated(static_cast<int>(std::lround(offset())), 0);
  // The content may have been deleted elsewhere, in which case the guarded pointer is null.
  if (content_) content_->setGeometry(area);
  veil_->setGeometry(area);
}

}  // namespace design
