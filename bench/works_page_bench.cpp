// One scroll step of the works page's creation grid, rendered offscreen (the
// cards placed and the visible area painted), with 200 creations against
// the same grid with 20 as the baseline. The grid builds cards only for the
// rows near its viewport, so the ratio should stay at most 1.5.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <cstdio>
#include <memory>
#include <string>

#include "figure.h"
#include "median_time.h"
#include "platform/async-core/clock.h"
#include "works/creation_list.h"
#include "works/works_flow_grid.h"
#include "works/works_session.h"

namespace {

using namespace works;

// Answers every list at once with `count` creations, the last page.
class ReadyWorks final : public WorksProvider {
 public:
  explicit ReadyWorks(int count) : count_(count) {}

  QCoro::Task<WorksPage<WorkCreation>> creations(CreationFilter, std::optional<std::string>,
                                                 platform::async::CancellationToken) override {
    WorksPage<WorkCreation> page;
    for (int index = 0; index < count_; ++index) {
      WorkCreation creation;
      creation.id = "c" + std::to_string(index);
      creation.type = 1 + index % 2;
      creation.name = "Creation " + std::to_string(index);
      page.items.push_back(std::move(creation));
    }
    co_return page;
  }
  QCoro::Task<WorksPage<WorkPost>> posts(std::optional<std::string>,
                                         platform::async::CancellationToken) override {
    co_return WorksPage<WorkPost>{};
  }
  QCoro::Task<WorkPost> post(std::string, platform::async::CancellationToken) override {
    co_return WorkPost{};
  }

 private:
  int count_;
};

// The mean milliseconds of one scroll step over `count` creations.
double scrollStep(int count) {
  platform::async::VirtualClock clock;
  ReadyWorks provider(count);
  WorksSession session(provider, clock);
  account::LocalAccount account;
  account.id = "1";
  account.sessionKey = "bench";
  session.configure(account, "en");
  QWidget window;
  window.resize(604, 700);
  CreationList list(session, {}, &window);
  list.resize(604, 700);
  window.show();
  session.load(true);
  for (int round = 0; round < 20; ++round) QCoreApplication::processEvents();
  auto* grid = list.grid();
  auto* bar = grid->verticalScrollBar();
  QImage frame(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  // The same stretch of the list for both sizes: what 20 creations span.
  const int span = std::min(bar->maximum(), 3000);
  constexpr int kStep = 40;
  constexpr int kSteps = 60;
  int value = 0;
  int direction = 1;
  const auto step = [&] {
    if (value + direction * kStep > span || value + direction * kStep < 0) direction = -direction;
    value += direction * kStep;
    bar->setValue(value);
    QCoreApplication::processEvents();
    frame.fill(Qt::white);
    QPainter painter(&frame);
    grid->viewport()->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  };
  for (int warm = 0; warm < 20; ++warm) step();
  return medianMilliseconds(9,
                            [&] {
                              for (int index = 0; index < kSteps; ++index) step();
                            }) /
         kSteps;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double few = scrollStep(20);
  const double many = scrollStep(200);
  std::printf(
      "scroll step: 200 creations %.3f ms   20 creations %.3f ms   ratio %.2f (target <= 1.5)\n",
      many, few, many / few);
  print_figure("works grid scroll step, 200 creations", many, "the same with 20", few, "ms");
  return 0;
}
