/*
 * Puts a movie preview into each phase by calling movieReported() directly, then checks which of
 * its layers show, so the layer checks need no movie to load. The first two tests leave the window
 * hidden and read each layer's own visibility. The last two show the window, because the movie
 * surface exists only while the preview is shown.
 */
#include "works/movie_preview.h"

#include <QAbstractButton>
#include <QPointer>

#include "design/controls/busy_indicator.h"
#include "works/works_view_test_support.h"

#include <gmock/gmock.h>

namespace works::testing {
namespace {

using Phase = WorkMoviePhase;

class MoviePreviewTest : public WorksPageTest {
 protected:
  // The preview is a child of the window but owned by the returned pointer. A test's local pointer
  // dies before the fixture, so the window never deletes it a second time.
  std::unique_ptr<WorkMoviePreview> makePreview(WorkMoviePresentation presentation,
                                                std::optional<QString> cover) {
    auto preview = std::make_unique<WorkMoviePreview>(
        QStringLiteral("http://127.0.0.1:9/movie.mp4"), presentation, cover,
        [this](bool on) { sounds.push_back(on); }, context, &window);
    preview->resize(320, 180);
    return preview;
  }
  // Asks whether the layer would show if its parent did, so it works in a window that was never
  // shown. A null layer counts as not shown.
  static bool shown(QWidget* layer) { return layer && layer->isVisibleTo(layer->parentWidget()); }
  std::vector<bool> sounds;
};

TEST_F(MoviePreviewTest, LayersByPresentationCoverAndPhase) {
  struct Case {
    const char* name;
    WorkMoviePresentation presentation;
    bool cover;
    Phase phase;
    bool coverLayer;
    bool spinner;
    bool failure;
  };
  using P = WorkMoviePresentation;
  const std::vector<Case> cases = {
      {"artwork preparing", P::artwork, true, Phase::preparing, true, false, false},
      {"artwork without cover keeps its layer", P::artwork, false, Phase::preparing, true, false,
       false},
      {"artwork ready", P::artwork, true, Phase::ready, false, false, false},
      {"artwork failed", P::artwork, true, Phase::failed, true, false, true},
      {"post with cover preparing", P::post, true, Phase::preparing, true, false, false},
      {"post without cover preparing", P::post, false, Phase::preparing, false, true, false},
      {"post without cover ready", P::post, false, Phase::ready, false, false, false},
      {"post without cover failed", P::post, false, Phase::failed, false, false, true},
  };
  // Under these settings the cover must be gone right after ready. The next test runs without them
  // and sees it fade first.
  design::testing::ScopedAccessibility settings({true, false, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview =
        makePreview(c.presentation,
                    c.cover ? std::optional<QString>("http://127.0.0.1:9/c.png") : std::nullopt);
    preview->movieReported(c.phase);
    EXPECT_EQ(shown(preview->coverLayer()), c.coverLayer);
    // The spinner sits in a layer of its own, and that layer is what the preview shows or hides.
    EXPECT_EQ(shown(preview->spinner()->parentWidget()), c.spinner);
    EXPECT_EQ(shown(preview->failurePanel()), c.failure);
  }
}

TEST_F(MoviePreviewTest, CoverFadesOnlyIntoReady) {
  auto preview = makePreview(WorkMoviePresentation::artwork, "http://127.0.0.1:9/c.png");
  preview->movieReported(Phase::ready);
  // Fading: still there, on its way out.
  EXPECT_TRUE(shown(preview->coverLayer()));
  EXPECT_GT(preview->coverOpacity(), 0);
  // The fade needs the event loop to run, so this waits for its end before testing the way back.
  ASSERT_TRUE(testing_support::runUntil([&] { return !shown(preview->coverLayer()); }));
  // Any other phase brings it back at once.
  preview->movieReported(Phase::failed);
  EXPECT_EQ(preview->coverOpacity(), 1);
  EXPECT_TRUE(shown(preview->coverLayer()));
}

TEST_F(MoviePreviewTest, MovieExistsOnlyWhileShownAndRetryRebuildsIt) {
  auto preview = makePreview(WorkMoviePresentation::post, std::nullopt);
  EXPECT_EQ(preview->movie(), nullptr);
  window.show();
  preview->show();
  settle();
  ASSERT_NE(preview->movie(), nullptr);
  // A QPointer turns null when its object is deleted. That proves the retry replaced the surface,
  // which comparing addresses could not, since a new object may reuse the old address.
  QPointer<WorkMovieSurface> first = preview->movie();

  preview->movieReported(Phase::failed);
  preview->retryButton()->click();
  EXPECT_EQ(preview->phase(), Phase::preparing);
  EXPECT_EQ(preview->attempt(), 1);
  EXPECT_TRUE(shown(preview->spinner()->parentWidget()));
  EXPECT_FALSE(shown(preview->failurePanel()));
  ASSERT_NE(preview->movie(), nullptr);
  EXPECT_TRUE(first.isNull());

  sounds.clear();
  preview->hide();
  EXPECT_EQ(preview->movie(), nullptr);
  // Each() also passes on an empty list, so this makes sure hiding reported something.
  ASSERT_FALSE(sounds.empty());
  EXPECT_THAT(sounds, ::testing::Each(false));
  preview->show();
  EXPECT_NE(preview->movie(), nullptr);
}

TEST_F(MoviePreviewTest, ArtworkMovieTakesNoClicks) {
  window.show();
  auto artwork = makePreview(WorkMoviePresentation::artwork, std::nullopt);
  auto post = makePreview(WorkMoviePresentation::post, std::nullopt);
  artwork->show();
  post->show();
  settle();
  EXPECT_TRUE(artwork->movie()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(post->movie()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
}  // namespace works::testing
