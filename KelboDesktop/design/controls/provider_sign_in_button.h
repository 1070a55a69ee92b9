// The full-width sign-in button of a provider (Apple or Google): the
// provider's logo, the title centred between the logo box and a balancing
// clear box, on a rounded plate in the provider's colours with a 1-point
// inner border. While pending, the logo turns invisible (keeping its place)
// and a small busy indicator in the ink colour stands over it; both titles
// are always laid out, so the button keeps its size. Pressed, the ink
// covers the plate at 0.1; hovered and enabled, at 0.05. Disabled, the
// whole button is drawn at 0.6. The pointer's entry counts only while the
// window is active, and the hover clears when the window becomes inactive.
//
// A widget; GUI thread only. Disabling comes from the caller (setEnabled
// on the button or an ancestor).
#pragma once

#include <QAbstractButton>
#include <QBasicTimer>

#include "design/brand.h"
#include "design/controls/accessible_control.h"
#include "design/controls/hover_flag.h"
#include "design/ui_environment.h"

namespace design {

class AnimatedValue;

enum class SignInProvider { apple, google };

struct ProviderColors {
  QColor surface;
  QColor ink;
};
ProviderColors providerColors(SignInProvider provider, ColorScheme scheme, const QPalette& palette);
// The border: primary at 0.45 with increased contrast, else 0.14.
QColor providerBorder(bool increasedContrast, const QPalette& palette);

// The provider's logo fitted into `box`: the Apple symbol in `color`, or
// `googleImage` (the bundle's by default) keeping its aspect ratio, nothing
// when it is absent.
void paintProviderSignInIcon(QPainter& painter, SignInProvider provider, const QRectF& box,
                             const QColor& color,
                             const std::optional<BrandImage>& googleImage = Brand::googleSignIn());

class ProviderSignInButton : public QAbstractButton, public AccessibleControl {
  Q_OBJECT

 public:
  ProviderSignInButton(SignInProvider provider, const QString& title, const QString& pendingTitle,
                       bool isPending, QWidget* parent = nullptr);

  SignInProvider provider() const { return provider_; }
  bool isPending() const { return pending_; }
  void setPending(bool pending);
  bool isHovering() const { return hover_.isOn(); }
  // The ink's opacity over the plate now (0, 0.05 or 0.1 at rest).
  qreal highlightOpacity() const;
  // The width and height the two titles take together.
  QSizeF titleBlockSize(qreal width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QString accessibleText() const override { return pending_ ? pendingTitle_ : title_; }
  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  qreal targetHighlight() const;
  void followHighlight(bool pressChange);
  qreal titleWidth(qreal buttonWidth) const;

  SignInProvider provider_;
  QString title_;
  QString pendingTitle_;
  bool pending_;
  HoverFlag hover_{HoverFlag::Policy::activeOnly};
  bool wasDown_ = false;
  AnimatedValue* highlight_;
  QBasicTimer spinner_;
  int spinnerStep_ = 0;
};

}  // namespace design
