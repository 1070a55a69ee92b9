// One selection change on the pet home page, rendered offscreen (the
// layout settles and the page is grabbed), with 1,000 pets against the same
// with 10 pets as the baseline. The deck builds three cards and the strip
// only the thumbnails near its viewport, so the ratio should stay at most
// 1.5. And one frame of the deck's turn, which redraws each of its cards,
// against the same baseline.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "design/ui_environment.h"
#include "figure.h"
#include "main-window/companion_home.h"
#include "main-window/pet_carousel.h"
#include "median_time.h"

namespace {

using engine_bridge::DesktopPet;
using engine_bridge::DesktopSnapshot;
using namespace main_window;

// The account's desktop state as the page reads it; a selection moves it.
class BenchDesktop : public HomeDesktop {
 public:
  explicit BenchDesktop(int pets) {
    DesktopSnapshot snapshot;
    for (int id = 1; id <= pets; ++id) {
      DesktopPet pet;
      pet.character_id = id;
      pet.name = "Pet " + std::to_string(id);
      pet.breed_name = "Shiba";
      pet.mood_value = id % 101;
      pet.health_value = 100 - id % 101;
      pet.family.name = "Home";
      pet.family.member_count = 3;
      snapshot.pets.push_back(pet);
    }
    snapshot.selected_id = pets / 2;
    snapshot.can_play_selected = true;
    state_ = std::move(snapshot);
  }

  const std::optional<DesktopSnapshot>& snapshot() const override { return state_; }
  bool loading() const override { return false; }
  bool stale() const override { return false; }
  bool failed() const override { return false; }
  void select(int64_t pet) override {
    state_->selected_id = pet;
    emit changed();
  }
  void play(int64_t) override {}
  void stop(int64_t) override {}
  void retry(int64_t) override {}
  void refresh() override {}

 private:
  std::optional<DesktopSnapshot> state_;
};

class BenchWorkspace : public HomeWorkspace {
 public:
  HomeInstance* instance(int64_t) const override { return nullptr; }
  const std::map<int64_t, companions::CompanionPhase>& phases() const override { return phases_; }
  bool allPaused() const override { return false; }
  bool allHidden() const override { return false; }
  void toggleAllPaused() override {}
  void toggleAllHidden() override {}
  void locate(int64_t) override {}

 private:
  std::map<int64_t, companions::CompanionPhase> phases_;
};

// The median milliseconds of one selection change with `pets` pets.
double selectionChange(int pets) {
  BenchDesktop desktop(pets);
  BenchWorkspace workspace;
  CompanionHomeView page(workspace, desktop);
  page.resize(820, 580);
  page.show();
  QApplication::processEvents();
  QImage frame(page.size(), QImage::Format_ARGB32_Premultiplied);
  const int64_t middle = pets / 2;
  int64_t next = middle + 1;
  return medianMilliseconds(41, [&] {
    desktop.select(next);
    next = next == middle ? middle + 1 : middle;
    QApplication::processEvents();
    page.render(&frame);
  });
}

// The median milliseconds of one frame of the deck's turn or of a card's
// fade: each card of the window drawn again through its tilt, at rest with
// 10 pets.
double deckFrame() {
  BenchDesktop desktop(10);
  BenchWorkspace workspace;
  CompanionHomeView page(workspace, desktop);
  page.resize(820, 580);
  page.show();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1000) QApplication::processEvents();
  const std::vector<PetCarouselCard*> cards = page.carousel()->deck()->cards();
  return medianMilliseconds(41, [&] {
    for (PetCarouselCard* card : cards) card->update();
    QApplication::processEvents();
  });
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  // With motion: the neighbours tilt.
  const double frame = deckFrame();
  // Animations off: the figure is the cost of the change, not of a spring.
  design::Accessibility::shared().setSettings({.reduceMotion = true});
  const double baseline = selectionChange(10);
  const double scaled = selectionChange(1000);
  print_figure("home_selection_1000_pets", scaled, "home_selection_10_pets", baseline, "ms");
  print_figure("home_deck_frame", frame, "home_selection_10_pets", baseline, "ms");
  std::printf("home: deck frame %.3f ms, against a selection change with 10 pets (ratio %.2f)\n",
              frame, frame / baseline);
  std::printf(
      "home: selection change %.3f ms with 1,000 pets, %.3f ms with 10 (ratio %.2f, "
      "target <= 1.5)\n",
      scaled, baseline, scaled / baseline);
  return 0;
}
