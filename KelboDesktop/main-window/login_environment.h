// What the sign-in and account pages share of their window: the texts they
// follow, the fades they switch with, and the light look of the sign-in
// page.
//
// - FollowedStrings: the AppLocalization of the window a widget is in,
//   looked up again whenever the widget is shown or moved, with a callback
//   after every change of the language or the choice.
// - OpacityFade: the opacity of a widget and its children, moved with
//   KelboMotion.response (at once under reduce motion). A widget faded out
//   is hidden once the fade ends, so it takes no clicks and accessibility
//   tools skip it; it keeps its geometry, so nothing else moves.
//
// Objects owned by the widget they serve; GUI thread only.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPalette>
#include <QPointer>

#include <functional>

#include "design/app_localization.h"
#include "design/copy_key.h"

class QGraphicsOpacityEffect;

namespace design {
class AnimatedValue;
}

namespace main_window {

class FollowedStrings : public QObject {
  Q_OBJECT

 public:
  // Takes the localisation `owner` sees now; calls `onChange` whenever the
  // texts may differ later: another localisation was found, or the
  // language or the choice changed.
  FollowedStrings(QWidget& owner, std::function<void()> onChange);

  design::AppLocalization* strings() const { return strings_.data(); }
  // The text of `key`; the key's name without texts.
  QString text(design::CopyKey key) const;
  // Looks the localisation up again.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(design::AppLocalization* strings);

  QWidget& owner_;
  std::function<void()> onChange_;
  QPointer<design::AppLocalization> strings_;
};

class OpacityFade : public QObject {
  Q_OBJECT

 public:
  OpacityFade(QWidget& target, qreal initial);

  // Fades to 1 (shown) or 0 (then hidden).
  void show(bool shown);
  qreal opacity() const;
  qreal target() const;

 private:
  void apply(qreal value);

  QWidget& target_;
  QGraphicsOpacityEffect* effect_;
  design::AnimatedValue* value_;
};

// Focus on a control that is hidden or disabled would move on to the next
// control, and a scroll area around it would scroll there: before `leaving`
// (or a control in it) goes, the window takes the focus instead.
void releaseFocus(QWidget& leaving);

// Black texts on white, whatever the desktop's theme.
QPalette lightPalette();

// A text centred on as many lines as it needs, broken between words.
QLabel* centredText(const QFont& font, QWidget* parent);

}  // namespace main_window
