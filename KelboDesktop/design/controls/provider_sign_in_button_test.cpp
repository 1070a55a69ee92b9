/*
 * Checks the button's colours, size, accessible name and highlight, mostly by rendering it to an
 * image and reading single pixels, or by sending it events and reading its highlight opacity.
 * Accessibility settings and the animation driver are replaced by scoped objects, which a test
 * creates before the button so that they are in force when it reacts. The last tests paint the
 * logo on its own and compare the measurements of both providers.
 */
#include "design/controls/provider_sign_in_button.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>

#include "design/controls/controls_test_support.h"
#include "design/controls/system_colors.h"

namespace design {
namespace {

using testing::at;
using testing::mouse;
using testing::near;
using testing::over;
using testing::render;
using testing::schemePalette;
using testing::ScopedAccessibility;
using testing::send;
using testing::TestWindow;

TEST(ProviderSignInButton, ColoursOfEachProviderAndScheme) {
  const struct {
    SignInProvider provider;
    ColorScheme scheme;
    QColor surface;
    QColor ink;  // invalid: the primary colour
  } cases[] = {
      {SignInProvider::apple, ColorScheme::light, QColor::fromRgbF(0.1, 0.1, 0.1), Qt::white},
      {SignInProvider::apple, ColorScheme::dark, Qt::white, Qt::black},
      {SignInProvider::google, ColorScheme::light, Qt::white, QColor()},
      {SignInProvider::google, ColorScheme::dark, QColor::fromRgbF(0.16, 0.16, 0.16), QColor()},
  };
  for (const auto& c : cases) {
    const QPalette palette = schemePalette(c.scheme);
    const ProviderColors colors = providerColors(c.provider, c.scheme, palette);
    EXPECT_EQ(colors.surface, c.surface);
    // Google's ink has no fixed colour to compare with; the invalid entry in the table sends the
    // check to the palette's text colour.
    EXPECT_EQ(colors.ink, c.ink.isValid() ? c.ink : palette.color(QPalette::WindowText));

    // The plate is drawn in the surface colour inside its 1-point border.
    TestWindow window(c.scheme);
    ProviderSignInButton button(c.provider, "Continue", "Waiting", false, &window);
    button.resize(304, 44);
    // The red background belongs to neither provider, so a plate that failed to cover it would
    // show.
    const QImage image = render(button, Qt::red);
    // The point (4, 22) is inside the border at mid-height and left of the icon box, so only the
    // plate is there.
    EXPECT_TRUE(near(at(image, 4, 22), c.surface, 2)) << at(image, 4, 22).name();
    // Disabled, the whole button is drawn at 0.6.
    button.setEnabled(false);
    ASSERT_FALSE(UiEnvironment(button).isEnabled());
    const QImage disabled = render(button, Qt::red);
    // White at 0.6 over red, for example, is (255, 153, 153).
    EXPECT_TRUE(near(at(disabled, 4, 22), over(c.surface, 0.6, Qt::red), 3))
        << at(disabled, 4, 22).name();
  }
  const QPalette light = schemePalette(ColorScheme::light);
  EXPECT_EQ(providerBorder(false, light), withOpacity(Qt::black, 0.14));
  EXPECT_EQ(providerBorder(true, light), withOpacity(Qt::black, 0.45));
}

TEST(ProviderSignInButton, BorderIsOnePointOfPrimaryAtItsOpacity) {
  for (const bool contrast : {false, true}) {
    const ScopedAccessibility settings({.increasedContrast = contrast});
    TestWindow window;
    ProviderSignInButton button(SignInProvider::google, "Continue", "Waiting", false, &window);
    button.resize(304, 44);
    const QImage image = render(button, Qt::white);
    // The middle of the border's one point. Black over white gives a grey of about 219 at 0.14 and
    // about 140 at 0.45, far enough apart for the tolerance of 3.
    EXPECT_TRUE(near(at(image, 0.5, 22), over(Qt::black, contrast ? 0.45 : 0.14, Qt::white), 3))
        << at(image, 0.5, 22).name();
    // One point further in, the white plate must show again, which proves that the border is no
    // wider.
    EXPECT_TRUE(near(at(image, 1.5, 22), Qt::white, 1));
  }
}

TEST(ProviderSignInButton, PendingKeepsTheSizeAndShowsTheIndicatorInTheInk) {
  TestWindow window;
  ProviderSignInButton button(SignInProvider::apple, "Continue with Apple",
                              "Waiting for your browser to finish", false, &window);
  const QSize rest = button.sizeHint();
  button.setPending(true);
  EXPECT_EQ(button.sizeHint(), rest);
  EXPECT_EQ(testing::accessible(button)->text(QAccessible::Name),
            "Waiting for your browser to finish");
  button.setPending(false);
  EXPECT_EQ(testing::accessible(button)->text(QAccessible::Name), "Continue with Apple");
  // The button is not pending here, yet the height at 304 counts the longer pending title. At 600
  // both titles fit on one line and the minimum height of 44 decides.
  EXPECT_EQ(button.heightForWidth(600), 44);
  EXPECT_GT(button.heightForWidth(304), 44);  // the longer title wraps

  // White spokes on the light-scheme Apple plate, in the icon box.
  button.setPending(true);
  button.resize(304, 44);
  const QImage image = render(button, Qt::red);
  bool white = false;
  // Scans the 20 by 20 icon box in half-point steps. The plate's lightness is about 26 and that of
  // the red behind it about 127, so a value above 200 can come only from the white indicator.
  for (qreal y = 12; y < 32; y += 0.5) {
    for (qreal x = 16; x < 36; x += 0.5) white = white || at(image, x, y).lightness() > 200;
  }
  EXPECT_TRUE(white);
}

TEST(ProviderSignInButton, HoverPressAndDisabledHighlights) {
  // With reduced motion the highlight reaches its target at once, so it can be read directly after
  // an event.
  const ScopedAccessibility immediate({.reduceMotion = true});
  TestWindow window;
  ProviderSignInButton button(SignInProvider::google, "Continue", "Waiting", false, &window);
  button.resize(304, 44);
  send(button, QEvent::Enter);
  EXPECT_TRUE(button.isHovering());
  EXPECT_DOUBLE_EQ(button.highlightOpacity(), 0.05);
  mouse(button, QEvent::MouseButtonPress);
  EXPECT_DOUBLE_EQ(button.highlightOpacity(), 0.1);
  send(button, QEvent::Leave);
  EXPECT_DOUBLE_EQ(button.highlightOpacity(), 0.1);  // pressed, hovered or not
  mouse(button, QEvent::MouseButtonRelease);
  // The pointer left during the press, so the release falls to 0 and not back to 0.05.
  EXPECT_DOUBLE_EQ(button.highlightOpacity(), 0);
  send(button, QEvent::Enter);
  button.setEnabled(false);
  EXPECT_DOUBLE_EQ(button.highlightOpacity(), 0);
  // Enabled again, so that the 0 below is due to the inactive window and not to the disabled
  // state.
  button.setEnabled(true);
  // A window that becomes inactive drops the hover.
  window.setActive(false);
  EXPECT_FALSE(button.isHovering());
  EXPECT_DOUBLE_EQ(button.highlightOpacity(), 0);
  // The pointer entering an inactive window's button shows nothing.
  send(button, QEvent::Enter);
  EXPECT_FALSE(button.isHovering());
}

TEST(ProviderSignInButton, HoverAnimatesWithTheNavigationMotion) {
  // Created before the button, so that the animation started by the hover advances only by the
  // steps given here.
  testing::SteppedAnimationDriver driver;
  TestWindow window;
  ProviderSignInButton button(SignInProvider::google, "Continue", "Waiting", false, &window);
  send(button, QEvent::Enter);
  EXPECT_DOUBLE_EQ(button.highlightOpacity(), 0);
  // After 70 the value is still under way, and after 70 + 80 = 150 it rests at its target.
  driver.step(70);
  EXPECT_GT(button.highlightOpacity(), 0.02);
  EXPECT_LT(button.highlightOpacity(), 0.05);
  driver.step(80);
  EXPECT_DOUBLE_EQ(button.highlightOpacity(), 0.05);
}

TEST(ProviderSignInButton, GoogleLogoWithoutItsImageDrawsNothingInItsBox) {
  const auto inked = [](const std::optional<BrandImage>& logo) {
    QImage image(QSize(20, 20), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintProviderSignInIcon(painter, SignInProvider::google, QRectF(0, 0, 20, 20), Qt::black, logo);
    // The painter must finish before the image's pixels are read.
    painter.end();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
  };
  // Without the bundled image the next check would fail for a reason that has nothing to do with
  // painting.
  ASSERT_TRUE(Brand::googleSignIn().has_value());
  EXPECT_GT(inked(Brand::googleSignIn()), 30);
  EXPECT_EQ(inked(std::nullopt), 0);
}

TEST(ProviderSignInButton, GoogleTitleSitsWhereApplesDoesWithOrWithoutItsLogo) {
  // Neither button needs a window or a drawing: sizeHint() and titleBlockSize() depend on the
  // titles and font, not on the provider.
  ProviderSignInButton apple(SignInProvider::apple, "Continue", "Waiting", false);
  ProviderSignInButton google(SignInProvider::google, "Continue", "Waiting", false);
  EXPECT_EQ(apple.sizeHint(), google.sizeHint());
  EXPECT_EQ(apple.titleBlockSize(200), google.titleBlockSize(200));
}

}  // namespace
}  // namespace design
