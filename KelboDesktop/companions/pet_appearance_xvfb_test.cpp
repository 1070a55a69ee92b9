// Three pets coming on screen and going as their controllers bring and take
// them, under openbox and i3 with no compositing manager and under openbox
// with picom: a grab loop on a thread and a connection of its own, started
// before each way a pet's window comes on screen, finds no black where the
// desktop shows (nor a pet cut by a straight edge) until every pet plays
// again, and each pet's first frame shows where it then stands. The ways: a
// start of three pets coming back to their places, Hide All then Show
// All, Pause All then Resume All, the Dock and back, a window made anew
// and, where none runs, a compositing manager that ends while they play.
// Started before a pet goes (Hide All, to the Dock, its window closed), it
// finds no black either until the window manager has let go of its
// windows, which go cut to nothing. The bad grabs are left in the build
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.h"
#include "companions/companion_controller_test_support.h"
#include "presentation/dock_tile.h"
#include "presentation/window_position.h"
#include "presentation/window_silhouette.h"
#include "testing/black_box_grabs.h"
#include "testing/window_manager.h"

namespace companions {
namespace {

namespace wm = testing_support::x11;
using testing_support::runUntil;
using WindowManagerKind = testing_support::WindowManager::Kind;

using testing_support::Desktop;

// Where the pets stand: their feet two fifths up the screen, apart. The grabs
// cover them, their top left corner the desktop's.
constexpr double kFeetAcross[] = {0.3, 0.5, 0.7};
constexpr double kFeetUp = 0.4;
const QRect kWatched(200, 180, 880, 280);

// Whether a window, once exposed, showed nothing then, before it drew.
class FirstExposure : public QObject {
 public:
  explicit FirstExposure(QWindow& window) : window_(window), hidden_(!window.isExposed()) {
    window.installEventFilter(this);
  }
  bool exposed = false;
  bool cutAway = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Expose || exposed) return false;
    // A window on screen is exposed again as its shape grows.
    if (!window_.isExposed()) {
      hidden_ = true;
    } else if (hidden_) {
      exposed = true;
      const auto id = static_cast<uint32_t>(window_.winId());
      cutAway = wm::boundingShaped(id) && wm::boundingRectangles(id).empty();
    }
    return false;
  }

 private:
  QWindow& window_;
  bool hidden_;
};

class AppearingPets : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    if (!programs_.start()) GTEST_SKIP() << programs_.failure();
    if (GetParam().composited)
      ASSERT_TRUE(runUntil([] { return !presentation::WindowSilhouette::shaping(); }));
    tile_.show();
    world_.environment.dockTile = &tile_;
    const std::string display =
        presentation::WindowPosition::displayID(*QGuiApplication::primaryScreen());
    for (const double across : kFeetAcross) {
      SavedPreferences saved;
      saved.placement = pet_settings::WindowPlacement{display, across, kFeetUp};
      preferences_.push_back(std::make_unique<CompanionPreferences>(saved));
      pets_.push_back(std::make_unique<CompanionController>(
          world_.options(), preferences_.back().get(), world_.environment));
      world_.prepare(*pets_.back());
      pets_.back()->logName = std::to_string(100 + pets_.size());
    }
  }

  void TearDown() override {
    for (const auto& pet : pets_) {
      if (pet->petView()) EXPECT_TRUE(testing::shutDown(*pet));
    }
  }

  // Whether every pet has shown `frames` frames more than `since`; where
  // each window stood as the first of them counted goes to `firstAt`.
  bool allPlayed(const std::vector<uint64_t>& since,
                 std::vector<std::optional<QRect>>* firstAt = nullptr) {
    constexpr uint64_t kFrames = 6;
    return runUntil(
        [&] {
          bool all = true;
          for (size_t i = 0; i < pets_.size(); ++i) {
            const auto* renderer = pets_[i]->desktopRenderer();
            const uint64_t shown = renderer ? renderer->presentedFrameCount() : 0;
            if (firstAt && shown > since[i] && !(*firstAt)[i]) {
              (*firstAt)[i] = pets_[i]->petView()->geometry();
            }
            all = all && pets_[i]->pet()->isExposed() && shown >= since[i] + kFrames;
          }
          return all;
        },
        std::chrono::seconds(30));
  }
  std::vector<uint64_t> framesNow() {
    std::vector<uint64_t> frames;
    for (const auto& pet : pets_) {
      frames.push_back(pet->desktopRenderer() ? pet->desktopRenderer()->presentedFrameCount() : 0);
    }
    return frames;
  }

  // Grabs the screen around the pets from before `bring` until every pet
  // has played a few frames since; black and cut grabs are counted, and
  // held against the way when `strict`.
  void expectNoBlack(const std::string& way, const std::function<void()>& bring,
                     bool strict = true) {
    SCOPED_TRACE(way);
    const std::vector<uint64_t> before = framesNow();
    testing_support::ScreenWatch watch(kWatched, wm::root(), false);
    ASSERT_TRUE(grabbing(watch));
    bring();
    // Each way brings its windows on screen from the event loop.
    std::vector<std::unique_ptr<FirstExposure>> exposures;
    for (const auto& pet : pets_) {
      exposures.push_back(std::make_unique<FirstExposure>(*pet->petView()));
    }
    std::vector<std::optional<QRect>> firstFrameAt(pets_.size());
    const bool played = allPlayed(before, &firstFrameAt);
    const testing_support::ScreenWatch::Tally tally = watch.stop();
    EXPECT_TRUE(played);
    report(way, tally, strict);
    for (size_t i = 0; i < pets_.size(); ++i) {
      EXPECT_EQ(firstFrameAt[i], pets_[i]->petView()->geometry()) << "pet " << i;
      // Shaped, a window comes on screen cut to nothing, and its first
      // picture brings its shape.
      if (exposures[i]->exposed && !GetParam().composited) {
        EXPECT_TRUE(exposures[i]->cutAway) << "pet " << i;
      }
    }
  }

  // Grabs the screen around the pets from before `take` until the pets
  // in `leaving` are off screen and the window manager has let go of
  // their windows; black and cut grabs are held against the way. Each
  // hidden window went cut to nothing, which shapes its window manager's
  // frame alike.
  void expectGoneWithoutBlack(const std::string& way, const std::function<void()>& take,
                              const std::vector<CompanionController*>& leaving) {
    SCOPED_TRACE(way);
    testing_support::ScreenWatch watch(kWatched, wm::root(), false);
    ASSERT_TRUE(grabbing(watch));
    std::vector<uint32_t> windows;
    for (CompanionController* pet : leaving) {
      windows.push_back(static_cast<uint32_t>(pet->pet()->window().winId()));
    }
    take();
    EXPECT_TRUE(noneShown(leaving));
    // The window manager unmaps a frame once it hears its window went.
    testing_support::settle();
    const int taken = watch.grabsTaken();
    runUntil([&] { return watch.grabsTaken() > taken; });
    report(way, watch.stop(), true);
    for (size_t i = 0; i < leaving.size(); ++i) {
      if (leaving[i]->pet()->window().handle() == nullptr) continue;
      EXPECT_TRUE(wm::boundingShaped(windows[i]) && wm::boundingRectangles(windows[i]).empty())
          << "pet " << i;
    }
  }

  // Whether the watch has taken its first grab, so that it sees what
  // follows from the start.
  static bool grabbing(const testing_support::ScreenWatch& watch) {
    return runUntil([&] { return watch.grabsTaken() > 0; });
  }

  void report(const std::string& way, const testing_support::ScreenWatch::Tally& tally,
              bool strict) {
    std::cout << nameOf(GetParam()) << ", " << way << ": " << tally.black << " of " << tally.grabs
              << " grabs black, " << tally.cut << " cut\n";
    EXPECT_GT(tally.grabs, 0);
    if (strict) EXPECT_EQ(tally.black, 0) << "of " << tally.grabs << " grabs";
    if (strict) EXPECT_EQ(tally.cut, 0) << "of " << tally.grabs << " grabs";
    for (size_t i = 0; i < tally.badGrabs.size(); ++i) {
      tally.badGrabs[i].save(QString(KELBO_SCREENSHOT_DIR) + "/appearing-" +
                             QString::fromStdString(nameOf(GetParam()) + "-" + way) + "-bad-" +
                             QString::number(i) + ".png");
    }
  }

  std::vector<CompanionController*> all() {
    std::vector<CompanionController*> pets;
    for (const auto& pet : pets_) pets.push_back(pet.get());
    return pets;
  }

  void setAll(bool CompanionController::*flag, bool value) {
    for (const auto& pet : pets_) {
      pet.get()->*flag = value;
      pet->applyVisibility();
    }
  }
  // None of `pets` is on screen, as the server and the program see it (a
  // closed window is not).
  static bool noneShown(const std::vector<CompanionController*>& pets) {
    return runUntil([&] {
      return std::ranges::none_of(pets, [](CompanionController* pet) {
        const QWindow& window = pet->pet()->window();
        return window.isExposed() ||
               (window.handle() != nullptr && wm::viewable(static_cast<uint32_t>(window.winId())));
      });
    });
  }

  testing_support::DesktopPrograms programs_{GetParam()};
  wm::DesktopColour desktop_{"#3b6e8f"};
  testing_support::SettleOnExit settleOnExit_;
  // Below the watched area.
  presentation::DockTile tile_;
  testing::ControllerWorld world_;
  std::vector<std::unique_ptr<CompanionPreferences>> preferences_;
  std::vector<std::unique_ptr<CompanionController>> pets_;
};

TEST_P(AppearingPets, ShowNoBlackAtAnyWayTheyComeOnScreen) {
  expectNoBlack("start", [&] {
    for (const auto& pet : pets_) pet->start();
  });
  ASSERT_TRUE(std::ranges::all_of(pets_, [](const auto& pet) { return pet->hasPresented(); }));

  expectGoneWithoutBlack(
      "hide-all", [&] { setAll(&CompanionController::groupHidden, true); }, all());
  expectNoBlack("show-all", [&] { setAll(&CompanionController::groupHidden, false); });

  setAll(&CompanionController::groupPaused, true);
  testing_support::settle();
  expectNoBlack("resume-all", [&] { setAll(&CompanionController::groupPaused, false); });

  CompanionController& docked = *pets_[1];
  expectGoneWithoutBlack(
      "to-the-dock",
      [&] { ASSERT_TRUE(docked.setPresentation(app_base::PresentationTarget::dock)); }, {&docked});
  expectNoBlack("dock-and-back", [&] {
    ASSERT_TRUE(docked.setPresentation(app_base::PresentationTarget::desktop));
  });

  presentation::PetPanel& remade = *pets_[2]->pet();
  expectGoneWithoutBlack("closed", [&] { remade.close(); }, {pets_[2].get()});
  expectNoBlack("made-anew", [&] { remade.orderFrontRegardless(); });

  // A compositing manager that ends leaves the server drawing the windows
  // whole, black around the pets, until the program hears of it and cuts
  // them: counted, not held against it.
  if (GetParam().composited) return;
  std::optional<testing_support::CompositingManager> xcompmgr(std::in_place);
  if (!xcompmgr->running()) GTEST_SKIP() << xcompmgr->failure();
  ASSERT_TRUE(runUntil([] { return !presentation::WindowSilhouette::shaping(); }));
  ASSERT_TRUE(allPlayed(framesNow()));
  expectNoBlack(
      "compositing-ends", [&] { xcompmgr.reset(); }, false);
}

INSTANTIATE_TEST_SUITE_P(OnEachDesktop, AppearingPets,
                         ::testing::Values(Desktop{WindowManagerKind::openbox, false},
                                           Desktop{WindowManagerKind::i3, false},
                                           Desktop{WindowManagerKind::openbox, true}),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace companions
