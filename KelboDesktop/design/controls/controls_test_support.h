// Helpers of the controls' tests: light and dark palettes, renders at the
// display's scale (1, or 2 when the tests run with QT_SCALE_FACTOR=2),
// pixel probes in points, the accessibility settings of one test, a test
// animation driver that steps time by hand, a mouse wheel as the window
// system turns it, and a window whose active state a test sets.
#pragma once

#include <gtest/gtest.h>
#include <algorithm>

#include <QtTest/qtestspontaneevent.h>
#include <QAbstractAnimation>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <cmath>
#include <ostream>

#include "build_paths.h"
#include "design/app_localization.h"
#include "design/stepped_animation_driver.h"
#include "design/ui_environment.h"

// Texts in failure messages.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
  return out << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text << '"'; }

namespace design::testing {

inline QPalette schemePalette(ColorScheme scheme) {
  QPalette palette;
  const bool dark = scheme == ColorScheme::dark;
  palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(255, 255, 255));
  palette.setColor(QPalette::WindowText, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
  return palette;
}

// `widget` drawn over `background` at its own display scale.
inline QImage render(QWidget& widget, QColor background = Qt::white) {
  const qreal scale = widget.devicePixelRatioF();
  QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(background);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The pixel under the point (x, y), in points.
inline QColor at(const QImage& image, qreal x, qreal y) {
  const qreal scale = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(std::floor(x * scale)),
                          static_cast<int>(std::floor(y * scale)));
}

// Whether two colours differ by at most `tolerance` in every channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// How many pixels of `image` are coloured, not a shade of grey: a colour
// emoji draws many; black or grey text, antialiased, none.
inline int colourfulPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor colour = image.pixelColor(x, y);
      const int high = std::max({colour.red(), colour.green(), colour.blue()});
      const int low = std::min({colour.red(), colour.green(), colour.blue()});
      count += high - low > 60 ? 1 : 0;
    }
  }
  return count;
}

// `top` at `opacity` over the opaque `bottom`.
inline QColor over(const QColor& top, qreal opacity, const QColor& bottom) {
  const auto mix = [&](int t, int b) {
    return static_cast<int>(std::lround(b + (t - b) * opacity));
  };
  return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                mix(top.blue(), bottom.blue()));
}

// Sets the process's accessibility settings for one test and restores the
// defaults after it.
class ScopedAccessibility {
 public:
  explicit ScopedAccessibility(AccessibilitySettings settings) {
    Accessibility::shared().setSettings(settings);
  }
  ~ScopedAccessibility() { Accessibility::shared().setSettings({}); }
};

using design::SteppedAnimationDriver;

// Lets animations that ended delete themselves.
inline void settleAnimations() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Delivers a bare event of `type` (hover, focus, enabled change) to `widget`.
inline void send(QWidget& widget, QEvent::Type type) {
  QEvent event(type);
  QCoreApplication::sendEvent(&widget, &event);
}

// Delivers a left-button mouse event of `type` at the centre of `widget`.
inline void mouse(QWidget& widget, QEvent::Type type) {
  const QPointF point(widget.width() / 2.0, widget.height() / 2.0);
  QMouseEvent event(type, point, widget.mapToGlobal(point), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&widget, &event);
}

// A mouse wheel turned `notches` notches towards the user (away for a
// negative count) with the pointer over `widget` at `at`, delivered as the
// window system's wheel is: to the innermost widget under the pointer,
// spontaneous, so that each widget that leaves it passes it on to its
// parent.
inline void wheel(QWidget& widget, QPoint at, int notches) {
  QWidget* window = widget.window();
  const QPoint inWindow = widget.mapTo(window, at);
  QWidget* target = window->childAt(inWindow);
  if (!target) target = window;
  const QPoint local = target->mapFrom(window, inWindow);
  QWheelEvent event(local, target->mapToGlobal(QPointF(local)), QPoint(),
                    QPoint(0, -QWheelEvent::DefaultDeltasPerStep * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  QCoreApplication::instance()->notify(target, &event);
}

// A window with an environment whose active state the test chooses.
class TestWindow : public QWidget {
 public:
  explicit TestWindow(ColorScheme scheme = ColorScheme::light, bool active = true) {
    setPalette(schemePalette(scheme));
    setActive(active);
  }
  void setActive(bool active, AppLocalization* strings = nullptr) {
    UiEnvironment::Values values;
    values.strings = strings ? strings : strings_.data();
    values.windowActive = active;
    values.openUrl = openUrl_;
    UiEnvironment::install(*this, values);
    QEvent change(QEvent::ActivationChange);
    QApplication::sendEvent(this, &change);
    for (QWidget* child : findChildren<QWidget*>()) QApplication::sendEvent(child, &change);
  }
  void setStrings(AppLocalization* strings) {
    strings_ = strings;
    setActive(UiEnvironment(*this).controlActive(), strings);
  }
  void setOpenUrl(OpenUrlHandler handler) {
    openUrl_ = std::move(handler);
    setActive(UiEnvironment(*this).controlActive());
  }

 private:
  QPointer<AppLocalization> strings_;
  OpenUrlHandler openUrl_;
};

// The shipped texts in `language`.
inline std::unique_ptr<AppLocalization> shippedStrings(std::string language = "en") {
  return std::make_unique<AppLocalization>(
      nullptr, std::filesystem::path(KELBO_RESOURCES),
      [language] { return std::vector<std::string>{language}; });
}

// Texts of a folder of our own: en.lproj holding `table`.
class FixtureStrings {
 public:
  explicit FixtureStrings(const QString& table) {
    QDir(folder_.path()).mkpath(QStringLiteral("en.lproj"));
    QFile file(folder_.filePath(QStringLiteral("en.lproj/Localizable.strings")));
    if (file.open(QIODevice::WriteOnly)) file.write(table.toUtf8());
    file.close();
    strings_ = std::make_unique<AppLocalization>(
        nullptr, std::filesystem::path(folder_.path().toStdString()),
        [] { return std::vector<std::string>{"en"}; });
  }
  AppLocalization& strings() { return *strings_; }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<AppLocalization> strings_;
};

inline QAccessibleInterface* accessible(QWidget& widget) {
  return QAccessible::queryAccessibleInterface(&widget);
}

}  // namespace design::testing
