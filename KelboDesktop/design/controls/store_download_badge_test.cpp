/*
 * Drives the badge with synthetic pointer, hover and key events and reads back the values it
 * paints with, or the pixels it renders. The fixture holds one App Store badge in a test window,
 * through which a test installs an open-URL handler or makes the window inactive. Tests that
 * release the mouse over the badge install a handler first, because the release is a click and
 * would otherwise reach the system.
 */
#include "design/controls/store_download_badge.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "design/controls/controls_test_support.h"

namespace design {
namespace {

using app_base::MobileStoreLinks;
using testing::at;
using testing::mouse;
using testing::render;
using testing::ScopedAccessibility;
using testing::send;
using testing::SteppedAnimationDriver;
using testing::TestWindow;

// Decodes the address as the badge does, so a comparison shows which store was opened.
QUrl storeUrl(MobileStoreLinks store) {
  return QUrl(QString::fromUtf8(app_base::url(store).data(),
                                static_cast<qsizetype>(app_base::url(store).size())));
}

class Badge : public ::testing::Test {
 protected:
  Badge() {
    badge =
        new StoreDownloadBadge(MobileStoreLinks::appStore, "Download on the App Store", &window);
    // No layout sizes the badge here, so it takes the height its own rule gives at 360.
    badge->resize(360, badge->heightForWidth(360));
  }
  TestWindow window;
  StoreDownloadBadge* badge;
};

TEST_F(Badge, HoverPressAndReleaseLooks) {
  // With motion reduced, the values below are at their targets as soon as the event returns.
  const ScopedAccessibility immediate({.reduceMotion = true});
  send(*badge, QEvent::Enter);
  EXPECT_DOUBLE_EQ(badge->overlayOpacity(), 0.045);
  EXPECT_DOUBLE_EQ(badge->shadowOpacity(), 0.13);
  mouse(*badge, QEvent::MouseButtonPress);
  EXPECT_DOUBLE_EQ(badge->overlayOpacity(), 0.1);
  EXPECT_DOUBLE_EQ(badge->shadowOpacity(), 0.06);
  EXPECT_DOUBLE_EQ(badge->shadowRadius(), 2);
  window.setOpenUrl([](const QUrl&) { return OpenUrlResult::handled; });
  mouse(*badge, QEvent::MouseButtonRelease);
  // No leave event came, so the release falls back to the hover's 0.045, not to 0.
  EXPECT_DOUBLE_EQ(badge->overlayOpacity(), 0.045);
  EXPECT_DOUBLE_EQ(badge->shadowOpacity(), 0.13);
  EXPECT_DOUBLE_EQ(badge->shadowRadius(), 5);
  // A window that becomes inactive drops the overlay; an inactive one
  // takes no hover.
  window.setActive(false);
  EXPECT_FALSE(badge->isHovering());
  EXPECT_DOUBLE_EQ(badge->overlayOpacity(), 0);
  send(*badge, QEvent::Enter);
  EXPECT_DOUBLE_EQ(badge->overlayOpacity(), 0);
}

TEST_F(Badge, PressAnimatesOverATenthOfASecond) {
  // Steps the animation clock by hand; it is in place before the press starts the motion.
  SteppedAnimationDriver driver;
  mouse(*badge, QEvent::MouseButtonPress);
  EXPECT_DOUBLE_EQ(badge->shadowRadius(), 5);
  driver.step(50);
  // At 50 of 100 milliseconds only the bounds are checked, which leaves the easing curve open.
  EXPECT_GT(badge->shadowRadius(), 2);
  EXPECT_LT(badge->shadowRadius(), 5);
  // 50 + 60 = 110 milliseconds, past the end.
  driver.step(60);
  EXPECT_DOUBLE_EQ(badge->shadowRadius(), 2);
  EXPECT_DOUBLE_EQ(badge->overlayOpacity(), 0.1);
  window.setOpenUrl([](const QUrl&) { return OpenUrlResult::handled; });
  mouse(*badge, QEvent::MouseButtonRelease);
}

TEST_F(Badge, PlateAndShadowPixels) {
  // How much darker than white the image is 2 points under the plate. It renders anew at each
  // call, so the second call sees the changed setting.
  const auto shadowBelow = [&] {
    const QImage image = render(*badge, Qt::white);
    const QRectF plate = badge->plateRect();
    return 255 - at(image, plate.center().x(), plate.bottom() + 2).red();
  };
  const QImage image = render(*badge, Qt::white);
  const QRectF plate = badge->plateRect();
  // From the centre of the corner's 12-point arc this spot is 4 across and 9 up, about 9.8 away,
  // so it lies inside both the curve and the 1-point stroke.
  const QColor top = at(image, plate.left() + 8, plate.top() + 3);
  const QColor bottom = at(image, plate.left() + 8, plate.bottom() - 3);
  EXPECT_GT(top.red(), bottom.red());  // lighter at the top
  // White level 0.105 is about 27 of 255.
  EXPECT_LT(top.red(), 40);
  EXPECT_GT(shadowBelow(), 0);
  const ScopedAccessibility settings({.reduceTransparency = true});
  EXPECT_DOUBLE_EQ(badge->shadowOpacity(), 0);
  EXPECT_EQ(shadowBelow(), 0);
}

TEST_F(Badge, ActivationReachesTheInstalledHandlerByClickAndKeyboard) {
  std::vector<QUrl> opened;
  window.setOpenUrl([&](const QUrl& url) {
    opened.push_back(url);
    return OpenUrlResult::handled;
  });
  badge->click();
  // A Qt button clicks when Space is released, so both halves are sent.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(badge, &space);
  QCoreApplication::sendEvent(badge, &spaceUp);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], storeUrl(MobileStoreLinks::appStore));
  EXPECT_EQ(opened[1], storeUrl(MobileStoreLinks::appStore));
}

// Receives what the system's open-URL action hands to the https handler.
class Receiver : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  // setUrlHandler calls this by name, which being a slot makes possible.
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(Badge, DefaultAndHandedOnActionsReachTheSystem) {
  Receiver receiver;
  QDesktopServices::setUrlHandler("https", &receiver, "open");
  StoreDownloadBadge play(MobileStoreLinks::googlePlay, "Get it on Google Play", &window);
  int handled = 0;
  play.click();  // no handler: the system opens it
  window.setOpenUrl([&](const QUrl&) {
    ++handled;
    return OpenUrlResult::systemAction;
  });
  play.click();  // the container's action runs, then the system's
  // The handler is set for the whole process; it is removed before the assertion, which would
  // leave the test early on failure.
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(handled, 1);
  ASSERT_EQ(receiver.urls.size(), 2u);
  EXPECT_EQ(receiver.urls[0], storeUrl(MobileStoreLinks::googlePlay));
  EXPECT_EQ(receiver.urls[1], storeUrl(MobileStoreLinks::googlePlay));
}

TEST_F(Badge, LayoutAndAccessibility) {
  // The logo's 29 points and the 12-point paddings pass the least height
  // of 52.
  EXPECT_EQ(badge->plateRect().height(), 29 + 2 * 12);
  EXPECT_EQ(badge->iconRect().size(), QSizeF(27, 29));
  // The same title, so that only the store differs.
  StoreDownloadBadge play(MobileStoreLinks::googlePlay, "Download on the App Store", &window);
  EXPECT_EQ(play.sizeHint(), badge->sizeHint());  // the logo's box is kept either way
  QAccessibleInterface* accessible = testing::accessible(*badge);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Download on the App Store");
  EXPECT_EQ(accessible->childCount(), 0);
  // The rounded corner is not part of the hit shape.
  const QRectF plate = badge->plateRect();
  // This point is 11 across and 11 up from the arc's centre, about 15.6 away and so beyond its
  // radius of 12.
  QMouseEvent corner(QEvent::MouseButtonPress, plate.topLeft() + QPointF(1, 1),
                     badge->mapToGlobal(plate.topLeft() + QPointF(1, 1)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(badge, &corner);
  EXPECT_FALSE(badge->isDown());
}

TEST(StoreLogo, GooglePlayWithoutItsImageDrawsNothingInItsBox) {
  // Counts the pixels of the 27 × 29 box, 783 in all, that received any paint.
  const auto inked = [](app_base::MobileStoreLinks store, const std::optional<BrandImage>& logo) {
    QImage image(QSize(27, 29), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintStoreLogo(painter, store, QRectF(0, 0, 27, 29), logo);
    painter.end();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
  };
  ASSERT_TRUE(Brand::googlePlay().has_value());
  EXPECT_GT(inked(MobileStoreLinks::googlePlay, Brand::googlePlay()), 50);
  EXPECT_EQ(inked(MobileStoreLinks::googlePlay, std::nullopt), 0);
  EXPECT_GT(inked(MobileStoreLinks::appStore, std::nullopt), 50);
}

}  // namespace
}  // namespace design

#include "store_download_badge_test.moc"
