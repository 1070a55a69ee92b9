// The cost of painting the design kit's surfaces, against baselines
// measured in the same run, offscreen at display scale 2:
// - a page of 20 glass cards against filling the same 20 rounded
//   rectangles with a gradient (target at most 10 times);
// - one frame of that page in the middle of a content change (veil and
//   slide) and of the cards' hover animations, against painting it at rest
//   (target: the animated frame within 16 ms).
#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "design/controls/animated_value.h"
#include "design/controls/content_change.h"
#include "design/controls/glass_surface.h"
#include "design/controls/provider_sign_in_button.h"
#include "figure.h"
#include "median_time.h"

namespace {

using namespace design;

constexpr qreal kScale = 2;
constexpr int kCards = 20;

QRectF cardRect(int index) {
  return QRectF(28 + (index % 2) * 320, 24 + (index / 2) * 130, 300, 110);
}

QImage canvas(QSize points) {
  QImage image(points * kScale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kScale);
  image.fill(QColor(245, 245, 247));
  return image;
}

// The page: 20 cards, each with a sign-in button, inside a content change.
struct Page {
  Page() {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    for (int i = 0; i < kCards; ++i) {
      auto* card = new KelboSurface(false);
      auto* inner = new QGridLayout(card);
      inner->setContentsMargins(card->contentsMargins());
      auto* button = new ProviderSignInButton(SignInProvider::google, "Continue", "Waiting", false);
      inner->addWidget(button);
      buttons.push_back(button);
      layout->addWidget(card, i / 2, i % 2);
    }
    change = new KelboContentChange(grid, 12, &window);
    window.resize(660, 1340);
    change->resize(window.size());
    window.show();
    change->setValue(0);
  }

  void paint(QImage& target) { window.render(&target); }

  QWidget window;
  KelboContentChange* change;
  std::vector<ProviderSignInButton*> buttons;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(245, 245, 247));
  palette.setColor(QPalette::WindowText, QColor(29, 29, 31));
  app.setPalette(palette);

  // Glass cards against gradient-filled rounded rectangles.
  QImage cards = canvas({660, 1340});
  const GlassLook look{false, kScale, false, false, ColorScheme::light};
  const double glass = medianMilliseconds(41, [&] {
    QPainter painter(&cards);
    for (int i = 0; i < kCards; ++i) paintGlassSurface(painter, cardRect(i), look, palette);
  });
  QImage plain = canvas({660, 1340});
  const double gradient = medianMilliseconds(41, [&] {
    QPainter painter(&plain);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kCards; ++i) {
      const QRectF rect = cardRect(i);
      QLinearGradient fill(rect.topLeft(), rect.bottomRight());
      fill.setColorAt(0, Qt::white);
      fill.setColorAt(1, QColor(240, 240, 244));
      painter.setBrush(fill);
      painter.drawRoundedRect(rect, 16, 16);
    }
  });
  std::printf(
      "20 glass cards at scale 2: %.3f ms; 20 gradient rounded rectangles: %.3f ms; "
      "ratio %.2f (target at most 10)\n",
      glass, gradient, glass / gradient);
  print_figure("controls.glass_page_20_cards", glass, "gradient_rounded_rects", gradient, "ms");

  // One animated frame against the page at rest.
  Page page;
  QImage frame = canvas(page.window.size());
  const double rest = medianMilliseconds(21, [&] { page.paint(frame); });
  page.change->setValue(1);  // the veil and the slide at their first frame
  for (ProviderSignInButton* button : page.buttons) {
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(button, &enter);
  }
  const double animated = medianMilliseconds(21, [&] { page.paint(frame); });
  std::printf(
      "animated frame of the page: %.3f ms; at rest: %.3f ms; ratio %.2f "
      "(target: the frame within 16 ms)\n",
      animated, rest, animated / rest);
  print_figure("controls.animated_page_frame", animated, "page_at_rest", rest, "ms");
  return 0;
}
