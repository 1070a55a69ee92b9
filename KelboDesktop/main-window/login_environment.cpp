/*
 * Connects widgets to the texts of their window and fades them in and out. FollowedStrings filters
 * its owner's events and listens to the localisation it found, and both paths end in the owner's
 * callback. OpacityFade sends each step of an animated value through apply(), which sets the
 * effect and hides the target at the end. The remaining functions handle focus, colours and
 * labels.
 */
#include "main-window/login_environment.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QWidget>

#include "design/controls/animated_value.h"
#include "design/controls/wrapped_label.h"
#include "design/motion.h"
#include "design/ui_environment.h"

namespace main_window {

using design::AppLocalization;
using design::UiEnvironment;

FollowedStrings::FollowedStrings(QWidget& owner, std::function<void()> onChange)
    : QObject(&owner), owner_(owner), onChange_(std::move(onChange)) {
  owner.installEventFilter(this);
  // Takes the strings without calling onChange: the owner is often still being constructed, as in
  // LanguagePicker, where render() would use widgets that do not exist yet.
  follow(UiEnvironment(owner).strings());
}

QString FollowedStrings::text(design::CopyKey key) const {
  return strings_ ? strings_->text(key) : QString::fromUtf8(design::rawValue(key));
}

void FollowedStrings::refresh() {
  AppLocalization* found = UiEnvironment(owner_).strings();
  // A Show event with the same localisation ends here, so it causes no needless render.
  if (found == strings_) return;
  follow(found);
  onChange_();
}

void FollowedStrings::follow(AppLocalization* strings) {
  // Otherwise the localisation left behind would go on triggering the callback.
  if (strings_) disconnect(strings_, nullptr, this, nullptr);
  strings_ = strings;
  if (!strings) return;
  connect(strings, &AppLocalization::languageChanged, this, [this] { onChange_(); });
  connect(strings, &AppLocalization::selectionChanged, this, [this] { onChange_(); });
}

bool FollowedStrings::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &owner_ &&
      (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
    refresh();
  }
  // The event is only observed; the owner still receives it.
  return QObject::eventFilter(watched, event);
}

OpacityFade::OpacityFade(QWidget& target, qreal initial)
    : QObject(&target),
      target_(target),
      effect_(new QGraphicsOpacityEffect(&target)),
      value_(new design::AnimatedValue(&target, initial)) {
  target.setGraphicsEffect(effect_);
  connect(value_, &design::AnimatedValue::changed, this, &OpacityFade::apply);
  apply(initial);
}

void OpacityFade::show(bool shown) {
  const qreal goal = shown ? 1 : 0;
  // Must be visible before the animation starts, or the fade in would run unseen.
  if (shown) target_.setVisible(true);
  value_->animateTo(goal, design::KelboMotion::response(UiEnvironment(target_).reduceMotion()));
  // Applies the present value at once, so a target already at 0 is hidden even if no step follows.
  apply(value_->value());
}

qreal OpacityFade::opacity() const { return value_->value(); }
qreal OpacityFade::target() const { return value_->target(); }

void OpacityFade::apply(qreal value) {
  effect_->setOpacity(value);
  // Drawn straight while fully opaque: the effect costs an offscreen pass.
  effect_->setEnabled(value < 1);
  // A value of 0 with a goal of 1 is the start of a fade in, so the target is hidden only when
  // both are 0.
  if (value > 0 || value_->target() > 0 || !target_.isVisible()) return;
  releaseFocus(target_);
  target_.setVisible(false);
}

void releaseFocus(QWidget& leaving) {
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == &leaving || leaving.isAncestorOf(focus))) leaving.window()->setFocus();
}

QPalette lightPalette() {
  QPalette palette{QColor(Qt::black), QColor(Qt::white)};
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
    palette.setColor(role, Qt::white);
  }
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, Qt::black);
    palette.setColor(QPalette::Inactive, role, Qt::black);
    // Alpha 110 of 255 draws disabled text at about 43 percent black.
    palette.setColor(QPalette::Disabled, role, QColor(0, 0, 0, 110));
  }
  return palette;
}

QLabel* centredText(const QFont& font, QWidget* parent) {
  auto* label = new design::WrappedLabel(parent);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

}  // namespace main_window
