// The home page as a user sees it at the main window's size, with posters
// of distinct colours loaded over HTTPS from the local service. The picture
// is written to $KELBO_SCREENSHOT_DIR/home.png when that is set.
#include <gtest/gtest.h>

#include <QDir>

#include "build_paths.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/glass_surface.h"
#include "design/controls/limited_text.h"
#include "design/controls/local_service_fixture.h"
#include "main-window/carousel_index_strip.h"
#include "main-window/companion_controls.h"
#include "main-window/companion_home.h"
#include "main-window/companion_status.h"
#include "main-window/home_test_support.h"
#include "main-window/pet_portrait.h"
#include "testing/event_loop.h"

namespace main_window {

using design::LimitedText;

namespace {

using companions::CompanionPhase;
using design::AccessibilitySettings;
using design::testing::ScopedAccessibility;
using design::testing::TestWindow;
using namespace main_window::testing;

// The hues lie far apart, about 0, 129 and 226 degrees, so showsPoster(), which accepts less than
// 20 degrees of difference, cannot take one poster for another. The pet with id n carries
// kPosters[n - 1].
const QColor kPosters[] = {QColor(220, 40, 40), QColor(40, 170, 60), QColor(40, 80, 220)};
// People name their pets with emoji.
const std::string kEmojiName = "Momo \U0001F351";

// Holds three pets, ids 1 to 3, each with a poster served under /media/. The page is built only in
// shoot(), so a test can still change the session or the workspace first.
class HomeScreenshot : public design::testing::LocalServiceTest {
 protected:
  HomeScreenshot() {
    window.setStrings(strings.get());
    design::HttpsImageLoader::install(window, new design::HttpsImageLoader(trust()));
    std::vector<DesktopPet> pets;
    for (int index = 0; index < 3; ++index) {
      const std::string name = "poster-" + std::to_string(index) + ".png";
      QImage image(64, 64, QImage::Format_RGB32);
      image.fill(kPosters[index]);
      image.save(QString::fromStdString((suiteFolder() / name).string()), "PNG");
      service_->serveFile("/media/" + name, suiteFolder() / name);
      DesktopPet pet =
          makePet(index + 1, std::vector<std::string>{"Pip", kEmojiName, "Biscuit"}[index]);
      pet.avatar_url = address("/media/" + name);
      pet.mood_value = 40 + 25 * index;
      pets.push_back(pet);
    }
    // Pet 2, the one with the emoji name, is selected and so stands in the centre, with 1 and 3 as
    // its neighbours. Pet 3 gets a phase below so that its tile in the index strip has a dot to
    // look for.
    desktop.state = makeSnapshot(pets, 2);
    workspace.phaseOf[3] = CompanionPhase::playing;
  }

  // The page at 820 × 580 once every poster has loaded.
  QImage shoot() {
    // Each call builds a new page from the state as it is now; the page of an earlier call is
    // deleted once the new one exists.
    view = std::make_unique<CompanionHomeView>(workspace, desktop, &window);
    window.resize(820, 580);
    view->resize(820, 580);
    window.show();
    view->show();
    const auto portraits = [&] { return view->findChildren<DesktopPetPortrait*>(); };
    // The limit only ends a load that hangs: a loaded machine under the
    // sanitizers takes seconds for the posters' TLS handshakes.
    EXPECT_TRUE(testing_support::runUntil(
        [&] {
          for (DesktopPetPortrait* portrait : portraits()) {
            if (portrait->isVisible() && !portrait->hasPosterImage()) return false;
          }
          return true;
        },
        std::chrono::minutes(1)));
    return design::testing::render(*view, Qt::white);
  }

  QPointF inPage(QWidget* widget, QPointF point) const {
    return widget->mapTo(view.get(), point.toPoint());
  }

  std::unique_ptr<design::AppLocalization> strings = design::testing::shippedStrings("en");
  TestWindow window;
  PlainDesktop desktop;
  PlainWorkspace workspace;
  // Declared last and so destroyed first, while the window, the desktop and the workspace it
  // refers to still exist.
  std::unique_ptr<CompanionHomeView> view;
};

// Whether `colour` is mostly the poster's hue.
bool showsPoster(const QColor& colour, const QColor& poster) {
  // Hue alone would let grey through: QColor gives a colour without hue the value -1, which is
  // only 1 away from the red poster's 0. The saturation test rejects it.
  return std::abs(colour.hue() - poster.hue()) < 20 && colour.saturation() > 80;
}

TEST_F(HomeScreenshot, CardsShowTheirPostersTiltedWithAGreenDotForThePlayingPet) {
  workspace.run(2, CompanionPhase::playing).remote = HomeRemotePhase::updating;
  const QImage image = shoot();
  if (const QByteArray folder = qgetenv("KELBO_SCREENSHOT_DIR"); !folder.isEmpty()) {
    image.save(QDir(QString::fromLocal8Bit(folder)).filePath("home.png"));
    view->selectedCard()->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath("card.png"));
  }
  PetDeck* deck = view->carousel()->deck();
  for (int64_t pet : {1, 2, 3}) {
    PetCarouselCard* card = deck->card(pet);
    ASSERT_NE(card, nullptr);
    // A point of the portrait outside the centred card.
    const QRectF portrait = card->portrait()->geometry();
    // Pet 1 is the left neighbour and pet 3 the right, so each is sampled 20 in from its outer
    // edge; pet 2 is sampled in the middle.
    const qreal x = pet == 1   ? portrait.left() + 20
                    : pet == 3 ? portrait.right() - 20
                               : portrait.center().x();
    // A neighbour is painted scaled and tilted while its widget geometry stays level, so the point
    // goes through the card's own transform before it is looked up in the picture.
    const QPointF local = card->drawTransform().map(QPointF(x, portrait.center().y()));
    const QColor seen =
        design::testing::at(image, inPage(card, local).x(), inPage(card, local).y());
    EXPECT_TRUE(showsPoster(seen, kPosters[pet - 1])) << pet << " " << seen.name();
  }

  // The next card's near and far edges differ in height.
  const QPolygonF shape = deck->card(3)->drawnShape();
  const QRectF bounds = shape.boundingRect();
  const auto edgeHeight = [&](bool left) {
    qreal top = 1e9, bottom = -1e9;
    for (const QPointF& point : shape) {
      // The corners of one side may not share the exact x, so vertices within 3 of the bounding
      // box's edge count as that side. The box touches a vertex on either side, so top and bottom
      // always get real values.
      if (std::abs(point.x() - (left ? bounds.left() : bounds.right())) < 3) {
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
      }
    }
    return bottom - top;
  };
  EXPECT_GT(std::abs(edgeHeight(true) - edgeHeight(false)), 2);

  IndexTile* playing = view->carousel()->strip()->tile(3);
  ASSERT_NE(playing, nullptr);
  const QRect portrait = playing->portrait()->geometry();
  const QPointF dot = inPage(playing, QPointF(portrait.right() - 4, portrait.bottom() - 4));
  // The dot's hue is about 135 degrees and that of pet 3's poster about 226, so the poster
  // underneath cannot pass for the dot.
  EXPECT_TRUE(showsPoster(design::testing::at(image, dot.x(), dot.y()), QColor(52, 199, 89)));
}

// The centred card's name draws its emoji in colour; the neighbour's plain
// name draws none.
TEST_F(HomeScreenshot, AnEmojiInAPetsNameDrawsInColour) {
  shoot();
  const auto nameColours = [&](int64_t pet, const std::string& name) {
    PetCarouselCard* card = view->carousel()->deck()->card(pet);
    EXPECT_NE(card, nullptr);
    for (LimitedText* text : card->findChildren<LimitedText*>()) {
      if (text->text() == QString::fromStdString(name)) {
        return design::testing::colourfulPixels(design::testing::render(*text, Qt::white));
      }
    }
    // Returning 0 would not report a missing name, since 0 is just what the plain name is expected
    // to give; the failure is recorded on its own.
    ADD_FAILURE() << "no name " << name;
    return 0;
  };
  EXPECT_EQ(nameColours(1, "Pip"), 0);
  EXPECT_GT(nameColours(2, kEmojiName), 20);
}

TEST_F(HomeScreenshot, TheCardOfAPetThatCannotBeStoredSaysWhy) {
  const QString folder = "/home/user/.local/share/app.kelbo.desktop";
  const struct {
    const char* file;
    StorageProblem problem;
    QString text;
  } cases[] = {
      {"controls-storage.png", StorageProblem{false, folder, 5259264},
       "There isn't enough free space"},
      {"controls-storage-read-only.png", StorageProblem{true, folder, 0},
       "This pet can't be prepared because the folder " + folder + " is read-only."},
  };
  // As a pet waiting for room shows: waiting, neither failed nor busy.
  PlainInstance& pet = workspace.run(2, CompanionPhase::idle);
  pet.remote = HomeRemotePhase::failed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    pet.problem = c.problem;
    // The problem is set before this call, which builds a new page for each case, so the controls
    // found below belong to the case at hand.
    shoot();
    auto* controls = view->findChild<CompanionPetControls*>();
    ASSERT_NE(controls, nullptr);
    if (const QByteArray shots = qgetenv("KELBO_SCREENSHOT_DIR"); !shots.isEmpty()) {
      controls->grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(c.file));
    }
    EXPECT_TRUE(controls->statusLabel()->isVisible());
    EXPECT_TRUE(controls->statusLabel()->text().startsWith(c.text))
        << controls->statusLabel()->text().toStdString();
    EXPECT_EQ(controls->badge()->title(), "Waiting");
    EXPECT_EQ(design::phaseIcon(controls->badge()->phase()), design::PhaseIcon::symbol);
    EXPECT_FALSE(controls->statusProgress()->isVisible());
    EXPECT_FALSE(controls->statusRetryButton()->isVisible());
    EXPECT_TRUE(controls->cancelButton()->isVisible());
  }
}

TEST_F(HomeScreenshot, ReduceMotionLevelsTheNeighboursEdges) {
  ScopedAccessibility reduce(AccessibilitySettings{.reduceMotion = true});
  shoot();
  const QPolygonF shape = view->carousel()->deck()->card(3)->drawnShape();
  const QRectF bounds = shape.boundingRect();
  // Without the tilt the neighbour is a plain rectangle at 0.82 of its size, so its bounding box
  // has exactly those sides: a width of 228 becomes about 187.
  EXPECT_NEAR(bounds.height(), view->carousel()->deck()->card(3)->height() * 0.82, 0.5);
  EXPECT_NEAR(bounds.width(), 228 * 0.82, 0.5);
}

TEST_F(HomeScreenshot, AThousandPetsRequestOnlyThePostersNearTheStripsViewport) {
  auto& loader = design::HttpsImageLoader::of(window);
  std::vector<DesktopPet> pets;
  for (int id = 1; id <= 1000; ++id) {
    DesktopPet pet = makePet(id);
    // The query gives each pet an address of its own for the same served file, so one address does
    // not stand for all thousand pets.
    pet.avatar_url = address("/media/poster-0.png?pet=" + std::to_string(id));
    pets.push_back(pet);
  }
  desktop.state = makeSnapshot(pets, 500);
  shoot();
  const int before = loader.requestCount();
  CarouselIndexStrip* strip = view->carousel()->strip();
  const int nearby = static_cast<int>(strip->tiles().size());
  // The bound comes from the strip's width and the margin built beyond it, not from the number of
  // pets: tiles for all 1000 would break it.
  EXPECT_LE(nearby,
            static_cast<int>((strip->width() + 4 * strip::kBuildMargin) / strip::kPitch) + 2);
  // The three cards and the built thumbnails, nothing else.
  EXPECT_LE(before, nearby + 3);
  desktop.select(900);
  testing_support::runUntil([&] { return loader.runningCount() == 0; });
  // Pet 900 is far from pet 500, so the strip needs other tiles. Subtracting the earlier requests
  // leaves those of the jump, which must again fit the built tiles and three cards.
  EXPECT_LE(loader.requestCount() - before, static_cast<int>(strip->tiles().size()) + 3);
}

}  // namespace
}  // namespace main_window
