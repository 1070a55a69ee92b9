/*
 * Checks the creation sheet and its artwork through their public accessors: sizes, title, closing,
 * and which of movie and still exists under each motion setting. The media addresses point at the
 * local machine, and the tests look at which widgets exist and what source they were given, not at
 * loaded pictures. Most tests of the sheet build it through makeView(), while those of the
 * artwork's own rules construct CreationArtwork directly.
 */
#include "works/creation_detail_view.h"

#include <QDialog>
#include <QLayout>

#include "works/creation_artwork.h"
#include "works/movie_preview.h"
#include "works/work_image_view.h"
#include "works/works_view_test_support.h"

namespace works::testing {
namespace {

// The close action given to views only counts its calls, so a test can tell one call from two.
class CreationDetailViewTest : public WorksPageTest {
 protected:
  // Passing nullopt makes a creation without a name, which the title treats differently from an
  // empty name.
  static WorkCreation withMovie(std::optional<std::string> name = "Dance") {
    WorkCreation creation = namedCreation("m", 1, std::move(name));
    creation.preview_media = WorkCreation::Media{"http://127.0.0.1:9/cover.png", std::nullopt,
                                                 "http://127.0.0.1:9/movie.mp4"};
    return creation;
  }
  std::unique_ptr<CreationDetailView> makeView(WorkCreation creation, QSizeF size = {1000, 800}) {
    // The view has both a Qt parent and a unique_ptr. That works because a test's locals are
    // destroyed before the fixture's window, and a destroyed child leaves its parent.
    auto view = std::make_unique<CreationDetailView>(
        std::move(creation), size, [this] { ++closes; }, [this](bool on) { sounds.push_back(on); },
        context, &window);
    // No layout manages the view here, so it is given its natural size by hand.
    view->resize(view->sizeHint());
    window.show();
    view->show();
    return view;
  }
  int closes = 0;
  std::vector<bool> sounds;
};

TEST_F(CreationDetailViewTest, SideAndWidthFollowTheAvailableSize) {
  struct Case {
    QSizeF available;
    qreal side;
    int width;
  };
  // In turn: the cap of 440, the width as limit (500 − 72), the height as limit (500 − 144), and
  // the floor of 1. Each expected width is the side plus 48.
  const std::vector<Case> cases = {
      {{1000, 800}, 440, 488},
      {{500, 800}, 428, 476},
      {{1000, 500}, 356, 404},
      {{60, 100}, 1, 49},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available.width());
    EXPECT_EQ(CreationDetailView::side(c.available), c.side);
    auto view = makeView(withMovie(), c.available);
    EXPECT_EQ(view->sizeHint().width(), c.width);
    EXPECT_EQ(view->artwork()->width(), static_cast<int>(c.side));
    EXPECT_EQ(view->artwork()->height(), static_cast<int>(c.side));
  }
}

TEST_F(CreationDetailViewTest, TitleFallsBackAndCloseHasItsTooltip) {
  EXPECT_EQ(makeView(withMovie(std::nullopt))->title().text(), text(CopyKey::myCreations));
  EXPECT_EQ(makeView(withMovie(""))->title().text(), "");
  auto view =
      makeView(withMovie("A name long enough to wrap onto more lines than two in the "
                         "header of the sheet of this creation, which is narrow"));
  EXPECT_EQ(view->title().lineCount(view->title().width()), 2);
  EXPECT_EQ(view->closeButton()->toolTip(), text(CopyKey::close));
}

TEST_F(CreationDetailViewTest, EscapeAndTheButtonCallCloseOnceEach) {
  QDialog sheet(&window);
  design::UiEnvironment::Values values;
  values.strings = strings.get();
  // Installed before the view is built, because the view's constructor already looks up its texts.
  design::UiEnvironment::install(sheet, values);
  auto* layout = new QVBoxLayout(&sheet);
  auto* view = new CreationDetailView(
      withMovie(), {1000, 800}, [this] { ++closes; }, {}, context, &sheet);
  layout->addWidget(view);
  sheet.show();
  QApplication::setActiveWindow(&sheet);
  // The Escape shortcut fires only with focus inside the view, so the window is activated and
  // focused before the key is sent.
  view->setFocus();
  settle();
  press(*view, Qt::Key_Escape);
  EXPECT_EQ(closes, 1);
  // The sheet's own rejection did not run: the close action decides.
  EXPECT_TRUE(sheet.isVisible());
  view->closeButton()->click();
  EXPECT_EQ(closes, 2);
}

TEST_F(CreationDetailViewTest, ArtworkFollowsReduceMotionAndItsButton) {
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    // Must be in force before makeView(), as the view reads the shared setting in its constructor.
    design::testing::ScopedAccessibility settings({reduce, false, false});
    auto view = makeView(withMovie());
    auto* artwork = view->artwork();
    EXPECT_EQ(artwork->moviePreview() != nullptr, !reduce);
    EXPECT_EQ(artwork->still() != nullptr, reduce);
    EXPECT_EQ(artwork->motionButton() != nullptr, reduce);
  }
}

TEST_F(CreationDetailViewTest, MotionButtonTogglesAndAnySettingChangeForgets) {
  design::testing::ScopedAccessibility settings({true, false, false});
  CreationArtwork artwork(withMovie(), true, {}, context, &window);
  artwork.resize(400, 400);
  window.show();
  artwork.show();
  auto* button = artwork.motionButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), text(CopyKey::worksSeeInMotion));
  // 12 points in from the bottom trailing corner.
  EXPECT_EQ(button->geometry().right() + 1, 400 - 12);
  EXPECT_EQ(button->geometry().bottom() + 1, 400 - 12);
  // The button pointer stays valid across clicks: a rebuild changes its text but never replaces
  // it.
  button->click();
  EXPECT_TRUE(artwork.requestedMotion());
  EXPECT_NE(artwork.moviePreview(), nullptr);
  EXPECT_EQ(button->text(), text(CopyKey::worksShowCover));
  button->click();
  EXPECT_EQ(artwork.moviePreview(), nullptr);
  EXPECT_NE(artwork.still(), nullptr);

  // Asks for the movie once more, so that there is a request to forget when the setting goes off
  // and on again.
  button->click();
  artwork.setReduceMotion(false);
  artwork.setReduceMotion(true);
  EXPECT_FALSE(artwork.requestedMotion());
  EXPECT_NE(artwork.still(), nullptr);
}

TEST_F(CreationDetailViewTest, CreationsWithoutMovieShowTheStillOnly) {
  // Two ways to have no movie: no preview media at all, and media with a cover but no video
  // address.
  WorkCreation noMedia = namedCreation("a", 1, "A");
  WorkCreation noVideo = namedCreation("b", 1, "B");
  noVideo.preview_media =
      WorkCreation::Media{"http://127.0.0.1:9/b.png", std::nullopt, std::nullopt};
  for (const auto& creation : {noMedia, noVideo}) {
    for (const bool reduce : {false, true}) {
      CreationArtwork artwork(creation, reduce, {}, context, &window);
      EXPECT_NE(artwork.still(), nullptr);
      EXPECT_EQ(artwork.moviePreview(), nullptr);
      EXPECT_EQ(artwork.motionButton(), nullptr);
    }
  }
  EXPECT_EQ(CreationArtwork(noVideo, false, {}, context, &window).still()->source(),
            "http://127.0.0.1:9/b.png");
}

}  // namespace
}  // namespace works::testing
