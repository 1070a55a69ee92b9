/*
 * Drives the page of one opened post through its states with a scripted provider and a clock moved
 * by hand: the grid's copy first, then the full post, an error, or progress for a post the grid
 * does not list. The fixture's open() lists the post, opens it and leaves its request as the
 * provider's last call; arrive() answers that call, and passEntrance() moves the clock past the
 * entrance, after which a movie may play. The rules for the active movie, visibility and media
 * size are checked from tables, without opening a page.
 */
#include "works/post_detail_view.h"

#include <QLabel>
#include <QScrollBar>
#include <QSlider>

#include "design/app_language.h"
#include "design/controls/limited_text.h"
#include "design/fitted_line.h"
#include "works/movie_preview.h"
#include "works/work_movie_controls.h"
#include "works/works_view_test_support.h"

#include <gmock/gmock.h>

namespace works::testing {
namespace {

using engine_bridge::APIError;
using Kind = APIError::Kind;
using Shows = PostDetailView::Shows;

// The url decides whether the movie counts as playable: a missing or empty one gives a movie
// without play button or preview. The cover is set either way.
WorkPost::Element movieElement(std::optional<std::string> url, std::optional<int64_t> width = 1280,
                               std::optional<int64_t> height = 720) {
  WorkPost::Element element;
  WorkPost::Movie movie;
  movie.playback = WorkPost::Playback{std::move(url), width, height, 2000};
  movie.cover = WorkPost::Picture{"http://127.0.0.1:9/cover.png", 720, 720};
  element.video = movie;
  return element;
}

// Both arguments are moved into the post, so callers may pass temporaries. The position in
// elements is the index that movie() and activeMovie() use later: {text, movie} puts the movie at
// 1, not 0.
WorkPost postOf(std::string id, std::vector<WorkPost::Element> elements) {
  WorkPost post = fixture::post(std::move(id));
  post.content = WorkPost::Content{std::move(elements)};
  post.author = WorkPost::Author{"Demo", std::nullopt};
  post.display = WorkPost::Display{1765500000000};
  return post;
}

const std::string kMovie = "http://127.0.0.1:9/movie.mp4";

class PostDetailViewTest : public WorksPageTest {
 protected:
  // This reaches just the session that exists now. Tests that build a new session have to
  // configure it and choose the section again before open().
  PostDetailViewTest() { session->setSection(WorksSection::posts); }

  // The post listed in the grid, opened, and its page shown.
  std::unique_ptr<PostDetailView> open(const WorkPost& listed, bool reduceMotion = false) {
    // The list is answered before show(), so the session already holds a copy of the post when the
    // page is built. Without that copy the page starts in progress, as the unlisted id in
    // ErrorsRetryAndProgress does.
    session->load(true);
    WorksPage<WorkPost> page;
    page.items = {listed};
    answerPosts(page);
    session->show(WorksPreview::post(listed.id));
    settle();
    // The page has the window as its Qt parent and is also owned by the returned pointer. That
    // works because the pointer goes out of scope before the fixture's window, and a deleted child
    // leaves its parent's list.
    auto view = std::make_unique<PostDetailView>(
        *session, listed.id, reduceMotion, true, [this](bool on) { sounds.push_back(on); }, context,
        &window);
    view->resize(700, 500);
    // Focus checks need this: hasFocus() is true only for a widget in the active window.
    window.show();
    QApplication::setActiveWindow(&window);
    view->show();
    settle();
    return view;
  }
  // Answers the newest request, so it must run before anything else makes the provider record
  // another call.
  void arrive(const WorkPost& full) { provider.answer(provider.calls.size() - 1, full); }
  void passEntrance() {
    // 180 ms is just enough: CopyFirstThenTheFullPostOnceEntered finds the page not yet entered at
    // 179.
    clock.advance(180ms);
    settle();
  }

  // A movie above thirty lines of text, entered: the post scrolls.
  std::unique_ptr<PostDetailView> openLongPostWithAMovie() {
    // The thirty lines make the content taller than the 500 high page, which gives the scroll bar
    // room to push the movie out of view.
    std::vector<WorkPost::Element> elements = {movieElement(kMovie, 400, 300)};
    for (int index = 0; index < 30; ++index) elements.push_back(fixture::textElement("Line"));
    const WorkPost post = postOf("p", elements);
    auto view = open(post);
    arrive(post);
    passEntrance();
    return view;
  }

  // Holds what the page passed to its sound callback, in order. Clear it before the step under
  // test, or requests from the start of playback count too.
  std::vector<bool> sounds;
};

// The text is element 0, so the movie is asked for as movie(1). The full post alone does not
// create the movie block; the entrance must be over as well.
TEST_F(PostDetailViewTest, CopyFirstThenTheFullPostOnceEntered) {
  const WorkPost post = postOf("p", {fixture::textElement("Hi"), movieElement(kMovie)});
  auto view = open(post);
  ASSERT_EQ(view->shows(), Shows::post);
  // The grid's copy: covers only, no movie block at all.
  EXPECT_EQ(view->content()->movie(1), nullptr);
  arrive(post);
  EXPECT_FALSE(view->entered());
  EXPECT_EQ(view->content()->movie(1), nullptr);
  // One millisecond short of the entrance. passEntrance() then adds 180, which makes 359 in all.
  clock.advance(179ms);
  settle();
  EXPECT_FALSE(view->entered());
  passEntrance();
  EXPECT_TRUE(view->entered());
  ASSERT_NE(view->content()->movie(1), nullptr);
  EXPECT_EQ(view->content()->activeMovie(), 1);
  EXPECT_NE(view->content()->movie(1)->preview(), nullptr);
}

// With reduce motion there is no entrance to wait for, so the clock stays still. The only playable
// movie would otherwise start by itself; here it offers its button and gets a preview after the
// click.
TEST_F(PostDetailViewTest, ReduceMotionEntersAtOnceAndStartsNothing) {
  const WorkPost post = postOf("p", {movieElement(kMovie)});
  auto view = open(post, true);
  EXPECT_TRUE(view->entered());
  arrive(post);
  auto* movie = view->content()->movie(0);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->preview(), nullptr);
  ASSERT_NE(movie->playButton(), nullptr);
  EXPECT_EQ(movie->playButton()->toolTip(), text(CopyKey::worksPreview));
  movie->playButton()->click();
  settle();
  EXPECT_NE(movie->preview(), nullptr);
}

// The user's choice wins, even with autoStart off. Without a choice a movie starts when the post
// is confirmed, autoStart is on and exactly one element is playable. In "empty url does not count"
// element 0 drops out, which leaves element 1 as the single playable one, so the result is 1. The
// result is an index into elements, and empty means that nothing plays.
TEST_F(PostDetailViewTest, ActiveMovieRule) {
  struct Case {
    const char* name;
    std::vector<WorkPost::Element> elements;
    std::optional<int> selected;
    bool confirmed;
    bool autoStart;
    std::optional<int> active;
  };
  const std::vector<Case> cases = {
      {"one playable", {fixture::textElement("a"), movieElement(kMovie)}, {}, true, true, 1},
      {"not confirmed", {movieElement(kMovie)}, {}, false, true, {}},
      {"reduce motion", {movieElement(kMovie)}, {}, true, false, {}},
      {"two wait for the user", {movieElement(kMovie), movieElement(kMovie)}, {}, true, true, {}},
      {"the user's choice", {movieElement(kMovie), movieElement(kMovie)}, 1, true, true, 1},
      {"choice counts under reduce motion", {movieElement(kMovie)}, 0, true, false, 0},
      {"empty url does not count", {movieElement(""), movieElement(kMovie)}, {}, true, true, 1},
      {"missing url does not count", {movieElement(std::nullopt)}, {}, true, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        PostContent::activeMovie(postOf("p", c.elements), c.selected, c.confirmed, c.autoStart),
        c.active)
        << c.name;
  }
}

TEST_F(PostDetailViewTest, TwoMoviesOneAtATimeAndUnplayableHasNoButton) {
  const WorkPost post = postOf("p", {movieElement(kMovie), movieElement(kMovie), movieElement("")});
  auto view = open(post);
  arrive(post);
  passEntrance();
  auto* content = view->content();
  // Two playable movies compete, so neither is picked. The third has an empty url and does not
  // count.
  EXPECT_EQ(content->activeMovie(), std::nullopt);
  EXPECT_EQ(content->movie(2)->playButton(), nullptr);
  EXPECT_EQ(content->movie(2)->preview(), nullptr);
  // The first is visible at the top of the area: pressing plays it.
  content->movie(0)->playButton()->click();
  settle();
  EXPECT_NE(content->movie(0)->preview(), nullptr);
  // Puts the second movie's top at the top of the area before it is pressed, because a movie with
  // too little of itself on screen keeps no preview.
  content->verticalScrollBar()->setValue(content->movie(1)->y());
  settle();
  content->movie(1)->playButton()->click();
  settle();
  // There is a single active index, so choosing 1 takes the preview from movie 0 and gives it back
  // its play button.
  EXPECT_EQ(content->activeMovie(), 1);
  EXPECT_EQ(content->movie(0)->preview(), nullptr);
  EXPECT_NE(content->movie(0)->playButton(), nullptr);
}

// Runs once with a movie that started by itself and once with one the user pressed. Both begin
// with an automatic start.
TEST_F(PostDetailViewTest, ReduceMotionTurnsAnAutomaticMovieBackButNotAChosenOne) {
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen);
    // Each round starts from a fresh session. The page of the round before is already destroyed
    // here, which matters because it was built on the old session.
    session = std::make_unique<WorksSession>(provider, clock);
    session->configure(signedIn(), "en");
    session->setSection(WorksSection::posts);
    const WorkPost post = postOf("p", {movieElement(kMovie)});
    auto view = open(post);
    arrive(post);
    passEntrance();
    auto* movie = view->content()->movie(0);
    ASSERT_NE(movie->preview(), nullptr);
    if (chosen) {
      // Reduce motion first ends the automatic playback, which brings the play button back for the
      // click. Switching it off and on again then shows that the choice outlives the setting.
      view->setReduceMotion(true);
      view->content()->movie(0)->playButton()->click();
      view->setReduceMotion(false);
      view->setReduceMotion(true);
    } else {
      view->setReduceMotion(true);
    }
    settle();
    EXPECT_EQ(view->content()->movie(0)->preview() != nullptr, chosen);
  }
}

TEST_F(PostDetailViewTest, MovieScrolledAwayStopsItsSound) {
  auto view = openLongPostWithAMovie();
  auto* content = view->content();
  auto* movie = content->movie(0);
  ASSERT_NE(movie->preview(), nullptr);
  // Drops the requests made while the movie started, so that what follows comes from scrolling
  // alone.
  sounds.clear();
  const int bottom = movie->y() + movie->height();
  // A scroll value of bottom - 43 leaves the movie's last 43 pixels in view, one less than it
  // needs. The step to bottom - 44 below shows 44 and brings the preview back.
  content->verticalScrollBar()->setValue(bottom - 43);
  settle();
  EXPECT_EQ(movie->preview(), nullptr);
  ASSERT_FALSE(sounds.empty());
  EXPECT_THAT(sounds, ::testing::Each(false));
  content->verticalScrollBar()->setValue(bottom - 44);
  settle();
  EXPECT_NE(movie->preview(), nullptr);
}

// The wheel over the movie's scrub and volume sliders, focused or not,
// scrolls the post and asks for no seek and no volume.
TEST_F(PostDetailViewTest, TheWheelOverTheMovieControlsScrollsThePost) {
  auto view = openLongPostWithAMovie();
  auto* content = view->content();
  ASSERT_NE(content->movie(0)->preview(), nullptr);
  WorkMovieSurface* surface = content->movie(0)->preview()->movie();
  ASSERT_NE(surface, nullptr);
  auto* controls = surface->findChild<WorkMovieControls*>();
  ASSERT_NE(controls, nullptr);
  // As the pointer shows them over a playable movie, ten seconds in.
  controls->show();
  // At 10 of 60 seconds the scrub slider stands between its ends, so a wheel step could move it
  // either way. At an end, an unchanged value might prove nothing.
  controls->setTimes(10, 60);
  std::vector<double> seeks;
  std::vector<float> volumes;
  QObject::connect(controls, &WorkMovieControls::seekRequested,
                   [&](double seconds) { seeks.push_back(seconds); });
  QObject::connect(controls, &WorkMovieControls::volumeRequested,
                   [&](float volume) { volumes.push_back(volume); });
  QScrollBar* bar = content->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  for (bool focused : {false, true}) {
    for (const char* name : {"works.movie.scrub", "works.movie.volume"}) {
      auto* slider = controls->findChild<QSlider*>(QString::fromLatin1(name));
      ASSERT_NE(slider, nullptr);
      // Each round starts at the top again; otherwise the scroll of the round before would satisfy
      // the check on its own.
      bar->setValue(0);
      if (focused) slider->setFocus(Qt::TabFocusReason);
      const int value = slider->value();
      design::testing::wheel(*slider, slider->rect().center(), 1);
      settle();
      EXPECT_GT(bar->value(), 0) << name << (focused ? ", focused" : "");
      EXPECT_EQ(slider->value(), value) << name << (focused ? ", focused" : "");
    }
  }
  EXPECT_TRUE(seeks.empty());
  EXPECT_TRUE(volumes.empty());
}

// A movie is visible with at least 44 of its height inside the viewport, or all of it when it is
// lower than that. A top of -156 with height 200 leaves 44, and -157 leaves 43. A height of 30 at
// 470 ends exactly at 500 and passes; at 471 only 29 are inside.
TEST_F(PostDetailViewTest, VisibilityBoundary) {
  struct Case {
    QRectF frame;
    qreal viewport;
    bool visible;
  };
  const std::vector<Case> cases = {
      {{0, -156, 100, 200}, 500, true},   // 44 inside at the top
      {{0, -157, 100, 200}, 500, false},  // 43
      {{0, 456, 100, 200}, 500, true},    // 44 inside at the bottom
      {{0, 457, 100, 200}, 500, false},
      {{0, 470, 100, 30}, 500, true},  // lower than 44, all of it
      {{0, 471, 100, 30}, 500, false},
      {{0, -10, 100, 600}, 500, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PostMovie::isVisible(c.frame, c.viewport), c.visible) << c.frame.top();
  }
}

// The height limit in these cases is 70% of the viewport: 500 gives 350, and a ratio of 1200 to
// 800 makes the width 525. In the 400 wide viewport the width limits instead, 400 - 56 = 344, and
// the height follows from the ratio. A missing, zero or negative side gives a square, and a tiny
// viewport still gives a width of 1.
TEST_F(PostDetailViewTest, MediaSize) {
  struct Case {
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    QSizeF viewport;
    QSizeF size;
  };
  const std::vector<Case> cases = {
      {1200, 800, {700, 500}, {525, 350}},        {std::nullopt, 800, {700, 500}, {350, 350}},
      {1200, 800, {400, 1000}, {344, 344 / 1.5}}, {0, 800, {700, 500}, {350, 350}},
      {-5, -5, {700, 500}, {350, 350}},           {1200, 800, {10, 1}, {1, 1 / 1.5}},
  };
  for (const auto& c : cases) {
    const QSizeF size = PostContent::mediaSize(c.width, c.height, c.viewport);
    EXPECT_NEAR(size.width(), c.size.width(), 0.01);
    EXPECT_NEAR(size.height(), c.size.height(), 0.01);
  }
}

// Missing assets, missing names and empty names drop out before joining, so "Hat", "" and "Ball"
// give one separator, not two.
TEST_F(PostDetailViewTest, NamesLine) {
  const auto named = [](std::optional<std::string> name) {
    return std::optional(WorkPost::Asset{std::move(name)});
  };
  WorkPost characterOnly = fixture::post("a");
  characterOnly.character = WorkPost::Character{"Mochi"};
  WorkPost assets = fixture::post("b");
  assets.assets = WorkPost::Assets{named("Hat"), named(""), named("Ball")};
  WorkPost empty = fixture::post("c");
  empty.character = WorkPost::Character{""};
  empty.assets = WorkPost::Assets{named(std::nullopt), std::nullopt, named("")};
  EXPECT_EQ(PostContent::namesLine(characterOnly), "Mochi");
  EXPECT_EQ(PostContent::namesLine(assets), QString::fromUtf8("Hat \u00B7 Ball"));
  EXPECT_EQ(PostContent::namesLine(empty), "");
  // An empty line creates no label at all, hence the null check instead of a check for empty text.
  PostContent content(empty, true, true, {}, context, &window);
  EXPECT_EQ(content.namesLabel(), nullptr);
  PostContent named2(assets, true, true, {}, context, &window);
  ASSERT_NE(named2.namesLabel(), nullptr);
}

// A timeout has its own text, while an HTTP status and a closed connection share the general one.
// Retry goes back to the grid's copy at once and sends exactly one new request for the same id.
TEST_F(PostDetailViewTest, ErrorsRetryAndProgress) {
  struct Case {
    APIError error;
    CopyKey shown;
  };
  const std::vector<Case> cases = {
      {APIError(Kind::timeout), CopyKey::requestTimedOut},
      {APIError(Kind::http, 500), CopyKey::requestFailed},
      {APIError(Kind::closed), CopyKey::requestFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.shown).toStdString());
    session = std::make_unique<WorksSession>(provider, clock);
    session->configure(signedIn(), "en");
    session->setSection(WorksSection::posts);
    auto view = open(postOf("p", {fixture::textElement("x")}));
    provider.fail(provider.calls.size() - 1, c.error);
    ASSERT_EQ(view->shows(), Shows::error);
    EXPECT_EQ(view->errorText()->text(), text(c.shown));
    // Counted after the failure, so the difference below is what the retry button caused.
    const size_t calls = provider.calls.size();
    view->retryButton()->click();
    settle();
    EXPECT_EQ(view->shows(), Shows::post);
    EXPECT_EQ(provider.calls.size(), calls + 1);
    EXPECT_EQ(provider.calls.back()->id, "p");
  }
  // An id the grid does not list shows progress until the post arrives.
  session->show(WorksPreview::post("unlisted"));
  settle();
  // Built after show(), so its request is the newest call and arrive() reaches it. On the stack it
  // is destroyed before the window and the session.
  PostDetailView unlisted(*session, "unlisted", false, true, {}, context, &window);
  EXPECT_EQ(unlisted.shows(), Shows::progress);
  arrive(postOf("unlisted", {fixture::textElement("y")}));
  EXPECT_EQ(unlisted.shows(), Shows::post);
}

// In every language, and when the page is narrow enough to wrap it, the
// error's box is as tall as the lines of its text.
TEST_F(PostDetailViewTest, TheErrorTextsBoxFitsItsWrappedLines) {
  for (design::AppLanguage language : design::AppLanguage::allCases()) {
    // The language is selected before the page is built; the session gets the same one below.
    strings->select(QString::fromUtf8(language.id().data(), language.id().size()));
    for (const APIError& failure : {APIError(Kind::timeout), APIError(Kind::http, 500)}) {
      SCOPED_TRACE(std::string(language.id()) + " " +
                   std::to_string(static_cast<int>(failure.kind())));
      session = std::make_unique<WorksSession>(provider, clock);
      session->configure(signedIn(), std::string(language.id()));
      session->setSection(WorksSection::posts);
      auto view = open(postOf("p", {fixture::textElement("x")}));
      provider.fail(provider.calls.size() - 1, failure);
      ASSERT_EQ(view->shows(), Shows::error);
      design::LimitedText* error = view->errorText();
      // 700 is the width open() gives, and 180 is narrow enough to force wrapping. Resizing the
      // same page also checks that the box follows a change of width.
      for (int width : {700, 180}) {
        view->resize(width, 500);
        settle();
        // Counts lines at the label's real width after the resize, so the bound holds for whatever
        // the wording of a language needs.
        const int lines = design::wrappedLineCount(error->text(), error->font(), error->width());
        EXPECT_GE(error->height(),
                  static_cast<int>(lines * QFontMetricsF(error->font()).lineSpacing()))
            << width << ": " << lines << " lines of " << error->text().toStdString();
        EXPECT_LE(error->geometry().right(), width) << width;
      }
    }
  }
}

// Space and Return are tried on the back button, Escape both there and on the content, and Control
// with the left bracket on the content alone. On macOS Qt reports the Command key as
// ControlModifier.
TEST_F(PostDetailViewTest, BackRowKeysAndFocusRing) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool onBack;
  };
  const std::vector<Case> cases = {
      {Qt::Key_Space, Qt::NoModifier, true},   {Qt::Key_Return, Qt::NoModifier, true},
      {Qt::Key_Escape, Qt::NoModifier, true},  {Qt::Key_BracketLeft, Qt::ControlModifier, false},
      {Qt::Key_Escape, Qt::NoModifier, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto view = open(postOf("p", {fixture::textElement("x")}));
    EXPECT_EQ(view->backButton()->objectName(), "works.posts.back");
    EXPECT_TRUE(view->backButton()->focusRingShown());
    // Hides the ring without moving focus, so the keys must still work with no ring drawn.
    view->setShowsKeyboardFocus(false);
    EXPECT_FALSE(view->backButton()->focusRingShown());
    EXPECT_TRUE(view->backButton()->hasFocus());
    int closes = 0;
    // The page is the context object, so the connection ends with it. The session lives on through
    // all rounds, and a handler left over would write to a counter that no longer exists.
    QObject::connect(session.get(), &WorksSession::previewChanged, view.get(), [&closes, this] {
      if (!session->preview()) ++closes;
    });
    QWidget* target = view->backButton();
    if (!c.onBack) {
      view->content()->setFocus();
      target = view->content();
    }
    press(*target, c.key, c.modifiers);
    // Exactly one: a key handled by both the button and the page would show up here as two.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(session->preview(), std::nullopt);
  }
}

}  // namespace
}  // namespace works::testing
