/*
 * Applies the chrome to a window with a title and a toolbar, then checks the title and one
 * rendered pixel.
 */
#include "design/controls/window_chrome.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QToolBar>

namespace design {
namespace {

TEST(WindowChrome, DetailColumnLeavesNoTitleAndAToolbarWithoutBackground) {
  QMainWindow window;
  window.setWindowTitle("KELBO");
  auto* toolbar = window.addToolBar("actions");
  auto* detail = new QWidget;
  window.setCentralWidget(detail);
  applyKelboWindowChrome(*detail);
  EXPECT_TRUE(window.windowTitle().isEmpty());
  toolbar->resize(200, 30);
  QImage image(toolbar->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::red);
  // DrawChildren alone leaves out the window background, so red survives at the toolbar's middle
  // only if its own style paints nothing there.
  toolbar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(image.pixelColor(100, 15), QColor(Qt::red));
}

}  // namespace
}  // namespace design
