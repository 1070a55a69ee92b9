/*
 * Runs the view against a local service and checks both its look and its rendered pixels. Views
 * come from makeView() already shown, so their loads start at once; a closed gate holds a scripted
 * reply back while a test examines the loading state, and runUntil() waits for the look a test
 * expects. Placeholders are compared with the same symbol drawn directly.
 */
#include "works/work_image_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

#include "design/controls/system_colors.h"
#include "design/symbol_icons.h"
#include "testing/event_loop.h"
#include "works/work_images_test_fixture.h"

namespace works {
namespace {

using Look = WorkImageView::Look;
using testing_support::runUntil;
using testing_support::SettleOnExit;

class WorkImageViewTest : public testing::WorkImagesTest {
 protected:
  // A shown view of 200 × 100 over `loader`.
  std::unique_ptr<WorkImageView> makeView(WorkImageLoader& loader, std::optional<QString> source,
                                          bool fit = true) {
    auto view = std::make_unique<WorkImageView>(loader);
    view->resize(200, 100);
    view->setFit(fit);
    // Set while the view is still hidden, so that it only stores the source and show() starts the
    // one load.
    view->setSource(std::move(source));
    view->show();
    return view;
  }
  // `source` served as a red 40 × 30 PNG, held until `gate` opens.
  QString heldImage(const std::string& path, std::shared_ptr<local_service::Gate> gate) {
    auto step = local_service::Step::reply(200, testing::pngBytes({40, 30}));
    step.gate = std::move(gate);
    service_->script(path, step);
    return source(path);
  }
  static QImage render(QWidget& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawWindowBackground is left out, so pixels the view does not paint itself keep an alpha of
    // 0.
    view.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
  }
  // Repeats the view's own placeholder drawing with the same hint, rectangle and colour, so that
  // the two images can be compared for equality.
  static QImage symbolRender(const WorkImageView& view, const char* name) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    design::drawSymbol(painter, name, QRectF(view.rect()), design::tertiaryColor(view.palette()));
    return image;
  }
};

TEST_F(WorkImageViewTest, ThreeLooksRenderOffscreen) {
  SettleOnExit settle;
  auto loader = makeLoader();
  const auto gate = std::make_shared<local_service::Gate>();
  auto none = makeView(loader, std::nullopt);
  auto loading = makeView(loader, heldImage("/images/view-held", gate));
  auto fit = makeView(loader, source("/files/works/still.png"));
  ASSERT_TRUE(runUntil([&] { return fit->look() == Look::image; }));

  EXPECT_EQ(none->look(), Look::failed);
  EXPECT_EQ(render(*none), symbolRender(*none, "photo"));
  EXPECT_EQ(loading->look(), Look::loading);
  EXPECT_EQ(render(*loading), symbolRender(*loading, "ellipsis"));
  const QImage picture = render(*fit);
  EXPECT_NE(picture, symbolRender(*fit, "ellipsis"));
  gate->release();
}

TEST_F(WorkImageViewTest, FitShowsAllAndFillCovers) {
  SettleOnExit settle;
  auto loader = makeLoader();
  const auto gate = std::make_shared<local_service::Gate>();
  // Open from the start: this test needs the red picture and not the wait for it.
  gate->release();
  const QString red = heldImage("/images/view-red", gate);
  auto fit = makeView(loader, red, true);
  ASSERT_TRUE(runUntil([&] { return fit->look() == Look::image; }));
  auto fill = makeView(loader, red, false);
  ASSERT_TRUE(runUntil([&] { return fill->look() == Look::image; }));
  // The fitted picture is about 133 wide, from x 33 to x 167, so x 5 lies in a band and x 100 in
  // the picture. The filled one is 200 × 150, so the corners are red too.
  const QImage fitted = render(*fit);
  const QImage filled = render(*fill);
  // 4:3 in 2:1: fit leaves bands left and right, fill reaches every edge.
  EXPECT_EQ(fitted.pixelColor(5, 50).alpha(), 0);
  EXPECT_EQ(fitted.pixelColor(100, 50), QColor(Qt::red));
  for (const QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 99), QPoint(199, 99)}) {
    EXPECT_EQ(filled.pixelColor(corner), QColor(Qt::red)) << corner.x() << "," << corner.y();
  }
}

TEST_F(WorkImageViewTest, HidingDropsTheBitmapAndAFailureStaysUntilShownAgain) {
  SettleOnExit settle;
  auto loader = makeLoader();
  service_->script("/images/view-missing", local_service::Step::reply(404, ""));
  auto view = makeView(loader, source("/images/view-missing"));
  ASSERT_TRUE(runUntil([&] { return view->look() == Look::failed; }));
  // Counted once the failure has shown: with the view still visible and its source unchanged, the
  // number of requests must stay as it is.
  const size_t requests = service_->requests().size();
  testing_support::settle();
  EXPECT_EQ(service_->requests().size(), requests);

  view->setSource(source("/files/works/still.png"));
  // The new load clears the failure inside setSource(), so the look has changed before the event
  // loop runs.
  EXPECT_EQ(view->look(), Look::loading);
  ASSERT_TRUE(runUntil([&] { return view->look() == Look::image; }));
  view->hide();
  // The bitmap is gone but the source stays, and a source without a failure reads as loading, even
  // in a hidden view.
  EXPECT_EQ(view->look(), Look::loading);
  view->show();
  // A hit in the loader's cache, no new request.
  const size_t before = service_->requests().size();
  ASSERT_TRUE(runUntil([&] { return view->look() == Look::image; }));
  EXPECT_EQ(service_->requests().size(), before);
}

TEST_F(WorkImageViewTest, ManyViewsShownAndHiddenHoldNoPermit) {
  SettleOnExit settle;
  auto loader = makeLoader();
  const auto gate = std::make_shared<local_service::Gate>();
  std::vector<std::unique_ptr<WorkImageView>> views;
  // One closed gate holds all the replies, and the paths differ, so each view asks for a picture
  // of its own.
  for (int index = 0; index < 200; ++index) {
    views.push_back(makeView(loader, heldImage("/images/many-" + std::to_string(index), gate)));
  }
  EXPECT_TRUE(runUntil([&] { return loader.pool().active() == 2; }));
  // The gate stays closed until after the checks, so the pool has to empty through the cancels
  // that hiding sends, both for the running loads and for those still waiting.
  for (auto& view : views) view->hide();
  EXPECT_TRUE(
      runUntil([&] { return loader.pool().active() == 0 && loader.pool().waiting() == 0; }));
  EXPECT_TRUE(temporaryFolderEmpty());
  gate->release();
}

}  // namespace
}  // namespace works
